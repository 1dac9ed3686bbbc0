// The overlay route end to end: two nodes logged in through the test
// coordination server, relaying through the test relay, their lanes in the
// two namespaces of a NetnsPair. Node A serves, node B dials A's overlay
// address into a media session that carries A's video and audio and B's
// motion messages: straight between the namespaces, over DERP when nftables
// drops UDP between them, and not at all with a wrong pin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <format>
#include <set>

#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/tls/identity.hpp"
#include "support/mesh_testbed.hpp"

namespace brimlock_ffi::native {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::NetnsPair;
namespace tailnet = brimlock_net::tailnet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRelayed = 4;

Bytes motion() {
  const std::string id = "00000000-0000-0000-0000-000000000000";
  const std::string s = R"({"session":")" + id + R"(","region":")" + id + R"(","action":{"move":{"x":1}}})";
  return Bytes(s.begin(), s.end());
}
Bytes video(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  b[0] = 1;  // a key frame
  return b;
}

// One pair of namespaces, the servers and two logged-in nodes. UDP into B's
// namespace is dropped from the start when `drop_udp`.
struct Meshes {
  NetnsPair pair{"mesh"};
  tailnet::testing::MeshTestbed bed;
  brimlock::testing::LiveRuntime live;
  std::optional<abi::Ref<MeshNode>> a, b;
  abi::Ref<MediaIdentity> id_a = abi::Ref<MediaIdentity>::make(brimlock_net::tls::Identity::generate().value());
  abi::Ref<MediaIdentity> id_b = abi::Ref<MediaIdentity>::make(brimlock_net::tls::Identity::generate().value());

  void start(bool drop_udp) {
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(bed.started());
    if (drop_udp) {
      // Both ways: a node that still hears its peer straight would keep
      // sending straight.
      for (const auto& ns : {pair.name_a(), pair.name_b()}) {
        const auto nft = [&](const std::string& rule) {
          return std::system(std::format("ip netns exec {} nft '{}'", ns, rule).c_str());
        };
        ASSERT_EQ(nft("add table inet meshdrop"), 0);
        ASSERT_EQ(nft("add chain inet meshdrop in { type filter hook input priority 0; policy accept; }"), 0);
        ASSERT_EQ(nft("add rule inet meshdrop in meta l4proto udp drop"), 0);
      }
    }
    auto node_a = bed.node(live, "studio", tailnet::testing::inside_a(pair));
    auto node_b = bed.node(live, "phone", tailnet::testing::inside_b(pair));
    ASSERT_TRUE(node_a && node_b);
    a = abi::Ref<MeshNode>::make(node_a);
    b = abi::Ref<MeshNode>::make(node_b);
    ASSERT_TRUE(bed.await_meeting(*node_a, *node_b));
  }
  tailnet::DataPlaneNode& node_a() { return *(*a)->node(); }
  tailnet::DataPlaneNode& node_b() { return *(*b)->node(); }

