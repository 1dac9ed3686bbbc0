#!/usr/bin/env python3
"""The far side of probe packets for the overlay's tests, on python3-nacl.

Usage: probe_peer.py REQUEST.json  (prints one JSON answer)

Request: {"secret": hex, "node_public": hex, "seal": [hex, ...], "open": [hex, ...]}
with the peer's disco secret and the node's disco public key. Each "seal"
plaintext becomes a probe packet from the peer to the node (magic, the
peer's public key, a random nonce, the box); each "open" packet from the
node is opened. Answer: {"sealed": [hex, ...], "opened": [hex or null, ...]}.
"""
import json
import sys

import nacl.exceptions
import nacl.public
import nacl.utils

MAGIC = bytes([0x54, 0x53, 0xF0, 0x9F, 0x92, 0xAC])


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    secret = nacl.public.PrivateKey(bytes.fromhex(request["secret"]))
    box = nacl.public.Box(secret, nacl.public.PublicKey(bytes.fromhex(request["node_public"])))
    sealed = []
    for plain in request.get("seal", []):
        nonce = nacl.utils.random(24)
        packet = MAGIC + bytes(secret.public_key) + nonce + box.encrypt(bytes.fromhex(plain), nonce).ciphertext
        sealed.append(packet.hex())
    opened = []
    for hexed in request.get("open", []):
        packet = bytes.fromhex(hexed)
        try:
            opened.append(box.decrypt(packet[62:], packet[38:62]).hex())
        except (nacl.exceptions.CryptoError, ValueError):
            opened.append(None)
    print(json.dumps({"sealed": sealed, "opened": opened}))


if __name__ == "__main__":
    main()
