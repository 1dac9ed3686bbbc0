#!/usr/bin/env python3
"""A coordination server of our own for the control client's tests.

Usage: control_server.py SCRIPT.json

Serves on a loopback port, TLS with a leaf signed by the test CA (kept in
the script's "ca_dir", made by the first server) or plain TCP ("tls": false): GET <base>/key, the
POST <base>/ts2021 upgrade with the Noise IK responder (python3-dissononce),
records with big-endian nonces, and HTTP/2 with prior knowledge (python3-h2)
inside them, answering register and map requests as the script says.

Prints one JSON line {"port": P, "key": "mkey:..."} once it listens. Every
request head, DATA frame size and body goes to the script's "log" file, one
JSON object a line. Ends when its standard input closes.

Script members (all optional):
  tls                  true: TLS with the test CA; false: plain TCP
  ca_dir               where the test CA is kept (ca.pem, ca.key), shared by servers
  log                  the record file
  silent               accept connections and never answer
  key_status, key_body the /key answer (default 200 and the real key)
  zero_key             answer /key with 64 zero digits
  upgrade_status       the upgrade's status (default 101)
  upgrade_header       the Upgrade header's value (default the protocol; null: none)
  upgrade_body         bytes sent after a refused head
  response_type, response_len   a handshake response other than 2/48
  response_payload_hex the payload of such a response
  split_response       send the handshake response a byte at a time
  early_payload        start the records with an early payload (hex)
  with_head            send the handshake response in the same write as the head
  register             list of answers, in order, the last repeated:
                       {"status": 200, "json": {...}} or {"status": 500, "text": "..."}
  map                  list of answers for streamed or probing map requests:
                       {"status": 200, "frames": [F, ...], "then": "close"|"silence"}
                       where F is a JSON object (framed for the stream), or
                       {"raw": ["hex", ...]} (each hex a DATA frame of its own),
                       or {"hold": true} (the rest waits for a POST to /kick)
  update               list of answers for endpoint updates ({"status", "text"})
  live                 serve a live map instead of scripted maps: every registered
                       node gets 100.64.0.N and fd7a:115c:a1e0::N (N from 1), map
                       streams get a full map (the node, every other registered
                       node as a peer with the endpoints of its last update, and
                       the "derp_map" member as the DERPMap), sent again on every
                       stream whenever a node's endpoints change
"""
import base64
import datetime
import json
import os
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time

import h2.config
import h2.connection
import h2.events
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.x509.oid import NameOID
from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

PROTOCOL = "tailscale-control-protocol"


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path

    def write(self, record):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")


