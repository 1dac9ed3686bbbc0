// DesktopPeer on GStreamer's webrtcbin against an aiortc phone (root, two
// namespaces of the shared NetnsPair; aiortc's ICE leaves out 127.0.0.1).
// The host runs in namespace a, the phone (aiortc_phone.py) in namespace b.
// Virtual time is moved along with the real time the network needs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "connectivity/links/DesktopPeer.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/webrtc/GstWebRtc.hpp"
#include "testing/NetnsPair.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using brimlock::connectivity::DesktopPeer;
using brimlock::protocol::DesktopAction;
using brimlock::protocol::DesktopMessage;
using brimlock::protocol::Route;
using brimlock::protocol::Uuid;
using brimlock::protocol::VideoQuality;
using nlohmann::json;
namespace rtc = platform::webrtc;

// The phone: aiortc_phone.py with its stdin and stdout as pipes.
class Phone {
 public:
  // Call on a thread inside the phone's namespace: the process stays there.
  static std::shared_ptr<Phone> spawn() {
    const std::string script =
        std::string(std::getenv("BRIMLOCK_SOURCE_DIR")) + "/connectivity/links/tests/aiortc_phone.py";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    auto phone = std::make_shared<Phone>();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
    const int failed = posix_spawnp(&phone->pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    phone->write_ = in[1];
    phone->read_ = out[0];
    if (failed) return nullptr;
    return phone;
  }
  ~Phone() {
    close(write_);
    close(read_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const json& command) {
    const auto line = command.dump() + "\n";
    [[maybe_unused]] auto n = ::write(write_, line.data(), line.size());
  }
  // Reads what the phone said within `wait` into `heard`.
  void poll(std::chrono::milliseconds wait) {
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[65536];
    const auto n = ::read(read_, buffer, sizeof buffer);
    if (n <= 0) return;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      heard.push_back(json::parse(pending_.substr(0, end), nullptr, false));
      pending_.erase(0, end + 1);
    }
  }
  // The first report holding `key` (and `value` under it, when given) not taken yet.
  std::optional<json> take(const std::string& key, std::optional<std::string> value = std::nullopt) {
    for (auto it = heard.begin(); it != heard.end(); ++it)
      if (it->is_object() && it->contains(key) && (!value || (*it)[key] == *value)) {
        auto found = *it;
        heard.erase(it);
        return found;
      }
    return std::nullopt;
  }

  std::vector<json> heard;

 private:
  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  std::string pending_;
};

// The component as the test built it, keeping the connections it made.
class RecordingWebRtc final : public rtc::WebRtc {
 public:
  class Factory final : public rtc::PeerConnectionFactory {
   public:
    explicit Factory(std::shared_ptr<rtc::PeerConnectionFactory> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<rtc::VideoSource> videoSource(bool s) override { return inner_->videoSource(s); }
    std::shared_ptr<rtc::VideoTrack> videoTrack(const std::shared_ptr<rtc::VideoSource>& s,
                                                const std::string& id) override {
      return inner_->videoTrack(s, id);
    }
    std::shared_ptr<rtc::PeerConnection> peerConnection(const rtc::Configuration& c, const rtc::MediaConstraints& m,
                                                        std::weak_ptr<rtc::PeerConnectionDelegate> d) override {
      auto made = inner_->peerConnection(c, m, std::move(d));
      connections.push_back(made);
      return made;
    }
    std::vector<std::shared_ptr<rtc::PeerConnection>> connections;

   private:
    std::shared_ptr<rtc::PeerConnectionFactory> inner_;
  };

  void initializeSsl() override { inner.initializeSsl(); }
  std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return inner.supportedCodecs(); }
  std::shared_ptr<rtc::PeerConnectionFactory> makeFactory(std::optional<rtc::VideoCodecInfo> p) override {
    factory = std::make_shared<Factory>(inner.makeFactory(std::move(p)));
    return factory;
  }
  rtc::GstWebRtc inner;
  std::shared_ptr<Factory> factory;
};

struct Colour {
  std::uint8_t y, cb, cr;
};

class Session {
 public:
  Session(brimlock::testing::NetnsPair& pair, std::shared_ptr<Phone> phone) : pair_(pair), phone_(std::move(phone)) {}

