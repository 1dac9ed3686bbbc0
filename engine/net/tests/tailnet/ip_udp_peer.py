#!/usr/bin/env python3
"""Inner packets through scapy, for ip_udp_peer_test.

  ip_udp_peer.py make            one JSON object {name: hex} of packets scapy builds
  ip_udp_peer.py check HEX...    one JSON line per packet: what scapy reads in it
                                 and whether its checksums are right
"""
import json
import sys

from scapy.all import ICMP, IP, UDP, TCP, IPOption_NOP, IPv6, IPv6ExtHdrHopByHop, fragment, raw
from scapy.layers.inet6 import ICMPv6EchoRequest, ICMPv6EchoReply

A4, B4 = "100.64.0.1", "100.64.0.2"
A6, B6 = "fd7a:115c:a1e0::1", "fd7a:115c:a1e0::2"


def make():
    v4 = IP(src=A4, dst=B4)
    v6 = IPv6(src=A6, dst=B6)
    big = fragment(v4 / UDP(sport=4000, dport=5988) / (b"x" * 3000), fragsize=1000)
    out = {
        "v4_udp": v4 / UDP(sport=4000, dport=5988) / b"hello",
        "v4_udp_padded": raw(v4 / UDP(sport=4000, dport=5988) / b"hello") + b"\0\0\0\0",
        "v4_udp_options": IP(src=A4, dst=B4, options=[IPOption_NOP()] * 4) / UDP(sport=4000, dport=5988) / b"opt",
        "v4_echo_options": IP(src=A4, dst=B4, options=[IPOption_NOP()] * 4) / ICMP(type=8, id=7, seq=9) / b"ping",
        "v4_first_fragment": big[0],
        "v4_later_fragment": big[1],
        "v4_dont_fragment": IP(src=A4, dst=B4, flags="DF") / UDP(sport=4000, dport=5988) / b"df",
        "v4_udp_length_7": v4 / UDP(sport=4000, dport=5988, len=7) / b"abcdefgh",
        "v4_udp_length_long": v4 / UDP(sport=4000, dport=5988, len=100) / b"abcdefgh",
        "v4_udp_length_short": v4 / UDP(sport=4000, dport=5988, len=10) / b"abcdefgh",
        "v4_echo_empty": v4 / ICMP(type=8, id=1, seq=2),
        "v4_echo_code_1": v4 / ICMP(type=8, code=1, id=1, seq=2) / b"x",
        "v4_echo_reply": v4 / ICMP(type=0, id=1, seq=2) / b"x",
        "v4_tcp": v4 / TCP(sport=4000, dport=5988),
        "v6_udp": v6 / UDP(sport=4000, dport=5988) / b"hello6",
        "v6_hop_by_hop": v6 / IPv6ExtHdrHopByHop() / UDP(sport=4000, dport=5988) / b"hbh",
        "v6_echo": v6 / ICMPv6EchoRequest(id=7, seq=9, data=b"ping6"),
        "v6_echo_code_1": v6 / ICMPv6EchoRequest(code=1, id=7, seq=9, data=b"x"),
    }
    print(json.dumps({name: raw(p).hex() for name, p in out.items()}))


def checked(packet, layer):
    """Whether scapy, rebuilding the packet with its checksums recomputed, gets the same bytes."""
    again = packet.copy()
    if hasattr(again, "chksum"):
        del again.chksum
    if layer is not None and again.haslayer(layer):
        delattr(again[layer], "cksum" if layer is ICMPv6EchoReply else "chksum")
    return raw(again) == raw(packet)


def check(hex_packet):
    data = bytes.fromhex(hex_packet)
    out = {"version": data[0] >> 4}
    if out["version"] == 4:
        p = IP(data)
        out.update(src=p.src, dst=p.dst, ttl=p.ttl, proto=p.proto, flags=int(p.flags), ihl=p.ihl, length=p.len)
        out["ip_ok"] = checked(IP(raw(p)), None)
        if p.haslayer(UDP):
            u = p[UDP]
            out.update(sport=u.sport, dport=u.dport, udp_length=u.len, udp_checksum=u.chksum,
                       payload=bytes(u.payload).hex())
            out["l4_ok"] = checked(p, UDP)
        if p.haslayer(ICMP):
            i = p[ICMP]
            out.update(type=i.type, code=i.code, id=i.id, seq=i.seq, payload=bytes(i.payload).hex())
            out["l4_ok"] = checked(p, ICMP)
    else:
        p = IPv6(data)
        out.update(src=p.src, dst=p.dst, hlim=p.hlim, nh=p.nh, length=p.plen)
        if p.haslayer(UDP):
            u = p[UDP]
            out.update(sport=u.sport, dport=u.dport, udp_length=u.len, udp_checksum=u.chksum,
                       payload=bytes(u.payload).hex())
            out["l4_ok"] = checked(p, UDP)
        if p.haslayer(ICMPv6EchoReply):
            i = p[ICMPv6EchoReply]
            out.update(type=i.type, code=i.code, id=i.id, seq=i.seq, payload=bytes(i.data).hex())
            out["l4_ok"] = checked(p, ICMPv6EchoReply)
    print(json.dumps(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make()
    else:
        for h in sys.argv[2:]:
            check(h)
