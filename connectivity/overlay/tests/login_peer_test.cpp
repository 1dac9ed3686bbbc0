// The auth-key login through the real bindings, against the overlay control
// client's test coordination server: the node state the engine gives is the
// registration the node keeps, and the key is kept nowhere.
#include <gtest/gtest.h>

#include "bindings_testing/await.hpp"
#include "connectivity/overlay/MeshNetwork.hpp"
#include "platform/keychain/MemoryKeychain.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "session/PairedDevices.hpp"
#include "support/control_server.hpp"

namespace brimlock::connectivity {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using brimlock_net::tailnet::testing::ControlServer;
using Record = session::PairedDevices::NativeRecord;

// Runs one login from the typed key to the stored registration, then looks at both ends: what the
// server received and what the keychain holds.
TEST(MeshLoginPeer, AnAuthKeyLoginStoresTheRegistration) {
  brimlock_net::tailnet::testing::trust_test_ca();
  ControlServer server(json::object{
      {"tls", true},
      {"register", json::array{json::object{{"status", 200}, {"json", json::object{{"MachineAuthorized", true}}}}}}});
  ASSERT_TRUE(server.started());

  platform::VirtualRuntime rt;
  brimlock::testing::Actor general;
  // One function posts to a separate actor, the other to the virtual runtime's main queue.
  BrimlockEngine::installAsyncExecutor({[&](std::function<void()> w) { general.post(std::move(w)); },
                                        [&](std::function<void()> w) { rt.main().post(std::move(w)); }});
  auto memory = std::make_shared<platform::keychain::MemoryKeychain>();
  session::HostKeychain keychain(memory);
  MeshNetwork node(MeshNetwork::Environment{.runtime = rt, .keychain = keychain});
  node.incoming = [](std::shared_ptr<NativeLink>) {};
  // The slash is added so that customControl() has one to remove.
  node.controlURL = server.url(true) + "/";
  // No phones are paired, so there are no pins and neither listener opens.
  node.configure(true, std::vector<std::uint8_t>(32, 1), {});
  // The blanks around the key must be gone in the request checked below.
  node.login(" tskey-auth-peer \n");
  // registered turns true before the node is up, and working turns false when runNode() has its
  // answer, so the two together wait for the resume as well.
  ASSERT_TRUE(rt.runUntil([&] { return *node.registered && !*node.working; }, 40s)) << node.status();

  auto stored = session::PairedDevices::record<std::string>(Record::registration, keychain);
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find("\"hostname\":"), std::string::npos) << **stored;
  const auto posts = server.records("h2", "/machine/register");
  // Exactly one registration request: resuming the node must not register again.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].at("body").as_string()).at("Auth").at("AuthKey").as_string(), "tskey-auth-peer");
  // Both records must exist, so a missing one cannot pass as one without the key.
  for (auto record : {Record::machine, Record::registration}) {
    auto data = memory->data(session::PairedDevices::query(session::PairedDevices::account(record)));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()).find("tskey"), std::string::npos);
  }
  // Ends the polling task while the runtime, keychain and server still exist; the idle run then
  // lets the remaining work finish.
  node.stop();
  rt.runUntilIdle();
}

}  // namespace
}  // namespace brimlock::connectivity
