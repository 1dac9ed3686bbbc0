#!/usr/bin/env python3
"""Carries TCP connections from this namespace's loopback to another's.

Usage (started inside the namespace the clients are in):
  ip netns exec CLIENTS loopback_bridge.py SERVERS PORT [PORT ...]

Listens on 127.0.0.1:PORT here, then enters the network namespace SERVERS
(/var/run/netns/SERVERS) and joins each accepted connection to
127.0.0.1:PORT there, so a server on the other namespace's loopback is
reached at the same address from both. Prints "ready" once it listens; ends
when its standard input closes.
"""

import os
import socket
import sys
import threading


def pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(listener, port):
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(("127.0.0.1", port))
        except OSError:
            client.close()
            continue
        for a, b in ((client, server), (server, client)):
            threading.Thread(target=pump, args=(a, b), daemon=True).start()


def main():
    servers, ports = sys.argv[1], [int(p) for p in sys.argv[2:]]
    listeners = []
    for port in ports:
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(16)
        listeners.append((listener, port))
    # Sockets keep the namespace they were made in; those made from here on
    # (the connections to the servers) are in the servers' one.
    with open(f"/var/run/netns/{servers}") as namespace:
        os.setns(namespace.fileno(), os.CLONE_NEWNET)
    for listener, port in listeners:
        threading.Thread(target=serve, args=(listener, port), daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
