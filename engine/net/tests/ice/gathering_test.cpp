// The rules of gathering that need no network: the server list, URL
// parsing, the Binding exchange, NAT classification, which candidate lines
// are signalled, and the open-file limit.

#include "brimlock_net/transport/ice/binding.hpp"
#include "brimlock_net/transport/ice/ice_server.hpp"
#include "brimlock_net/transport/ice/mapping.hpp"
#include "brimlock_net/transport/ice/open_files.hpp"
#include "brimlock_net/transport/ice/select_candidates.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brimlock_net::transport::ice {
namespace {

quic::SocketAddr addr(const char* ip, std::uint16_t port) {
  return quic::SocketAddr(boost::asio::ip::make_address(ip), port);
}

TEST(Gathering, Classify) {
  auto v6_flow = addr("2001:db8::1", 5000);
  auto* raw = reinterpret_cast<sockaddr_in6*>(v6_flow.data());
  raw->sin6_flowinfo = htonl(7);
  struct Case {
    std::vector<quic::SocketAddr> addresses;
    Mapping mapping;
  };
  const Case cases[] = {
      {{}, Mapping::Unknown},
      {{addr("198.51.100.1", 4000)}, Mapping::Unknown},
      {{addr("198.51.100.1", 4000), addr("198.51.100.1", 4000)}, Mapping::Independent},
      {{addr("198.51.100.1", 4000), addr("198.51.100.1", 4000), addr("198.51.100.1", 4000)}, Mapping::Independent},
      {{addr("198.51.100.1", 4000), addr("198.51.100.1", 4001)}, Mapping::Dependent},
      {{addr("198.51.100.1", 4000), addr("198.51.100.2", 4000)}, Mapping::Dependent},
      {{addr("198.51.100.1", 4000), addr("198.51.100.1", 4000), addr("198.51.100.1", 4002)}, Mapping::Dependent},
      {{addr("198.51.100.1", 4000), addr("::ffff:198.51.100.1", 4000)}, Mapping::Dependent},
      {{addr("2001:db8::1", 5000), addr("2001:db8::1", 5000)}, Mapping::Independent},
      {{addr("2001:db8::1", 5000), v6_flow}, Mapping::Dependent},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(classify(cases[i].addresses), cases[i].mapping);
  }
  EXPECT_EQ(mapping_name(Mapping::Dependent), "Dependent");
}

TEST(Gathering, StunServers) {
  const std::vector<std::string> urls{
      "stun:a.example", "stuns:b.example", "turn:c.example", "stun:", "STUN:d.example", "stun:e.example:19302", "stun"};
  const std::vector<IceServer> expected{
      {"stun:a.example", "", ""}, {"stun:", "", ""}, {"stun:e.example:19302", "", ""}};
  EXPECT_EQ(stun_servers(urls, false), expected);
  EXPECT_TRUE(stun_servers(urls, true).empty());
}

TEST(Gathering, ServerUrls) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"stun:stun.example.org", true, "stun.example.org", 3478},
      {"stun:stun.example.org:19302", true, "stun.example.org", 19302},
      {"stun:192.0.2.7:3479", true, "192.0.2.7", 3479},
      {"stun:[2001:db8::7]", true, "2001:db8::7", 3478},
      {"stun:[2001:db8::7]:5000", true, "2001:db8::7", 5000},
      {"stuns:stun.example.org", true, "stun.example.org", 5349},
      {"turn:turn.example.org", false, "", 0},  // no TURN client: refused
      {"turns:turn.example.org:443", false, "", 0},
      {"stun:", false, "", 0},
      {"stun:host:", false, "", 0},
      {"stun:host:0", false, "", 0},
      {"stun:host:65536", false, "", 0},
      {"stun:host:12ab", false, "", 0},
      {"stun:[2001:db8::7", false, "", 0},
      {"stun:host/path", false, "", 0},
      {"http://host", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = server_url({c.url, "user", "secret"});
    ASSERT_EQ(url.has_value(), c.ok);
    if (url) {
      EXPECT_EQ(url->host, c.host);
      EXPECT_EQ(url->port, c.port);
      EXPECT_EQ(url->username, "user");
      EXPECT_EQ(url->credential, "secret");
    }
  }
}

