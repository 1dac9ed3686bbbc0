#!/usr/bin/env python3
"""A DERP relay of our own for the overlay's relay client tests.

Usage: derp_relay.py SCRIPT.json

Serves on a loopback port, TLS with the script's certificate and key (PEM
files) or plain TCP ("tls": false): the GET /derp upgrade, ServerKey, the
ClientInfo box (opened with python3-nacl), ServerInfo, then frames between
the connected clients (SendPacket to RecvPacket by node key).

Prints one JSON line {"port": P, "key": "<server key hex>"} once it listens.
Every upgrade head, ClientInfo and client frame goes to the script's "log"
file, one JSON object a line. Each line on standard input is a command
{"to": "<node key hex>", "frames": [F, ...]}: frames sent to that client,
F being {"type": T, "hex": "..."}, {"type": T, "len": N} (N zero bytes) or
{"type": T, "announce": N, "len": M} (a header saying N, M bytes after it).
Ends when its standard input closes.

Script members (all optional):
  tls              false: plain TCP (default true, with "cert" and "key")
  log              the record file
  silent           accept (and finish TLS) and never answer
  upgrade_status   the upgrade's status (default 101)
  upgrade_header   the Upgrade header's value (default "DERP"; null: none)
  upgrade_body     text sent after the head
  server_key_len   the ServerKey payload's length (default 40)
  server_key_type  the greeting's frame type (default 1)
  server_info      "short" (20 bytes, unsealed), "garbage" (a box that does
                   not open) or "sealed" (default)
  server_info_type the second frame's type (default 3)
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading

import nacl.public
import nacl.utils

MAGIC = bytes([0x44, 0x45, 0x52, 0x50, 0xF0, 0x9F, 0x94, 0x91])


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path

    def write(self, record):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")


class Client:
    def __init__(self, conn, key):
        self.conn = conn
        self.key = key
        self.lock = threading.Lock()

    def send(self, data):
        with self.lock:
            self.conn.sendall(data)


def frame(kind, payload):
    return struct.pack(">BI", kind, len(payload)) + payload


def read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def read_frame(conn):
    kind, length = struct.unpack(">BI", read_exact(conn, 5))
    return kind, read_exact(conn, length)


class Relay:
    def __init__(self, script):
        self.script = script
        self.log = Log(script.get("log"))
        self.secret = nacl.public.PrivateKey.generate()
        self.clients = {}
        self.lock = threading.Lock()
        self.context = None
        if script.get("tls", True):
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(script["cert"], script["key"])

    def serve(self, listener):
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        try:
            if self.context:
                conn = self.context.wrap_socket(conn, server_side=True)
            if self.script.get("silent"):
                self.log.write({"kind": "silent"})
                while conn.recv(4096):
                    pass
                return
            self.handshake(conn)
        except (OSError, EOFError, ssl.SSLError, ValueError) as e:
            self.log.write({"kind": "error", "text": str(e)})
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handshake(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                raise EOFError
            head += chunk
        self.log.write({"kind": "head", "lines": head.split(b"\r\n\r\n")[0].decode().split("\r\n")})
        status = self.script.get("upgrade_status", 101)
        answer = "HTTP/1.1 %d %s\r\n" % (status, "Switching Protocols" if status == 101 else "Nope")
        upgrade = self.script.get("upgrade_header", "DERP")
        if upgrade is not None:
            answer += "Upgrade: %s\r\n" % upgrade
        answer += "Connection: Upgrade\r\n\r\n"
        answer += self.script.get("upgrade_body", "")
        server_key = bytes(self.secret.public_key)
        greeting = (MAGIC + server_key + b"\x00")[: self.script.get("server_key_len", 40)]
        # The greeting goes with the head, as relays do.
        conn.sendall(answer.encode() + frame(self.script.get("server_key_type", 1), greeting))
        if status != 101:
            return
        kind, payload = read_frame(conn)
        if kind != 2 or len(payload) < 56:
            self.log.write({"kind": "error", "text": "bad ClientInfo"})
            return
        client_key = payload[:32]
        box = nacl.public.Box(self.secret, nacl.public.PublicKey(client_key))
        text = box.decrypt(payload[56:], payload[32:56]).decode()
        self.log.write({"kind": "client_info", "key": client_key.hex(), "json": text, "size": len(payload)})
        mode = self.script.get("server_info", "sealed")
        if mode == "short":
            info = bytes(20)
        elif mode == "garbage":
            info = bytes(24) + bytes(40)
        else:
            nonce = nacl.utils.random(24)
            info = nonce + box.encrypt(b'{"tokenBucketBytesPerSecond":0}', nonce).ciphertext
        conn.sendall(frame(self.script.get("server_info_type", 3), info))
        client = Client(conn, client_key)
        with self.lock:
            self.clients[client_key.hex()] = client
        self.log.write({"kind": "connected", "key": client_key.hex()})
        try:
            while True:
                kind, payload = read_frame(conn)
                self.log.write({"kind": "frame", "from": client_key.hex(), "type": kind, "hex": payload.hex()})
                if kind == 4 and len(payload) >= 32:
                    with self.lock:
                        peer = self.clients.get(payload[:32].hex())
                    if peer:
                        peer.send(frame(5, client_key + payload[32:]))
        finally:
            with self.lock:
                if self.clients.get(client_key.hex()) is client:
                    del self.clients[client_key.hex()]

    def command(self, line):
        order = json.loads(line)
        with self.lock:
            client = self.clients.get(order["to"])
        if not client:
            self.log.write({"kind": "error", "text": "no client " + order["to"]})
            return
        out = b""
        for f in order["frames"]:
            if "hex" in f:
                out += frame(f["type"], bytes.fromhex(f["hex"]))
            elif "announce" in f:
                out += struct.pack(">BI", f["type"], f["announce"]) + bytes(f["len"])
            else:
                out += frame(f["type"], bytes(f["len"]))
        client.send(out)
        self.log.write({"kind": "sent", "to": order["to"], "count": len(order["frames"])})


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    relay = Relay(script)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=relay.serve, args=(listener,), daemon=True).start()
    print(json.dumps({"port": listener.getsockname()[1], "key": bytes(relay.secret.public_key).hex()}), flush=True)
    for line in sys.stdin:
        if line.strip():
            try:
                relay.command(line)
            except (OSError, ValueError, KeyError) as e:
                relay.log.write({"kind": "error", "text": str(e)})
    os._exit(0)


if __name__ == "__main__":
    main()
