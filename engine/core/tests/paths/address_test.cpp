#include "brimlock_core/paths/address.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brimlock_core::paths;

TEST(Address, Parse) {
  EXPECT_EQ(parse_ip("10.1.2.3"), boost::asio::ip::make_address("10.1.2.3"));
  EXPECT_EQ(parse_ip("::ffff:100.100.1.1"), boost::asio::ip::make_address("100.100.1.1")) << "mapped is IPv4";
  EXPECT_EQ(parse_ip("fe80::1%eth0"), boost::asio::ip::make_address("fe80::1")) << "zone cut off";
  using std::string_view_literals::operator""sv;
  for (const std::string_view bad : {""sv, "host.local"sv, "1.2.3"sv, "1.2.3.4.5"sv, "01.2.3.4"sv, " 1.2.3.4"sv,
                                     "%eth0"sv, "::g"sv, "10.1.2.3\0junk"sv, "fd12::1\0"sv})
    EXPECT_FALSE(parse_ip(bad)) << bad;
}

TEST(Address, Overlay) {
  struct Row {
    const char* text;
    bool tail;
  };
  const Row rows[] = {
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"100.63.255.255", false},
      {"fd7a:115c:a1e0::1", true},
      {"fd7a:115c:a1e1::1", false},
      {"fd7a:115c:a1e0::5%utun4", true},
      {"::ffff:100.100.1.1", true},
      {"machine.tailnet", false},
      {"10.0.0.1", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_tail(row.text), row.tail) << row.text;
}

TEST(Address, DirectIpByRoute) {
  struct Row {
    const char* text;
    bool local;
    bool overlay;
  };
  const Row rows[] = {
      {"10.1.2.3", true, false},          {"172.16.0.1", true, false},
      {"172.31.255.255", true, false},    {"192.168.1.1", true, false},
      {"169.254.3.4", true, false},       {"fd12::1", true, false},
      {"fc00::1", true, false},           {"::ffff:192.168.1.1", true, false},
      {"172.32.0.1", false, false},       {"172.15.0.1", false, false},
      {"192.169.0.1", false, false},      {"8.8.8.8", false, false},
      {"fe80::1", false, false},          {"::1", false, false},
      {"127.0.0.1", false, false},        {"2001:db8::1", false, false},
      {"fd7a:115c:a1e0::1", false, true}, {"100.64.0.9", false, true},
      {"nonsense", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(direct_ip(row.text, kRouteLocal).has_value(), row.local) << row.text;
    EXPECT_EQ(direct_ip(row.text, kRouteOverlay).has_value(), row.overlay) << row.text;
    EXPECT_FALSE(direct_ip(row.text, kRouteCloud)) << row.text;
    EXPECT_FALSE(direct_ip(row.text, 0)) << row.text;
    EXPECT_FALSE(direct_ip(row.text, 4)) << row.text;
  }
  EXPECT_EQ(direct_ip("::ffff:10.0.0.1", kRouteLocal), boost::asio::ip::make_address("10.0.0.1"));
}

}  // namespace
