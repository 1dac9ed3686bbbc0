// The ICE rules of the media session: which candidate lines may be used,
// the stream and local-network addresses, and the IceDetails signal (its
// exact form and the limits a receiving side checks).

#include "brimlock_core/media/ice.hpp"

#include <gtest/gtest.h>

namespace brimlock_core::media {
namespace {

// Builds the eight fields that a candidate line needs. The keyword "typ" is a parameter so that a
// case can spoil it alone.
std::string line(const std::string& address, const std::string& type = "host", const std::string& transport = "udp",
                 const std::string& typ = "typ") {
  return "candidate:1 1 " + transport + " 2122260223 " + address + " 50000 " + typ + " " + type;
}

TEST(AllowedCandidate, LocalRouteWantsHostLinesOnLocalNetworkAddresses) {
  struct Case {
    std::string line;
    bool lan, other;  // allowed with lan true, with lan false
  };
  const std::vector<Case> cases{
      {line("192.168.1.20"), true, true},
      {line("100.101.102.103"), false, true},
      {line("192.168.1.20", "srflx"), false, true},
      {line("192.168.1.20", "prflx"), false, false},
      {line("192.168.1.20", "relay"), false, false},
      {line("192.168.1.20", "host", "tcp"), false, false},
      {line("192.168.1.20", "host", "UDP"), true, true},
      {line("192.168.1.20", "host", "udp", "TYP"), false, false},
      {line("127.0.0.1"), false, false},
      {line("0.0.0.0"), false, false},
      {line("239.1.1.1"), false, false},
      {line("::1"), false, false},
      {line("ff02::1"), false, false},
      {line("fd00::5"), true, true},
      {line("fd7a:115c:a1e0::1"), false, true},
      {line("fe80::1%eth0"), false, false},
      {"candidate:1 1 udp 2122260223 192.168.1.20 50000 typ", false, false},  // 7 fields
      {"Candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host", false, false},
      {"candidate:1\t1  udp 2122260223\r192.168.1.20 50000 typ host raddr 0.0.0.0 rport 0", true, true},
  };
  for (const auto& c : cases) {
    // Each line is judged for both routes, so a rule loosened for one shows up if it leaks into
    // the other.
    EXPECT_EQ(allowed_candidate(c.line, true), c.lan) << c.line;
    EXPECT_EQ(allowed_candidate(c.line, false), c.other) << c.line;
  }
}

TEST(StreamAddresses, PrivateIpv4AddressesOnceWithThePort) {
  // Holds a repeated address, a public one, an IPv6 one and a line cut short; only the two private
  // IPv4 addresses may come out, in the order they first appear.
  const std::vector<std::string> lines{line("192.168.1.20"), line("192.168.1.20", "srflx"),
                                       line("10.0.0.5"),     line("203.0.113.9"),
                                       line("fe80::1"),      "candidate:1 1 udp"};
  // The port is the argument, 49542, and not the 50000 in the candidate lines.
  EXPECT_EQ(stream_addresses(lines, 49542), (std::vector<std::string>{"192.168.1.20:49542", "10.0.0.5:49542"}));
  std::vector<std::string> many;
  for (int i = 1; i <= 12; ++i) many.push_back(line("10.0.0." + std::to_string(i)));
  const auto first = stream_addresses(many, 7);
  // Twelve usable addresses give eight, and the first eight are kept.
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first.back(), "10.0.0.8:7");
}

TEST(LanAddresses, KeepsLocalNetworkSocketAddresses) {
  // Dropped are port 0, the fd7a:115c:a1e0 address, the link-local one, the public one and the
  // host name, which is not looked up. The IPv4-mapped entry is kept in its plain IPv4 form,
  // 10.1.2.3.
  const auto kept = lan_addresses({"192.168.1.20:49542", "[fd00::5]:49542", "192.168.1.20:0", "[fd7a:115c:a1e0::1]:5",
                                   "[fe80::1]:5", "8.8.8.8:53", "phone.local:49542", "[::ffff:10.1.2.3]:9"});
  const std::vector<SocketAddr> expected{
      {boost::asio::ip::make_address("192.168.1.20"), 49542},
      {boost::asio::ip::make_address("fd00::5"), 49542},
      {boost::asio::ip::make_address("10.1.2.3"), 9},
  };
  EXPECT_EQ(kept, expected);
}

TEST(IceDetailsSignal, WrittenCompactInKeyOrder) {
  IceDetails d{"uf", "pw", {line("192.168.1.20")}, {}, std::nullopt};
  // The exact text matters here: no spaces, a fixed key order, and no "tcp" or "mapping" key when
  // there is nothing to put in it. An empty "candidates" is still written, as the next check
  // shows, because the reader insists on that key.
  EXPECT_EQ(write_details(d), "{\"ufrag\":\"uf\",\"pwd\":\"pw\",\"candidates\":[\"" + line("192.168.1.20") + "\"]}");
  d.tcp = {"192.168.1.20:49542"};
  d.mapping = "dependent";
  d.candidates.clear();
  EXPECT_EQ(write_details(d),
            "{\"ufrag\":\"uf\",\"pwd\":\"pw\",\"candidates\":[],\"tcp\":[\"192.168.1.20:49542\"],\"mapping\":"
            "\"dependent\"}");
  EXPECT_EQ(read_details(write_details(d)), d);
  // An unknown mapping has no name, so it can be left out of the signal altogether.
  EXPECT_EQ(media::mapping_name(NatMapping::Unknown), std::nullopt);
  EXPECT_EQ(media::mapping_name(NatMapping::Independent), "independent");
}

TEST(IceDetailsSignal, StrictReading) {
  const std::string c = "\"" + line("192.168.1.20") + "\"";
  struct Case {
    const char* what;
    std::string signal;
    bool read;
  };
  // Unknown keys are skipped whatever they hold, but a key given twice is refused even if unknown.
  // A null mapping reads like a missing one, while a value of the wrong type refuses the whole
  // signal. White space may follow the object, other text may not.
  const std::vector<Case> cases{
      {"unknown key, no tcp or mapping", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[" + c + "],\"x\":[{\"y\":1}]}",
       true},
      {"null mapping", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"mapping\":null}", true},
      {"white space after", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[]} \r\n\t", true},
      {"a duplicated key", "{\"ufrag\":\"u\",\"ufrag\":\"v\",\"pwd\":\"p\",\"candidates\":[]}", false},
      {"a duplicated unknown key", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"x\":1,\"x\":2}", false},
      {"missing pwd", "{\"ufrag\":\"u\",\"candidates\":[]}", false},
      {"missing candidates", "{\"ufrag\":\"u\",\"pwd\":\"p\"}", false},
      {"ufrag a number", "{\"ufrag\":1,\"pwd\":\"p\",\"candidates\":[]}", false},
      {"candidates a string", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":\"x\"}", false},
      {"a candidate a number", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[1]}", false},
      {"mapping a number", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"mapping\":2}", false},
      {"text after the object", "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[]}x", false},
      {"not an object", "[\"u\"]", false},
      // The reader keeps its levels on the heap: nesting as deep as the
      // signal's size allows is skipped, or refused where it does not belong.
      {"nesting 30,000 deep in an unknown key",
       "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"x\":" + std::string(30'000, '[') + std::string(30'000, ']') +
           "}",
       true},
      {"nesting 30,000 deep in the candidates",
       "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":" + std::string(30'000, '[') + std::string(30'000, ']') + "}",
       false},
  };
  for (const auto& k : cases) EXPECT_EQ(read_details(k.signal).has_value(), k.read) << k.what;
  // An unfamiliar mapping word doesn't refuse the signal; it only counts as unknown.
  EXPECT_EQ(
      mapping_from(read_details("{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"mapping\":\"other\"}")->mapping),
      NatMapping::Unknown);

  // The whole signal: at most 65536 bytes, checked before parsing.
  const std::string start = "{\"ufrag\":\"u\",\"pwd\":\"p\",\"candidates\":[],\"pad\":\"";
  // The 2 leaves room for the closing quote and brace, so the text is exactly kLongestSignal bytes
  // and still valid JSON.
  std::string fits = start + std::string(kLongestSignal - start.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), kLongestSignal);
  EXPECT_TRUE(read_details(fits));
  // One more letter inside the padding keeps the JSON valid, so only the size can be the reason
  // for refusal.
  fits.insert(fits.size() - 2, "a");
  EXPECT_FALSE(read_details(fits));
}

