// tshark reads our binding request (in a capture file of one IPv4 UDP
// packet to port 3478) as a Binding Request carrying SOFTWARE "tailnode"
// and a FINGERPRINT it checks.
#include "brimlock_net/tailnet/ip_udp.hpp"
#include "brimlock_net/tailnet/netcheck.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace brimlock_net::tailnet;

void put32(std::ofstream& out, std::uint32_t v) {
  out.write(reinterpret_cast<const char*>(&v), 4);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  return out;
}

TEST(NetcheckPeer, TsharkDecodesTheBindingRequest) {
  auto request = netcheck::tailnode_binding_request();
  ASSERT_TRUE(request);
  brimlock::Bytes packet;
  ip_udp::build_udp_packet(packet, {boost::asio::ip::make_address("192.0.2.10"), 41641},
                           {boost::asio::ip::make_address("192.0.2.1"), 3478}, request->second);
  char path[] = "/tmp/brimlock-stun-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // pcap, link type 101 (raw IP), one record.
    std::ofstream out(path, std::ios::binary);
    put32(out, 0xa1b2c3d4);
    const std::uint16_t version[2] = {2, 4};
    out.write(reinterpret_cast<const char*>(version), 4);
    put32(out, 0);
    put32(out, 0);
    put32(out, 65535);
    put32(out, 101);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(packet.size()));
    put32(out, static_cast<std::uint32_t>(packet.size()));
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  }
  const auto fields = run(std::string("/usr/bin/tshark -r ") + path +
                          " -T fields -E separator='|' -e stun.type.class -e stun.type.method"
                          " -e stun.att.software -e stun.att.crc32.status -e stun.length 2>/dev/null");
  ::unlink(path);
  EXPECT_NE(fields.find("tailnode"), std::string::npos) << fields;
  EXPECT_NE(fields.find("|20"), std::string::npos) << fields;
  // Class 0 (request), method 1 (binding), the fingerprint good (checksum
  // status 1; a wrong one reads 0).
  EXPECT_EQ(fields.substr(0, fields.find('|', fields.find('|') + 1)), "0x0000|0x0001") << fields;
  EXPECT_NE(fields.find("tailnode|1|"), std::string::npos) << fields;
}

}  // namespace
