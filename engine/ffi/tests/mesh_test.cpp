// The mesh node's exports on a resumed node whose coordination server is
// unreachable: the host look-up and the status record as tables, the
// absent results, the listener's close and the close on the last release.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/tailnet/keys_state.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "engine_testing/runtime.hpp"

namespace brimlock_ffi::native {
namespace {

using namespace std::chrono_literals;
namespace tailnet = brimlock_net::tailnet;

// Folding covers ASCII letters only, on both sides of the comparison. "STUDIO" folds to "studio",
// which matches both "Studio" at .5 and "studio" at .6, and the earlier entry wins. "STÜDIO" finds
// nothing because Ü stays as it is, while "stüdio" matches exactly. Prefixes such as "studi" and
// the empty name match nothing.
TEST(MeshAddressFor, FoldsOnlyAToZAndTakesTheFirstInOrder) {
  const std::vector<tailnet::peer::HostPeer> peers{{"100.64.0.5", "Studio", "macOS", true, true, true},
                                                   {"100.64.0.6", "studio", "macOS", true, true, true},
                                                   {"100.64.0.7", "stüdio", "macOS", true, true, true},
                                                   {"100.64.0.8", "studio2", "macOS", true, true, true},
                                                   {"100.64.0.9", "mini-1", "macOS", true, true, true}};
  const struct {
    const char* asked;
    std::optional<std::string> found;
  } rows[] = {
      {"studio", "100.64.0.5"},          {"STUDIO", "100.64.0.5"},  {"stüdio", "100.64.0.7"}, {"STÜDIO", std::nullopt},
      {"studio2", "100.64.0.8"},         {"Studio2", "100.64.0.8"}, {"MINI-1", "100.64.0.9"}, {"mini_1", std::nullopt},
      {"studio-brimlock", std::nullopt}, {"studi", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(host_address_for(peers, row.asked), row.found) << row.asked;
}

TEST(MeshStatusRecord, FieldByField) {
  // A problem of any detail reaches the record only as the issue flag, and the address is kept
  // beside it. The account is set here although none of the four compared fields carries it.
  tailnet::NodeStatus failed;
  failed.problem = tailnet::Problem::key_expired();
  failed.ip = "100.64.0.1";
  failed.account = "dropped";
  tailnet::NodeStatus running;
  running.connected = true;
  running.ip = "100.64.0.1";
  running.peers = 7;
  const struct {
    tailnet::NodeStatus status;
    MeshStatus expected;
  } rows[] = {
      {{}, {false, "", 0, false}},
      {failed, {false, "100.64.0.1", 0, true}},
      {running, {true, "100.64.0.1", 7, false}},
  };
  for (const auto& row : rows) {
    const auto got = mesh_status(row.status);
    EXPECT_EQ(got.connected, row.expected.connected);
    EXPECT_EQ(got.ip, row.expected.ip);
    EXPECT_EQ(got.peers, row.expected.peers);
    EXPECT_EQ(got.issue, row.expected.issue);
  }
}

// Builds the saved state that resume_mesh() takes. Without the IPv4 address the node must still
// resume, and its status then reports an empty ip.
std::string node_state(bool with_ipv4) {
  auto state = tailnet::keys::TailnetState::create("http://127.0.0.1:9", "studio", "");
  if (with_ipv4) state.ipv4 = boost::asio::ip::make_address_v4("100.64.0.1");
  return state.to_json().value();
}

TEST(MeshNodeExports, AbsentResultsTheListenerAndTheLastRelease) {
  brimlock::testing::LiveRuntime live;
  EXPECT_FALSE(live.run(resume_mesh("not json")));
  EXPECT_FALSE(live.run(resume_mesh("{}")));

  auto without_ip = live.run(resume_mesh(node_state(false)));
  ASSERT_TRUE(without_ip);
  EXPECT_EQ((*without_ip)->status().ip, "");
  without_ip.reset();

  auto mesh = live.run(resume_mesh(node_state(true)));
  ASSERT_TRUE(mesh);
  // Keeps the inner node reachable after the MeshNode is released, so the end of the test can
  // still ask it whether it closed.
  const auto node = (*mesh)->node();
  const auto first = (*mesh)->status();
  EXPECT_FALSE(first.connected);
  // With the server unreachable, this address can only come from the saved state.
  EXPECT_EQ(first.ip, "100.64.0.1");
  EXPECT_EQ(first.peers, 0u);
  EXPECT_EQ(boost::json::parse((*mesh)->state()).as_object().at("hostname").as_string(), "studio-brimlock");
  EXPECT_FALSE((*mesh)->address_for("studio"));

  auto id = abi::Ref<MediaIdentity>::make(brimlock_net::tls::Identity::generate().value());
  const auto phone = brimlock_net::tls::Identity::generate().value();

  // No peer at the address, or a name: nothing, at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(live.run((*mesh)->dial(id, phone.pin, "100.64.0.99")));
  EXPECT_FALSE(live.run((*mesh)->dial(id, phone.pin, "studio")));
  EXPECT_FALSE(live.run((*mesh)->dial(id, phone.pin, " 100.64.0.99")));
  // The bound covers all three dials together, so none of them may sit out a connection timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  EXPECT_FALSE((*mesh)->serve(id, {}));
  EXPECT_FALSE(node->lock_overlay()->listener) << "an empty pin list attaches nothing";
  auto listener = (*mesh)->serve(id, {phone.pin});
  ASSERT_TRUE(listener);
  {
    // The guard ends with this block, before the next serve() has to change the same listener
    // slot.
    auto overlay = node->lock_overlay();
    ASSERT_TRUE(overlay->listener);
    EXPECT_TRUE(overlay->listener->reply) << "answered through the node";
    EXPECT_FALSE(overlay->listener->port.expired());
  }
  // A second serve replaces the attachment.
  auto second = (*mesh)->serve(id, {phone.pin});
  ASSERT_TRUE(second);
  listener.reset();
  // Releasing the replaced listener after its successor attached must not detach the successor.
  EXPECT_FALSE(node->lock_overlay()->listener->port.expired());

  // close during an accept ends it promptly; later accepts give nothing.
  std::optional<std::optional<SocketRef>> accepted;
  // The listener and the out pointer are parameters, not captures: parameters are copied into the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement.
  auto waiting = brimlock_net::async::spawn(live.runtime(),
                                            [](abi::Ref<MeshListener> l, auto* out) -> boost::asio::awaitable<void> {
                                              *out = co_await l->accept();
                                            }(*second, &accepted));
  // Gives the task time to park in accept(), so that close() meets a pending accept.
  std::this_thread::sleep_for(100ms);
  // The outer optional tells whether accept() returned, the inner one what it gave.
  EXPECT_FALSE(accepted);
  (*second)->close();
  // Polls for about one second at most, 100 rounds of 10 ms.
  for (int i = 0; i < 100 && !accepted; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(*accepted);
  EXPECT_FALSE(live.run((*second)->accept()));

  // The node's own tasks hold it: only the release of the last MeshNode closes it.
  EXPECT_FALSE(node->is_closed());
  EXPECT_TRUE(node->udp_socket(false));
  // The test's own node handle and the second listener are still held here, so neither may keep
  // the node open.
  mesh.reset();
  EXPECT_TRUE(node->is_closed());
  EXPECT_FALSE(node->udp_socket(false));
  EXPECT_FALSE(node->udp_socket(true));
  EXPECT_FALSE(node->lock_overlay()->listener);
}

}  // namespace
}  // namespace brimlock_ffi::native
