// The mesh login exports against the test coordination server: their input
// rules, their time bounds (in virtual time) and the one-shot, cancellable
// browser login.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"
#include "engine_testing/runtime.hpp"
#include "support/control_server.hpp"

namespace brimlock_ffi::native {
boost::asio::awaitable<std::optional<abi::Ref<MeshLogin>>> start_mesh_login(std::string hostname, std::string machine,
                                                                            std::optional<std::string> control);
boost::asio::awaitable<std::optional<std::string>> mesh_login_with_key(std::string hostname, std::string machine,
                                                                       std::string key,
                                                                       std::optional<std::string> control);
std::string mesh_machine_key();

namespace {

using namespace std::chrono_literals;
using brimlock_net::tailnet::testing::ControlServer;
namespace json = boost::json;

json::object answer(json::object body) {
  return json::object{{"status", 200}, {"json", std::move(body)}};
}

class MeshLoginPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { brimlock_net::tailnet::testing::trust_test_ca(); }
};

TEST(MeshControlUrl, OnlyShortHttpsUrlsCount) {
  const std::string long_url = "https://" + std::string(504, 'a');
  ASSERT_EQ(long_url.size(), 512u);
  const struct {
    std::optional<std::string> control;
    bool used;
  } rows[] = {{std::nullopt, false},
              {"https://ctl.example", true},
              {"HTTPS://ctl.example", false},
              {"http://ctl.example", false},
              {long_url, true},
              {long_url + "a", false},
              {"", false}};
  for (const auto& row : rows) {
    EXPECT_EQ(mesh_control_url(row.control).has_value(), row.used) << row.control.value_or("<none>");
  }
}

TEST(MeshMachineKey, SixtyFourFreshHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const auto key = mesh_machine_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(MeshLoginPeer, KeyLoginTrimsAndRefusesBlankKeys) {
  ControlServer server(json::object{{"tls", true}, {"register", json::array{answer({{"MachineAuthorized", true}})}}});
  ASSERT_TRUE(server.started());
  brimlock::testing::LiveRuntime live;
  const std::string url = server.url(true);
  EXPECT_FALSE(live.run(mesh_login_with_key("Studio", mesh_machine_key(), "   ", url)));
  EXPECT_FALSE(live.run(mesh_login_with_key("Studio", mesh_machine_key(), "\n\r\n", url)));
  EXPECT_FALSE(live.run(mesh_login_with_key("Studio", mesh_machine_key(), std::string(513, 'k'), url)));
  EXPECT_TRUE(server.records().empty()) << "refused before any network use";
  // A URL of exactly 512 bytes is the server's.
  std::string padded = url + "/";
  padded += std::string(512 - padded.size(), 'p');
  auto state = live.run(mesh_login_with_key("Studio", mesh_machine_key(), "  tskey-abc \n", padded));
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("\"hostname\":\"studio-brimlock\""), std::string::npos) << *state;
  const auto posts = server.records("h2");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].at("body").as_string()).at("Auth").at("AuthKey").as_string(), "tskey-abc");
}

TEST_F(MeshLoginPeer, KeyLoginOfferedOnlyALinkGivesAbsent) {
  ControlServer server(json::object{{"tls", true}, {"register", json::array{answer({{"AuthURL", "https://l/x"}})}}});
  ASSERT_TRUE(server.started());
  brimlock::testing::LiveRuntime live;
  EXPECT_FALSE(live.run(mesh_login_with_key("Studio", mesh_machine_key(), "tskey-abc", server.url(true))));
}

boost::asio::awaitable<void> start_into(std::string url, std::optional<std::optional<abi::Ref<MeshLogin>>>* out) {
  *out = co_await start_mesh_login("Studio", mesh_machine_key(), url);
}
boost::asio::awaitable<void> key_into(std::string url, std::optional<std::optional<std::string>>* out) {
  *out = co_await mesh_login_with_key("Studio", mesh_machine_key(), "tskey-abc", url);
}

TEST_F(MeshLoginPeer, ASilentServerGivesAbsentAtTheBounds) {
  ControlServer silent(json::object{{"tls", true}, {"silent", true}});
  ASSERT_TRUE(silent.started());
  brimlock::testing::PolledRuntime polled;
  std::optional<std::optional<abi::Ref<MeshLogin>>> started;
  std::optional<std::optional<std::string>> keyed;
  polled.start(start_into(silent.url(true), &started));
  polled.start(key_into(silent.url(true), &keyed));
  // Both connections are up (their key requests wait) before time moves.
  polled.settle(300ms);
  polled.advance(24s);
  EXPECT_FALSE(started);
  polled.advance(2s);
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
  EXPECT_FALSE(keyed);
  polled.advance(5s);
  ASSERT_TRUE(keyed);
  EXPECT_FALSE(*keyed);
  polled.stop_started();
}

TEST_F(MeshLoginPeer, BrowserLoginIsTakenOnce) {
  ControlServer server(json::object{
      {"tls", true},
      {"register", json::array{answer({{"AuthURL", "https://login.example/a"}}),
                               answer({{"MachineAuthorized", true}, {"Login", {{"LoginName", "ada@x"}}}})}}});
  ASSERT_TRUE(server.started());
  brimlock::testing::LiveRuntime live;
  auto login = live.run(start_mesh_login("Studio", mesh_machine_key(), server.url(true)));
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)->url(), "https://login.example/a");
  auto state = live.run((*login)->authorize());
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("ada@x"), std::string::npos);
  EXPECT_FALSE(live.run((*login)->authorize())) << "the second authorize finds nothing";
  (*login)->cancel();
  EXPECT_EQ((*login)->url(), "https://login.example/a");
}

TEST_F(MeshLoginPeer, CancelBeforeAndDuringAuthorize) {
  ControlServer server(json::object{
      {"tls", true},
      {"register", json::array{answer({{"AuthURL", "https://login.example/a"}}), answer({{"AuthURL", "https://b"}})}},
      {"map", json::array{json::object{{"status", 403}, {"text", ""}}}}});
  ASSERT_TRUE(server.started());
  brimlock::testing::LiveRuntime live;
  auto before = live.run(start_mesh_login("Studio", mesh_machine_key(), server.url(true)));
  ASSERT_TRUE(before);
  (*before)->cancel();
  EXPECT_FALSE(live.run((*before)->authorize()));
  EXPECT_FALSE(live.run((*before)->authorize())) << "the pending login is gone";

  auto during = live.run(start_mesh_login("Studio", mesh_machine_key(), server.url(true)));
  ASSERT_TRUE(during);
  auto waiting = [](abi::Ref<MeshLogin> login) -> boost::asio::awaitable<std::optional<std::string>> {
    co_return co_await login->authorize();
  };
  std::thread canceller([&] {
    // The poll is under way (a probe answered 403) before the cancel.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (server.records("h2", "/machine/map").empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    (*during)->cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(live.run(waiting(*during)));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(server.records("h2", "/machine/map").empty());
}

}  // namespace
}  // namespace brimlock_ffi::native