// These limits are separate from reading: a signal can parse well and still be refused here.
TEST(IceDetailsSignal, TheLimitsOfAPeersDetails) {
  const IceDetails good{"u", "p", {line("192.168.1.20")}, {"192.168.1.20:49542"}, std::nullopt};
  struct Case {
    const char* what;
    IceDetails details;
    bool lan, within;
  };
  // Each case edits a fresh copy of the good details, so a refusal can only come from that one
  // change.
  auto with = [&](auto edit) {
    IceDetails d = good;
    edit(d);
    return d;
  };
  // The valid line has 56 bytes, so with the space and 1024 letters there are 1081 to cut from.
  // Both cuts keep the eight needed fields whole, which leaves length as the only difference
  // between 1024 and 1025.
  const std::string long_line = line("192.168.1.20") + " " + std::string(1024, 'x');
  // Having no candidates is fine on the local route only. The public host line is tried there as
  // well, since the other route would accept its kind of address.
  const std::vector<Case> cases{
      {"good", good, false, true},
      {"a 1025-byte line", with([&](IceDetails& d) { d.candidates = {long_line.substr(0, 1025)}; }), false, false},
      {"a 1024-byte line", with([&](IceDetails& d) { d.candidates = {long_line.substr(0, 1024)}; }), false, true},
      {"65 lines", with([&](IceDetails& d) { d.candidates.assign(65, line("192.168.1.20")); }), false, false},
      {"an empty ufrag", with([](IceDetails& d) { d.ufrag.clear(); }), false, false},
      {"a 257-byte pwd", with([](IceDetails& d) { d.pwd.assign(257, 'p'); }), false, false},
      {"9 tcp entries", with([](IceDetails& d) { d.tcp.assign(9, "192.168.1.20:1"); }), false, false},
      {"a 65-byte tcp entry", with([](IceDetails& d) { d.tcp = {std::string(65, '1')}; }), false, false},
      {"no candidates off the local route", with([](IceDetails& d) { d.candidates.clear(); }), false, false},
      {"no candidates on the local route", with([](IceDetails& d) { d.candidates.clear(); }), true, true},
      {"a refused line", with([](IceDetails& d) { d.candidates = {line("192.168.1.20", "relay")}; }), false, false},
      {"a public line on the local route", with([](IceDetails& d) { d.candidates = {line("203.0.113.9")}; }), true,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(details_within_limits(c.details, c.lan), c.within) << c.what;
}

}  // namespace
}  // namespace brimlock_core::media
