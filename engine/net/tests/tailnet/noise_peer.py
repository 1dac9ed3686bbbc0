#!/usr/bin/env python3
"""The coordination server's side of the control handshake, from python3-dissononce.

Prints its static public key and a loopback port, takes one connection,
answers the initiation (version 121, its prologue), sends one record and
reports what it learnt as one JSON line: the initiator's static key and the
plaintext of the first record it received.
"""
import json
import socket
import struct
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

RESPONDER_TEXT = b"hello from the responder"


def main():
    dh = X25519DH()
    static = dh.generate_keypair()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(json.dumps({"key": static.public.data.hex(), "port": listener.getsockname()[1]}), flush=True)
    conn, _ = listener.accept()
    conn.settimeout(20)

    def exactly(n):
        data = b""
        while len(data) < n:
            more = conn.recv(n - len(data))
            if not more:
                raise EOFError("connection ended")
            data += more
        return data

    version, kind, length = struct.unpack(">HBH", exactly(5))
    report = {"version": version, "type": kind, "length": length}
    message = exactly(length)

    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), dh)
    hs.initialize(IKHandshakePattern(), False, b"Tailscale Control Protocol v%d" % version, s=static)
    hs.read_message(message, bytearray())
    report["initiator"] = hs.rs.data.hex()

    response = bytearray()
    to_server, to_client = hs.write_message(b"", response)
    conn.sendall(bytes([2]) + struct.pack(">H", len(response)) + bytes(response))

    sealed = to_client.encrypt_with_ad(b"", RESPONDER_TEXT)
    conn.sendall(bytes([4]) + struct.pack(">H", len(sealed)) + sealed)

    kind, length = struct.unpack(">BH", exactly(3))
    report["record_type"] = kind
    report["record"] = to_server.decrypt_with_ad(b"", exactly(length)).decode()
    print(json.dumps(report), flush=True)
    conn.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # reported to the test, which fails on it
        print(json.dumps({"error": repr(e)}), flush=True)
        sys.exit(1)