  // A serves `serve_pins`; B dials A's overlay address expecting `pin`. The
  // host's and the phone's sockets, or nothing.
  std::optional<std::pair<SocketRef, SocketRef>> connect(std::vector<std::string> serve_pins, std::string pin) {
    auto listener = (*a)->serve(id_a, std::move(serve_pins));
    if (!listener) return std::nullopt;
    // Shared with the accepting task, which may outlive a failed step.
    auto accepted = std::make_shared<std::optional<std::optional<SocketRef>>>();
    auto accepting = brimlock_net::async::spawn(live.runtime(),
                                                [](abi::Ref<MeshListener> l, auto out) -> boost::asio::awaitable<void> {
                                                  *out = co_await l->accept();
                                                }(*listener, accepted));
    const std::string address = (*a)->status().ip;
    auto dialed = live.run((*b)->dial(id_b, std::move(pin), address), 25s);
    if (dialed) tailnet::testing::eventually([&] { return accepting.finished(); }, 5s);
    (*listener)->close();
    tailnet::testing::eventually([&] { return accepting.finished(); }, 5s);
    if (!dialed || !accepting.finished() || !*accepted || !**accepted) return std::nullopt;
    return std::pair{***accepted, *dialed};
  }
};

// A's video and audio reach B, B's motion reaches A, all intact.
void carries(brimlock::testing::LiveRuntime& live, SocketRef& host, SocketRef& phone) {
  const Bytes frame = video(60'000), sound(320, 9), move = motion();
  ASSERT_TRUE(host->send(frame, 2));
  ASSERT_TRUE(host->send(sound, 4));
  ASSERT_TRUE(phone->send(move, 3));
  std::set<std::uint8_t> kinds;
  for (int i = 0; i < 2; ++i) {
    auto got = live.run(phone->session().receive(false), 10s);
    ASSERT_TRUE(got) << "frame " << i;
    kinds.insert(got->kind);
    if (got->kind == 2) {
      ASSERT_EQ(got->bytes.size(), frame.size());
      // Bytes 1..4 carry the session's frame counter.
      EXPECT_TRUE(std::equal(frame.begin() + 5, frame.end(), got->bytes.begin() + 5));
    } else {
      EXPECT_EQ(got->bytes, sound);
    }
  }
  EXPECT_EQ(kinds, (std::set<std::uint8_t>{2, 4}));
  auto got = live.run(host->session().receive(false), 10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, 3);
  EXPECT_EQ(got->bytes, move);
}

TEST(MeshNetns, ADialOverTheOverlayGoesStraightOnceProbed) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  Meshes m;
  m.start(false);
  if (::testing::Test::HasFatalFailure()) return;
  auto sockets = m.connect({m.id_b->pin()}, m.id_a->pin());
  ASSERT_TRUE(sockets);
  auto& [host, phone] = *sockets;
  EXPECT_EQ(host->remote_pin(), m.id_b->pin());
  EXPECT_EQ(phone->remote_pin(), m.id_a->pin());
  carries(m.live, host, phone);
  // The dial's probes find the straight path; the session's way follows it
  // and the relay carries none of what comes next.
  ASSERT_TRUE(tailnet::testing::eventually([&] { return phone->path_code() != kRelayed; }, 15s));
  const auto relayed = m.bed.relayed_from(m.node_a()) + m.bed.relayed_from(m.node_b());
  carries(m.live, host, phone);
  EXPECT_EQ(m.bed.relayed_from(m.node_a()) + m.bed.relayed_from(m.node_b()), relayed);
}

TEST(MeshNetns, WithUdpDroppedTheSessionRunsOverDerp) {
  if (!NetnsPair::available() || std::system("command -v nft >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root, ip netns and nft";
  Meshes m;
  m.start(true);
  if (::testing::Test::HasFatalFailure()) return;
  auto sockets = m.connect({m.id_b->pin()}, m.id_a->pin());
  ASSERT_TRUE(sockets);
  auto& [host, phone] = *sockets;
  const auto before = m.bed.relayed_from(m.node_a());
  carries(m.live, host, phone);
  EXPECT_GT(m.bed.relayed_from(m.node_a()), before) << "A's media went through the relay";
  EXPECT_EQ(phone->path_code(), kRelayed);
  EXPECT_EQ(host->path_code(), kRelayed);
}

TEST(MeshNetns, AWrongPinGivesNothing) {
  if (!NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  Meshes m;
  m.start(false);
  if (::testing::Test::HasFatalFailure()) return;
  const auto stranger = brimlock_net::tls::Identity::generate().value().pin;
  const struct {
    const char* what;
    std::vector<std::string> served;
    std::string expected;
  } rows[] = {
      {"B expects another host", {m.id_b->pin()}, stranger},
      {"A serves another phone", {stranger}, m.id_a->pin()},
  };
  for (const auto& row : rows) EXPECT_FALSE(m.connect(row.served, row.expected)) << row.what;
  // The right pins still meet afterwards.
  EXPECT_TRUE(m.connect({m.id_b->pin()}, m.id_a->pin()));
}

}  // namespace
}  // namespace brimlock_ffi::native