def make_tls(ca_dir):
    """A leaf for localhost and 127.0.0.1 signed by the CA kept in ca_dir
    (made there by the first server that finds none)."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_cert_path, ca_key_path = os.path.join(ca_dir, "ca.pem"), os.path.join(ca_dir, "ca.key")
    os.makedirs(ca_dir, exist_ok=True)
    lock = open(os.path.join(ca_dir, "lock"), "w")
    __import__("fcntl").flock(lock, 2)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "brimlock test CA")])
    if os.path.exists(ca_cert_path):
        with open(ca_key_path, "rb") as f:
            ca_key = serialization.load_pem_private_key(f.read(), None)
    else:
        ca_key = ec.generate_private_key(ec.SECP256R1())
        ca = (
            x509.CertificateBuilder()
            .subject_name(ca_name)
            .issuer_name(ca_name)
            .public_key(ca_key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
            .sign(ca_key, hashes.SHA256())
        )
        with open(ca_key_path, "wb") as f:
            f.write(ca_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                         serialization.NoEncryption()))
        with open(ca_cert_path + ".new", "wb") as f:
            f.write(ca.public_bytes(serialization.Encoding.PEM))
        os.rename(ca_cert_path + ".new", ca_cert_path)
    lock.close()
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    leaf = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
        .issuer_name(ca_name)
        .public_key(leaf_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(
            x509.SubjectAlternativeName([x509.DNSName("localhost"), x509.IPAddress(__import__("ipaddress").ip_address("127.0.0.1"))]),
            critical=False,
        )
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    folder = tempfile.mkdtemp()
    cert_path, key_path = os.path.join(folder, "leaf.pem"), os.path.join(folder, "leaf.key")
    with open(cert_path, "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(
            leaf_key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
            )
        )
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert_path, key_path)
    return context


class Records:
    """The Noise records over the connection: type 4, a u16 BE length, and
    ChaCha20-Poly1305 under a nonce of 4 zero bytes and a u64 BE counter."""

    def __init__(self, conn, tx_key, rx_key, leftover=b""):
        self.conn = conn
        self.tx = ChaCha20Poly1305(tx_key)
        self.rx = ChaCha20Poly1305(rx_key)
        self.tx_n = 0
        self.rx_n = 0
        self.raw = bytearray(leftover)
        self.send_lock = threading.RLock()  # held across an h2 step and its send

    @staticmethod
    def nonce(n):
        return b"\0\0\0\0" + struct.pack(">Q", n)

    def seal(self, plaintext):
        out = bytearray()
        for at in range(0, len(plaintext), 4077):
            piece = plaintext[at : at + 4077]
            sealed = self.tx.encrypt(self.nonce(self.tx_n), bytes(piece), b"")
            self.tx_n += 1
            out += bytes([4]) + struct.pack(">H", len(sealed)) + sealed
        return bytes(out)

    def send(self, plaintext):
        if not plaintext:
            return
        with self.send_lock:
            self.conn.sendall(self.seal(plaintext))

    def recv(self):
        while True:
            if len(self.raw) >= 3:
                kind, length = self.raw[0], struct.unpack(">H", self.raw[1:3])[0]
                if kind != 4:
                    raise ValueError("record type %d" % kind)
                if len(self.raw) >= 3 + length:
                    sealed = bytes(self.raw[3 : 3 + length])
                    del self.raw[: 3 + length]
                    plain = self.rx.decrypt(self.nonce(self.rx_n), sealed, b"")
                    self.rx_n += 1
                    return plain
            more = self.conn.recv(65536)
            if not more:
                return b""
            self.raw += more


class Server:
    def __init__(self, script):
        self.script = script
        self.log = Log(script.get("log"))
        self.dh = X25519DH()
        self.static = self.dh.generate_keypair()
        self.lock = threading.Lock()
        self.counters = {"register": 0, "map": 0, "update": 0}
        self.kick = threading.Event()
        self.tls = make_tls(script["ca_dir"]) if script.get("tls", True) else None
        self.live = script.get("live")
        self.nodes = {}  # node key text -> the live map's record of it
        self.streams = []  # open map streams: (node key, records, h2conn, send_lock, stream_id)

    def next_answer(self, kind, default):
        with self.lock:
            answers = self.script.get(kind) or [default]
            i = self.counters[kind]
            self.counters[kind] += 1
        return answers[min(i, len(answers) - 1)]

    # ---- HTTP/1.1 ------------------------------------------------------------

    def read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(4096)
            if not more:
                return None, b""
            data += more
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name.strip(), value.strip()])
        return {"method": method, "target": target, "headers": headers}, rest

    def serve(self, conn):
        try:
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            if self.script.get("silent"):
                while conn.recv(4096):
                    pass
                return
            head, rest = self.read_head(conn)
            if head is None:
                return
            self.log.write({"kind": "http1", **head})
            path = head["target"].split("?", 1)[0]
            if head["method"] == "GET" and path.endswith("/key"):
                self.answer_key(conn)
            elif head["method"] == "POST" and path.endswith("/ts2021"):
                self.upgrade(conn, head, rest)
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except Exception as e:  # the client's faults end its connection only
            self.log.write({"kind": "error", "text": repr(e)})
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def answer_key(self, conn):
        status = self.script.get("key_status", 200)
        if "key_body" in self.script:
            body = self.script["key_body"].encode()
        else:
            key = "0" * 64 if self.script.get("zero_key") else self.static.public.data.hex()
            body = json.dumps({"legacyPublicKey": "mkey:" + "0" * 64, "publicKey": "mkey:" + key}).encode()
        conn.sendall(
            b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (status, len(body))
            + body
        )

    # ---- the upgrade ---------------------------------------------------------

    def upgrade(self, conn, head, rest):
        headers = {name.lower(): value for name, value in head["headers"]}
        status = self.script.get("upgrade_status", 101)
        if status != 101:
            body = self.script.get("upgrade_body", "").encode()
            conn.sendall(b"HTTP/1.1 %d No\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body)
            return
        initiation = base64.b64decode(headers["x-tailscale-handshake"])
        version, kind, length = struct.unpack(">HBH", initiation[:5])
        hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), self.dh)
        hs.initialize(IKHandshakePattern(), False, b"Tailscale Control Protocol v%d" % version, s=self.static)
        hs.read_message(initiation[5 : 5 + length], bytearray())
        self.log.write({"kind": "noise", "version": version, "type": kind, "machine": hs.rs.data.hex()})
        payload = bytearray()
        to_server, to_client = hs.write_message(b"", payload)

        upgrade_header = self.script.get("upgrade_header", PROTOCOL)
        response_head = b"HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n"
        if upgrade_header is not None:
            response_head += b"Upgrade: " + upgrade_header.encode() + b"\r\n"
        response_head += b"\r\n"

        rtype = self.script.get("response_type", 2)
        if rtype != 2 or "response_len" in self.script:
            body = bytes.fromhex(self.script.get("response_payload_hex", ""))
            rlen = self.script.get("response_len", len(body))
            body = (body + b"\0" * rlen)[:rlen]
            conn.sendall(response_head + bytes([rtype]) + struct.pack(">H", rlen) + body)
            time.sleep(0.2)
            return
        message = bytes([2]) + struct.pack(">H", len(payload)) + bytes(payload)
        records = Records(conn, to_client._key, to_server._key, rest)
        first = b""
        if "early_payload" in self.script:
            early = bytes.fromhex(self.script["early_payload"])
            first = b"\xff\xff\xffTS" + struct.pack(">I", len(early)) + early
        h2conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        h2conn.initiate_connection()
        # The server's SETTINGS travel right behind the handshake response.
        trailing = records.seal(first + h2conn.data_to_send())
        if self.script.get("split_response"):
            conn.sendall(response_head)
            for b in message + trailing:
                conn.sendall(bytes([b]))
                time.sleep(0.001)
        elif self.script.get("with_head", True):
            conn.sendall(response_head + message + trailing)
        else:
            conn.sendall(response_head)
            time.sleep(0.05)
            conn.sendall(message)
            time.sleep(0.05)
            conn.sendall(trailing)
        self.h2(records, h2conn)

    # ---- HTTP/2 --------------------------------------------------------------

    def h2(self, records, h2conn):
        streams = {}
        send_lock = records.send_lock

        def flush():
            with send_lock:
                records.send(h2conn.data_to_send())

        while True:
            data = records.recv()
            if not data:
                return
            with send_lock:
                events = h2conn.receive_data(data)
            for event in events:
                if isinstance(event, h2.events.RequestReceived):
                    streams[event.stream_id] = {
                        "headers": [[n, v] for n, v in event.headers],
                        "frames": [],
                        "body": b"",
                        "ended_on_head": event.stream_ended is not None,
                    }
                elif isinstance(event, h2.events.DataReceived):
                    s = streams[event.stream_id]
                    s["frames"].append(len(event.data))
                    s["body"] += event.data
                    with send_lock:
                        h2conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    s = streams.pop(event.stream_id)
                    threading.Thread(
                        target=self.answer, args=(records, h2conn, send_lock, event.stream_id, s), daemon=True
                    ).start()
                elif isinstance(event, h2.events.StreamReset):
                    self.log.write({"kind": "reset", "stream": event.stream_id})
                elif isinstance(event, h2.events.WindowUpdated):
                    self.log.write({"kind": "window", "stream": event.stream_id, "delta": event.delta})
            flush()

    def send_data(self, records, h2conn, send_lock, stream_id, data, end):
        at = 0
        while True:
            with send_lock:
                room = min(h2conn.local_flow_control_window(stream_id), h2conn.max_outbound_frame_size)
                piece = data[at : at + room]
                if piece or (end and at >= len(data)):
                    h2conn.send_data(stream_id, piece, end_stream=end and at + len(piece) >= len(data))
                records.send(h2conn.data_to_send())
            at += len(piece)
            if at >= len(data):
                return
            time.sleep(0.01)  # waiting for the client's credit

    def respond(self, records, h2conn, send_lock, stream_id, status, body, end=True):
        with send_lock:
            h2conn.send_headers(stream_id, [(":status", str(status)), ("content-type", "application/json")],
                                end_stream=not body and end)
            records.send(h2conn.data_to_send())
        if body:
            self.send_data(records, h2conn, send_lock, stream_id, body, end)

    # ---- the live map -----------------------------------------------------------

    def live_node(self, key):
        with self.lock:
            if key not in self.nodes:
                n = len(self.nodes) + 1
                self.nodes[key] = {"n": n, "disco": "", "hostname": "node%d" % n, "os": "", "endpoints": [],
                                   "home": 0}
            return self.nodes[key]

    def live_record(self, key, node):
        name = node["hostname"] or ("node%d" % node["n"])
        return {"ID": node["n"], "StableID": "n%d" % node["n"], "Name": name + ".test.ts.net.", "User": 1,
                "Cap": 130, "Key": key, "DiscoKey": node["disco"], "MachineAuthorized": True, "Online": True,
                "Addresses": ["100.64.0.%d/32" % node["n"], "fd7a:115c:a1e0::%d/128" % node["n"]],
                "Endpoints": list(node["endpoints"]), "HomeDERP": node["home"],
                "Hostinfo": {"Hostname": node["hostname"], "OS": node["os"]}}

    def live_map(self, key):
        with self.lock:
            own = self.nodes.get(key)
            peers = [self.live_record(k, n) for k, n in self.nodes.items() if k != key and n["disco"]]
            node = self.live_record(key, own) if own else None
        return {"Node": node, "Peers": peers, "DERPMap": self.live.get("derp_map"), "Domain": "test.ts.net",
                "UserProfiles": [{"ID": 1, "LoginName": "tester@example.com", "DisplayName": "Tester"}]}

    def live_push(self):
        with self.lock:
            streams = list(self.streams)
        for key, records, h2conn, send_lock, stream_id in streams:
            doc = json.dumps(self.live_map(key)).encode()
            try:
                self.send_data(records, h2conn, send_lock, stream_id, struct.pack("<I", len(doc)) + doc, False)
            except Exception:
                with self.lock:
                    self.streams = [x for x in self.streams if x[4] != stream_id or x[1] is not records]

    def live_answer(self, records, h2conn, send_lock, stream_id, path, record, body):
        request = json.loads(body) if body else {}
        key = request.get("NodeKey", "")
        if path.endswith("/machine/register"):
            self.log.write(record)
            self.live_node(key)
            self.respond(records, h2conn, send_lock, stream_id, 200,
                         json.dumps({"MachineAuthorized": True, "User": {"ID": 1},
                                     "Login": {"LoginName": "tester@example.com"}}).encode())
            return
        record["map"] = "stream" if request.get("Stream") else ("probe" if request.get("ReadOnly") else "update")
        self.log.write(record)
        node = self.live_node(key)
        changed = False
        with self.lock:
            if request.get("DiscoKey"):
                node["disco"] = request["DiscoKey"]
            info = request.get("Hostinfo") or {}
            if info.get("Hostname"):
                node["hostname"] = info["Hostname"]
            if info.get("OS"):
                node["os"] = info["OS"]
            if "Endpoints" in request and request["Endpoints"] != node["endpoints"]:
                node["endpoints"] = list(request["Endpoints"] or [])
                changed = True
            home = (info.get("NetInfo") or {}).get("PreferredDERP")
            if home and home != node["home"]:
                node["home"] = home
                changed = True
        if not (request.get("Stream") or request.get("ReadOnly")):
            self.respond(records, h2conn, send_lock, stream_id, 200, b"")
            if changed:
                self.live_push()
            return
        with send_lock:
            h2conn.send_headers(stream_id, [(":status", "200")])
            records.send(h2conn.data_to_send())
        if request.get("Stream"):
            with self.lock:
                self.streams.append((key, records, h2conn, send_lock, stream_id))
            # The others learn of the new node (its disco key) at once.
            self.live_push()
        else:
            doc = json.dumps(self.live_map(key)).encode()
            self.send_data(records, h2conn, send_lock, stream_id, struct.pack("<I", len(doc)) + doc, True)

    def answer(self, records, h2conn, send_lock, stream_id, s):
        headers = dict(s["headers"])
        path = headers.get(":path", "")
        body = s["body"]
        record = {"kind": "h2", "path": path, "headers": s["headers"], "frames": s["frames"],
                  "ended_on_head": s["ended_on_head"], "body": body.decode("utf-8", "replace")}
        if path == "/kick":
            self.log.write(record)
            self.kick.set()
            self.respond(records, h2conn, send_lock, stream_id, 200, b"")
            return
        if self.live is not None and (path.endswith("/machine/register") or path.endswith("/machine/map")):
            self.live_answer(records, h2conn, send_lock, stream_id, path, record, body)
            return
        if path.endswith("/machine/register"):
            self.log.write(record)
            a = self.next_answer("register", {"status": 200, "json": {"MachineAuthorized": True}})
            text = json.dumps(a["json"]).encode() if "json" in a else a.get("text", "").encode()
            if "size" in a:
                text = (text + b" " * a["size"])[: a["size"]]
            self.respond(records, h2conn, send_lock, stream_id, a.get("status", 200), text)
            return
        if path.endswith("/machine/map"):
            request = json.loads(body) if body else {}
            streaming = request.get("Stream") or request.get("ReadOnly")
            record["map"] = "stream" if request.get("Stream") else ("probe" if request.get("ReadOnly") else "update")
            self.log.write(record)
            if not streaming:
                a = self.next_answer("update", {"status": 200, "text": ""})
                self.respond(records, h2conn, send_lock, stream_id, a.get("status", 200), a.get("text", "").encode())
                return
            a = self.next_answer("map", {"status": 200, "frames": [], "then": "silence"})
            status = a.get("status", 200)
            if status != 200 or "text" in a:
                self.respond(records, h2conn, send_lock, stream_id, status, a.get("text", "").encode())
                return
            with send_lock:
                h2conn.send_headers(stream_id, [(":status", "200")])
                records.send(h2conn.data_to_send())
            for frame in a.get("frames", []):
                if isinstance(frame, dict) and frame.get("hold"):
                    self.kick.wait(20)
                    self.kick.clear()
                    continue
                if isinstance(frame, dict) and "raw" in frame:
                    for piece in frame["raw"]:
                        self.send_data(records, h2conn, send_lock, stream_id, bytes.fromhex(piece), False)
                    continue
                doc = json.dumps(frame).encode()
                self.send_data(records, h2conn, send_lock, stream_id, struct.pack("<I", len(doc)) + doc, False)
            if a.get("then", "silence") == "close":
                with send_lock:
                    h2conn.end_stream(stream_id)
                    records.send(h2conn.data_to_send())
            return
        self.log.write(record)
        self.respond(records, h2conn, send_lock, stream_id, 404, b"")


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    server = Server(script)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(json.dumps({"port": listener.getsockname()[1], "key": "mkey:" + server.static.public.data.hex()}), flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=server.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