TEST(Gathering, BindingExchange) {
  const auto request = binding_request();
  ASSERT_TRUE(request);
  ASSERT_EQ(request->bytes.size(), stun_header_size);
  const auto decoded = StunMessage::decode(request->bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->message_class(), StunClass::Request);
  EXPECT_EQ(decoded->transaction_id(), request->id);
  EXPECT_NE(binding_request()->id, request->id);

  const auto mapped = addr("203.0.113.4", 61000);
  // Any class carries the address; messages without one give nothing.
  for (const auto cls : {StunClass::Success, StunClass::Error, StunClass::Indication}) {
    const auto bytes =
        StunBuilder(cls, stun_binding, request->id).xor_mapped_address(mapped).finish(std::nullopt, true);
    const auto answer = binding_response(*bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, request->id);
    EXPECT_EQ(answer->second, mapped);
  }
  EXPECT_FALSE(binding_response(request->bytes));
  auto cut = *StunBuilder(StunClass::Success, stun_binding, request->id)
                  .xor_mapped_address(mapped)
                  .finish(std::nullopt, false);
  cut.pop_back();
  EXPECT_FALSE(binding_response(cut));
}

TEST(Gathering, SelectCandidates) {
  const auto line = [](int i, const char* ip = "192.168.1.5") {
    return "candidate:" + std::to_string(i) + " 1 udp 2130706431 " + ip + " 50000 typ host";
  };
  const auto all = [](std::string_view) { return true; };

  // Tokens compare whole, every token counts, the address and the related address alike.
  const std::vector<std::string> lines{line(1, "100.64.0.7"), line(2, "100.64.0.70"),
                                       "candidate:3 1 udp 1 203.0.113.1 4000 typ srflx raddr 100.64.0.7 rport 5",
                                       "candidate:4\t1 udp 1 10.0.0.1 4000 typ host\r\n"};
  const std::vector<std::string> excluded{"100.64.0.7"};
  EXPECT_EQ(select_candidates(lines, 64, all, excluded), (std::vector<std::string>{lines[1], lines[3]}));
  EXPECT_EQ(select_candidates(lines, 64, all, std::vector<std::string>{""}), lines);
  EXPECT_EQ(select_candidates(lines, 64, all, std::vector<std::string>{"udp"}), std::vector<std::string>{});
  EXPECT_EQ(select_candidates(lines, 64, all, std::vector<std::string>{"UDP"}), lines);
  EXPECT_EQ(select_candidates(lines, 64, all, std::vector<std::string>{"4\t1"}), lines);

  std::vector<std::string> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(line(i));
  int calls = 0;
  const auto counted = [&](std::string_view) { return ++calls > 0; };
  const auto kept = select_candidates(seventy, 64, counted, {});
  EXPECT_EQ(kept, std::vector<std::string>(seventy.begin(), seventy.begin() + 64));
  EXPECT_EQ(calls, 64);

  calls = 0;
  const auto refuse_ten = [&](std::string_view) { return ++calls > 10; };
  EXPECT_EQ(select_candidates(seventy, 64, refuse_ten, {}),
            std::vector<std::string>(seventy.begin() + 10, seventy.end()));
  EXPECT_EQ(calls, 70);

  calls = 0;
  EXPECT_TRUE(select_candidates(seventy, 0, counted, {}).empty());
  EXPECT_EQ(calls, 0);
}

// The limit as a child process sets it and then raises it, so the test's
// own limit stays as it was.
std::optional<rlim_t> soft_limit_after_raise(rlim_t soft, rlim_t hard) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    rlimit set{soft, hard};
    rlim_t result = 0;
    if (::setrlimit(RLIMIT_NOFILE, &set) == 0) {
      raise_open_files();
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      result = now.rlim_cur;
    }
    (void)!::write(fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  rlim_t result = 0;
  const bool read_ok = ::read(fds[0], &result, sizeof result) == sizeof result;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (!read_ok || result == 0) return std::nullopt;
  return result;
}

TEST(Gathering, RaiseOpenFiles) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  struct Case {
    rlim_t soft, hard, expected;
  };
  const Case cases[] = {{256, 10240, 4096}, {256, 1024, 1024}, {8192, 10240, 8192}, {4096, 4096, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soft);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < c.hard && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "hard limit " << own.rlim_max << " below " << c.hard << ": case skipped";
      continue;
    }
    EXPECT_EQ(soft_limit_after_raise(c.soft, c.hard), c.expected);
  }
}

}  // namespace
}  // namespace brimlock_net::transport::ice