  // Moves virtual and real time on until `done` holds; publishes the current colour on the way.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      rt.runPending();
      phone_->poll(10ms);
      rt.advance(10ms);
      if (peer && colour && ++ticks_ % 3 == 0)
        peer->publish(std::make_shared<const platform::capture::PixelBuffer>(
                          platform::capture::PixelBuffer::filled(160, 96, colour->y, colour->cb, colour->cr)),
                      rt.now().sinceOrigin.count());
    }
    return true;
  }
  template <class T>
  std::optional<T> run(QCoro::Task<T> task, std::chrono::seconds limit = 20s) {
    std::optional<T> result;
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    platform::Task::start(
        [&result, shared](platform::CancelToken) -> QCoro::Task<void> { result.emplace(co_await std::move(*shared)); },
        rt);
    pump([&] { return result.has_value(); }, limit);
    return result;
  }
  std::optional<json> wait(const std::string& key, std::optional<std::string> value = std::nullopt,
                           std::chrono::seconds limit = 20s) {
    std::optional<json> found;
    pump([&] { return (found = phone_->take(key, value)).has_value(); }, limit);
    return found;
  }

  void play();

  platform::VirtualRuntime rt;
  RecordingWebRtc webrtc;
  std::shared_ptr<DesktopPeer> peer;
  std::optional<Colour> colour;
  std::vector<std::pair<DesktopMessage, bool>> delivered;
  int ends = 0;

 private:
  brimlock::testing::NetnsPair& pair_;
  std::shared_ptr<Phone> phone_;
  int ticks_ = 0;
};

DesktopMessage message(DesktopAction action) {
  return DesktopMessage(*Uuid::parse("11111111-2222-3333-4444-555555555555"),
                        *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), std::move(action));
}

template <class T>
std::string why(const std::optional<DesktopPeer::Result<T>>& r) {
  if (!r) return "no result in time";
  if (*r) return "";
  if (const auto* e = std::get_if<platform::webrtc::Error>(&r->error())) return e->text;
  return "link error " + std::to_string(static_cast<int>(std::get<brimlock::connectivity::LinkError>(r->error())));
}

void expectColour(const json& frame, Colour c, const std::string& what) {
  EXPECT_NEAR(frame["y"].get<int>(), c.y, 8) << what << frame.dump();
  EXPECT_NEAR(frame["u"].get<int>(), c.cb, 8) << what << frame.dump();
  EXPECT_NEAR(frame["v"].get<int>(), c.cr, 8) << what << frame.dump();
}

