#!/usr/bin/env python3
"""A phone for the peer-link tests, on aiortc.

It offers the two negotiated data channels ("control" id 0, "moves" id 1,
unordered without retransmissions) and a receive-only video transceiver,
then follows commands from stdin, one JSON object a line, and reports on
stdout the same way:

  in  {"answer": sdp}            the host's answer to our offer
  in  {"offer": sdp}             a track offer from the host: we answer it
  in  {"renegotiate": true}      a new offer of ours
  in  {"send": channel, "data": text}
  in  {"close": true}
  out {"offer": sdp} {"answer": sdp} {"open": label}
  out {"message": label, "data": text}
  out {"frame": track id, "stream": stream id, "width", "height", "y", "u", "v"}
      for the first decoded frame of every track (mean of the centre), then
      one line whenever the colour changes.
"""

import asyncio
import json
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def centre_mean(plane, width, height):
    data = bytes(plane)
    stride = plane.line_size
    total = count = 0
    for row in range(height // 4, height - height // 4):
        line = data[row * stride : row * stride + width]
        part = line[width // 4 : width - width // 4]
        total += sum(part)
        count += len(part)
    return round(total / count) if count else -1


def modern(media):
    """A data section in today's form ("UDP/DTLS/SCTP webrtc-datachannel" with
    "a=sctp-port") in place of aiortc's older "DTLS/SCTP 5000" with
    "a=sctpmap", which the host's stack takes for an unknown media kind."""
    if not media[0].startswith("m=application ") or "DTLS/SCTP 5000" not in media[0]:
        return media
    port = media[0].split()[1]
    out = [f"m=application {port} UDP/DTLS/SCTP webrtc-datachannel"]
    for line in media[1:]:
        if line.startswith("a=sctpmap:"):
            out += ["a=sctp-port:5000", "a=max-message-size:65536"]
        else:
            out.append(line)
    return out


def bundled(sdp):
    """The offer as a phone of today sends it: every section on the first
    section's ICE credentials and fingerprint, candidates only there, the
    data section in its current form.

    aiortc lists its sections in one BUNDLE group but gives each its own
    transport until the answer bundles them; a bundle with differing
    credentials is refused by the host's stack (and by the standard)."""
    sections, current = [], []
    for line in sdp.split("\r\n"):
        if line.startswith("m=") and current:
            sections.append(current)
            current = []
        current.append(line)
    sections.append(current)
    session, medias = sections[0], [modern(m) for m in sections[1:]]
    if not medias:
        return sdp
    shared = [l for l in medias[0] if l.startswith(("a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:"))]
    out = list(session)
    for index, media in enumerate(medias):
        if index == 0:
            out += media
            continue
        kept = [l for l in media if not l.startswith(("a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:", "a=candidate:",
                                                      "a=end-of-candidates"))]
        out += kept[:1] + shared + kept[1:]
    return "\r\n".join(out)


def stream_ids(sdp):
    """msid per mid in a description: {mid: (stream, track)}."""
    found, mid = {}, None
    for line in sdp.splitlines():
        if line.startswith("m="):
            mid = None
        elif line.startswith("a=mid:"):
            mid = line[6:]
        elif line.startswith("a=msid:") and mid is not None:
            bits = line[7:].split()
            if len(bits) == 2:
                found[mid] = bits
    return found


async def main():
    pc = RTCPeerConnection()
    channels = {
        "control": pc.createDataChannel("control", negotiated=True, id=0),
        "moves": pc.createDataChannel("moves", negotiated=True, id=1, ordered=False, maxRetransmits=0),
    }
    for label, channel in channels.items():

        def bind(label=label, channel=channel):
            @channel.on("open")
            def _():
                say(open=label)

            @channel.on("message")
            def _(message):
                text = message.decode() if isinstance(message, bytes) else message
                say(message=label, data=text)

        bind()
    pc.addTransceiver("video", direction="recvonly")
    remote = {"sdp": ""}

    async def watch(track, transceiver):
        last = None
        while True:
            try:
                frame = await track.recv()
            except Exception:
                return
            colour = tuple(
                centre_mean(frame.planes[i], frame.width // (2 if i else 1), frame.height // (2 if i else 1))
                for i in range(3)
            )
            if colour != last:
                last = colour
                stream, track_id = stream_ids(remote["sdp"]).get(transceiver.mid, ("", ""))
                say(frame=track.id, track=track_id, stream=stream, width=frame.width, height=frame.height,
                    y=colour[0], u=colour[1], v=colour[2])

    @pc.on("track")
    def on_track(track):
        transceiver = next((t for t in pc.getTransceivers() if t.receiver.track is track), None)
        asyncio.ensure_future(watch(track, transceiver))

    await pc.setLocalDescription(await pc.createOffer())
    say(offer=bundled(pc.localDescription.sdp))

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        command = json.loads(line)
        if "answer" in command:
            remote["sdp"] = command["answer"]
            await pc.setRemoteDescription(RTCSessionDescription(command["answer"], "answer"))
        elif "offer" in command:
            remote["sdp"] = command["offer"]
            await pc.setRemoteDescription(RTCSessionDescription(command["offer"], "offer"))
            await pc.setLocalDescription(await pc.createAnswer())
            say(answer=pc.localDescription.sdp)
        elif "renegotiate" in command:
            await pc.setLocalDescription(await pc.createOffer())
            say(offer=bundled(pc.localDescription.sdp))
        elif "send" in command:
            channels[command["send"]].send(command["data"].encode())
        elif "close" in command:
            await pc.close()
            say(closed=True)
            break


asyncio.run(main())
