# Prints the SDP offer of an aiortc peer connection with one data channel,
# its host candidates gathered: real-world SDP for the candidate filter.
import asyncio

from aiortc import RTCConfiguration, RTCPeerConnection


async def main():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.createDataChannel("control")
    await pc.setLocalDescription(await pc.createOffer())
    print(pc.localDescription.sdp, end="")
    await pc.close()


asyncio.run(main())