void Session::play() {
  auto made =
      DesktopPeer::make(Route::local, VideoQuality::smooth, [this] { ++ends; },
                        {.webrtc = webrtc, .runtime = rt, .tailAddresses = [] { return std::set<std::string>{}; }});
  ASSERT_TRUE(made);
  peer = *made;
  peer->onMessage = [this](const DesktopMessage& m, bool motion) { delivered.emplace_back(m, motion); };

  // aiortc offers; our answer connects.
  auto offer = wait("offer");
  ASSERT_TRUE(offer) << "the phone's offer";
  const auto region = *Uuid::parse("0a0b0c0d-0000-4000-8000-00000000000a");
  auto answer = run(peer->answer((*offer)["offer"], region));
  ASSERT_TRUE(answer && *answer) << "our answer: " << why(answer);
  EXPECT_NE((*answer)->find("a=candidate:"), std::string::npos);
  phone_->send({{"answer", **answer}});
  ASSERT_TRUE(pump([&] { return peer->isConnected() && peer->controlReady(); })) << "connected, control open";
  ASSERT_TRUE(wait("open", "control"));

  // The sender's limits as the encoder holds them.
  auto pc = webrtc.factory->connections.at(0);
  ASSERT_FALSE(pc->transceivers().empty());
  const auto parameters = pc->transceivers().front()->sender()->parameters();
  EXPECT_EQ(parameters.degradationPreference, rtc::Degradation::maintainResolution);
  ASSERT_FALSE(parameters.encodings.empty());
  EXPECT_EQ(parameters.encodings[0].maxBitrateBps, 2500000);
  EXPECT_EQ(parameters.encodings[0].maxFramerate, 30);

  // Pictures: the stream and track ids, and the colour.
  const Colour red{81, 90, 240};
  colour = red;
  auto frame = wait("frame");
  ASSERT_TRUE(frame) << "a decoded frame";
  EXPECT_EQ((*frame)["stream"], "desktop-" + region.string());
  EXPECT_EQ((*frame)["track"], "desktop");
  EXPECT_EQ((*frame)["width"], 160);
  expectColour(*frame, red, "first track: ");

  // Messages both ways; a move on "control" is not delivered.
  const auto click = message(DesktopAction::Click{});
  const auto move = message(DesktopAction::Move{.gesture = {}, .sequence = 4, .point = {0.25, 0.75}});
  EXPECT_TRUE(peer->send(click));
  EXPECT_TRUE(peer->send(move));
  auto onControl = wait("message", "control");
  auto onMoves = wait("message", "moves");
  ASSERT_TRUE(onControl && onMoves);
  EXPECT_EQ((*onControl)["data"], *click.encoded());
  EXPECT_EQ((*onMoves)["data"], *move.encoded());
  phone_->send({{"send", "control"}, {"data", *move.encoded()}});
  phone_->send({{"send", "moves"}, {"data", *move.encoded()}});
  phone_->send({{"send", "control"}, {"data", *click.encoded()}});
  ASSERT_TRUE(pump([&] { return delivered.size() >= 2; }));
  pump([] { return false; }, 1s);
  ASSERT_EQ(delivered.size(), 2u);
  // The two channels are not ordered with each other.
  auto count = [&](const DesktopMessage& m, bool motion) {
    return std::ranges::count_if(
        delivered, [&](const auto& d) { return *d.first.encoded() == *m.encoded() && d.second == motion; });
  };
  EXPECT_EQ(count(move, true), 1) << "the move, on the motion lane";
  EXPECT_EQ(count(click, false), 1) << "the click; not the move of \"control\"";

  // A renegotiation is answered.
  phone_->send({{"renegotiate", true}});
  auto again = wait("offer");
  ASSERT_TRUE(again);
  auto reanswer = run(peer->restartAnswer((*again)["offer"]));
  ASSERT_TRUE(reanswer && *reanswer) << why(reanswer);
  phone_->send({{"answer", **reanswer}});

  // A region change: a new track the phone takes, with the new pictures.
  const auto next = *Uuid::parse("0a0b0c0d-0000-4000-8000-00000000000b");
  auto trackOffer = run(peer->replaceTrack(next));
  ASSERT_TRUE(trackOffer && *trackOffer) << "the track offer: " << why(trackOffer);
  phone_->send({{"offer", **trackOffer}});
  auto trackAnswer = wait("answer");
  ASSERT_TRUE(trackAnswer);
  auto accepted = run(peer->accept((*trackAnswer)["answer"]));
  ASSERT_TRUE(accepted && *accepted) << why(accepted);
  const Colour green{145, 54, 34};
  colour = green;
  std::optional<json> second;
  pump([&] {
    while (auto f = phone_->take("frame"))
      if ((*f)["track"] == next.string()) second = f;
    return second.has_value();
  });
  ASSERT_TRUE(second) << "a frame of the new track";
  EXPECT_EQ((*second)["stream"], "desktop-" + next.string());
  // The first frames of a new track may still show the encoder's start; a later one must be green.
  std::optional<json> settled = second;
  pump(
      [&] {
        if (std::abs((*settled)["y"].get<int>() - green.y) <= 8) return true;
        while (auto f = phone_->take("frame"))
          if ((*f)["track"] == next.string()) settled = f;
        return false;
      },
      10s);
  expectColour(*settled, green, "new track: ");

  // The selected pair: host candidates on the 10.x link, bytes received, no video received.
  auto path = run(peer->selectedPath());
  ASSERT_TRUE(path && *path) << "a selected pair";
  EXPECT_EQ((*path)->localAddress, pair_.local_a);
  EXPECT_EQ((*path)->remoteAddress, pair_.local_b);
  EXPECT_EQ((*path)->localType, "host");
  EXPECT_GT((*path)->receivedBytes, 0);
  EXPECT_EQ((*path)->received, 0);
  auto confirmed = run(peer->confirmPath(Route::local));
  EXPECT_TRUE(confirmed && *confirmed);

  // Closing the phone ends the peer.
  colour.reset();
  phone_->send({{"close", true}});
  EXPECT_TRUE(pump([&] { return ends > 0; }, 60s)) << "onEnd after the phone closed";
  peer->close();
  EXPECT_FALSE(peer->isConnected());
}

TEST(DesktopPeerAiortc, PhoneConnectsTalksAndSeesPicturesAcrossARegionChange) {
  if (!brimlock::testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
  if (!rtc::GstWebRtc::available()) GTEST_SKIP() << "needs GStreamer's webrtcbin and openh264enc";
  brimlock::testing::NetnsPair pair("aiortc");
  ASSERT_TRUE(pair.ok());
  // Only the 10.x link: the overlay addresses go, so the pair is the link's.
  auto drop = [](const std::string& address) {
    return std::system(
               ("ip addr del " + address + "/24 dev $(ip -o -4 addr show to " + address + " | awk '{print $2}')")
                   .c_str()) == 0;
  };
  ASSERT_TRUE(pair.in_a([&] { return drop(pair.overlay_a); }));
  ASSERT_TRUE(pair.in_b([&] { return drop(pair.overlay_b); }));
  auto phone = pair.in_b([] { return Phone::spawn(); });
  ASSERT_TRUE(phone);
  pair.in_a([&] {
    Session session(pair, phone);
    session.play();
    session.peer.reset();
    return true;
  });
}

}  // namespace
