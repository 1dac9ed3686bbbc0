// The dialing side of links_two_peers_netns_tests: one DesktopPeer in the
// dialing role on webrtcbin, run by the test in the second namespace (the
// engine keeps one runtime a process, so each peer's control pipe needs a
// process of its own). Not installed.
//
//   desktop_peer_dialer local|overlay SESSION [TAIL-ADDRESS]   (this side's overlay interface)
//
// It speaks JSON lines. At start it prints its offer and its pipe proposal,
// {"offer", "upgrade"} (the upgrade as the session description writes it).
// Commands on standard input:
//   {"answer", "upgrade", "addresses"}  accept the host's answer, then dial its pipe
//   {"send": message JSON}               DesktopPeer::send, answered {"sent": Bool}
//   {"closePipe": true}                  close this side's pipe
//   {"status": true}                     answered {"status": {"ends", "path"}}
//   {"quit": true}                       close the peer and exit (also at the end of input)
// Reports: {"accepted": Bool}, {"connected": true} once ICE is up and
// "control" open, {"path": text} whenever the control path changes,
// {"message": JSON, "motion": Bool} for each delivered message, {"tap":
// channel, "sent": Bool, "marker": phase or ""} for every data-channel buffer,
// and {"end": count} for each end callback.
//
// Virtual time moves 2 ms for every 5 ms of real waiting at most, so the
// carrier's 8 s deadline stays far off on a loaded machine.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "protocol/Json.hpp"
#include "tapped_webrtc.hpp"

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::ControlCarrier;
using brimlock::connectivity::DesktopPeer;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::session::ControlUpgrade;
using nlohmann::json;

void say(const json& line) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  std::cout << line.dump() << std::endl;
}

std::string failure(const DesktopPeer::Failure& f) {
  if (const auto* e = std::get_if<platform::webrtc::Error>(&f)) return e->text;
  return "link error " + std::to_string(static_cast<int>(std::get<brimlock::connectivity::LinkError>(f)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s local|overlay SESSION [TAIL-ADDRESS]\n", argv[0]);
    return 2;
  }
  const Route route = std::string(argv[1]) == "overlay" ? Route::tailscale : Route::local;
  const auto session = Uuid::parse(argv[2]);
  if (!session) return 2;
  std::set<std::string> tail;
  if (argc > 3) tail.insert(argv[3]);

  platform::VirtualRuntime rt;
  brimlock::testing::Actor general;
  BrimlockEngine::installAsyncExecutor({[&](std::function<void()> w) { general.post(std::move(w)); },
                                        [&](std::function<void()> w) { rt.main().post(std::move(w)); }});
  brimlock::connectivity::testing::TappedWebRtc webrtc;
  std::shared_ptr<ControlCarrier::Pipe> pipe;  // this side's, to close it on request
  int ends = 0;
  bool quit = false;

  auto made = DesktopPeer::make(route, brimlock::protocol::VideoQuality::smooth,
                                [&] {
                                  ++ends;
                                  say({{"end", ends}});
                                },
                                {.webrtc = webrtc,
                                 .runtime = rt,
                                 .tailAddresses = [tail] { return tail; },
                                 .createControlPipe = [&] { return pipe = ControlCarrier::enginePipe(); }});
  if (!made) return 1;
  auto peer = *made;
  peer->onMessage = [](const DesktopMessage& m, bool motion) { say({{"message", *m.encoded()}, {"motion", motion}}); };

  // Commands arrive on a thread of their own and run on the main actor.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto command = json::parse(line, nullptr, false);
      rt.main().post([&, command] {
        if (command.contains("answer")) {
          platform::Task::start(
              [&, command](platform::CancelToken) -> QCoro::Task<void> {
                auto accepted = co_await peer->accept(command["answer"].get<std::string>());
                if (!accepted) {
                  say({{"accepted", false}, {"why", failure(accepted.error())}});
                  co_return;
                }
                const auto upgrade =
                    brimlock::protocol::json::decode<ControlUpgrade>(command["upgrade"].get<std::string>());
                peer->connectControl(upgrade ? std::optional(*upgrade) : std::nullopt,
                                     command["addresses"].get<std::vector<std::string>>());
                say({{"accepted", true}});
              },
              rt);
        } else if (command.contains("send")) {
          const auto message = DesktopMessage::decode(command["send"].get<std::string>());
          say({{"sent", message && peer->send(*message)}});
        } else if (command.contains("closePipe")) {
          if (pipe) pipe->close();
        } else if (command.contains("status")) {
          say({{"status", {{"ends", ends}, {"path", peer->controlPath()}}}});
        } else if (command.contains("quit")) {
          quit = true;
        }
      });
    }
    rt.main().post([&] { quit = true; });
  });

  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        const auto upgrade = peer->proposeControl(*session);
        auto offer = co_await peer->offer();
        if (!offer || !upgrade) {
          say({{"offer", nullptr}, {"why", offer ? "no pipe" : failure(offer.error())}});
          co_return;
        }
        say({{"offer", *offer}, {"upgrade", *brimlock::protocol::json::encode(*upgrade)}});
      },
      rt);

  bool connected = false;
  std::string path;
  std::size_t tapped = 0;
  while (!quit) {
    rt.runUntil([&] { return quit; }, 5ms);
    rt.advance(2ms);
    if (!connected && peer->isConnected() && peer->controlReady()) {
      connected = true;
      say({{"connected", true}});
    }
    if (auto now = peer->controlPath(); now != path) {
      path = now;
      say({{"path", path}});
    }
    const auto seen = webrtc.seen();
    for (; tapped < seen.size(); ++tapped)
      say({{"tap", seen[tapped].channel}, {"sent", seen[tapped].sent}, {"marker", seen[tapped].marker().value_or("")}});
  }

  peer->close();
  peer.reset();
  rt.runPending();
  // The reader may still wait on standard input: the test closes it or ends us.
  reader.detach();
  std::fflush(stdout);
  _exit(0);
}
