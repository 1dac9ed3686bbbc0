#pragma once
// A started host on the virtual Mac (its wall clock moves with virtual
// time), phones with their own signing identities, and the three
// roads an offer comes by: real signal channels over the in-memory network,
// a scripted overlay link and the iCloud mailbox's stand-in.

#include <memory>
#include <optional>
#include <string>

#include "HostWorld.hpp"
#include "LinkRig.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host::testing {

using connectivity::SignalChannel;
using protocol::Route;
using session::Description;
using session::Envelope;

inline protocol::Date recordDate(Date date) {
  return protocol::Date::fromUnix(std::chrono::duration<double>(date.time_since_epoch()).count());
}

inline constexpr std::string_view fingerprintSdp = "v=0\r\na=fingerprint:sha-256 AB:CD\r\n";

struct OfferShape {
  std::optional<Route> route = Route::local;
  std::optional<bool> control = true;
  bool native = false;
  bool ice = false;
  std::string pin = std::string(64, 'a');
  std::optional<bool> takeOver{};
  std::optional<protocol::Uuid> resumes{};
  std::optional<protocol::Uuid> follows{};
  std::optional<protocol::VideoLimits> limits{};
  std::optional<std::vector<std::string>> features = std::vector<std::string>{"pairingOnly"};
  std::string name = "Anna 的 iPhone";
  std::optional<Bytes> secret{};  // the invitation proof's secret
  double skew = 0;                // seconds added to the issue time
  std::optional<protocol::Uuid> request{};
  std::optional<bool> launcher{};
  std::optional<bool> hostGlide{};
  // Sessions: any further fields of the offer (region, stage, viewport, ...).
  std::function<void(Description::Init&)> more{};
};

struct AdmissionWorld {
  HostWorld w;
  platform::sim::SimNetwork net;
  std::shared_ptr<platform::network::Listener> listener = *net.listen(4100);
  std::shared_ptr<platform::network::Connection> accepted;
  // The phone's identity lives in its own keychain (its paired-host check reads it there).
  session::HostKeychain phoneKeychain{std::make_shared<platform::keychain::MemoryKeychain>()};
  session::DeviceIdentity phone = *session::DeviceIdentity::load(phoneKeychain);
  session::DeviceIdentity otherPhone{session::SigningKey::generate()};
  HostModel* model = nullptr;

  // `before` runs before the model is made (defaults, keychain).
  explicit AdmissionWorld(std::function<void(AdmissionWorld&)> before = {}, bool start = true) {
    listener->setNewConnectionHandler([this](std::shared_ptr<platform::network::Connection> c) { accepted = c; });
    listener->start();
    // A started session mirrors a display: without the phone's stage fields
    // the stage path would end it at once.
    w.defaults.set("fitControlWindows", platform::defaults::Value(false));
    if (before) before(*this);
    model = start ? &w.started() : &w.make();
  }
  // Every channel is closed before the runtime goes, so no read is left
  // waiting on a queue that would post to it afterwards.
  ~AdmissionWorld() {
    w.model.reset();
    for (auto& channel : channels) channel->close();
    w.rt.runUntil([this] { return waitingReads == 0; }, std::chrono::milliseconds(5000));
    channels.clear();
    w.rt.runUntilIdle();
  }
  std::vector<std::shared_ptr<SignalChannel>> channels;
  // What the phone of the latest delivery was answered, also later.
  std::shared_ptr<std::optional<Envelope>> lastAnswer;
  int waitingReads = 0;  // phone-side reads still running

  HostModel& m() { return *model; }
  void settle() { w.settle(); }
  Date now() { return w.platform.wallClock(); }
  const Bytes& macKey() { return m().identity->publicKey(); }
  static std::string keyOf(const session::DeviceIdentity& who) {
    return session::PairedDevices::keyText(who.publicKey());
  }
  void trust(const session::DeviceIdentity& who, std::optional<session::DeviceGrant> grant = std::nullopt,
             std::string name = "Anna") {
    auto phones = m().trusted.get();
    phones[keyOf(who)] = std::move(name);
    m().trusted = phones;
    if (grant) m().setGrant(*grant, keyOf(who));
  }

  Envelope offer(const session::DeviceIdentity& from, const OfferShape& shape) {
    Description::Init init{.kind = Description::Kind::offer,
                           .request = shape.request.value_or(protocol::Uuid::random()),
                           .recipient = macKey(),
                           .sender = from.publicKey(),
                           .name = shape.name,
                           .sdp = shape.native ? std::string() : std::string(fingerprintSdp),
                           .route = shape.route,
                           .control = shape.control,
                           .resumes = shape.resumes,
                           .takeOver = shape.takeOver,
                           .limits = shape.limits,
                           .features = shape.features,
                           .follows = shape.follows};
    init.launcher = shape.launcher;
    init.hostGlide = shape.hostGlide;
    if (shape.more) shape.more(init);
    if (shape.native) {
      init.region = protocol::Uuid::random();
      init.media = session::NativeMedia{
          .pin = shape.pin, .ice = shape.ice ? std::optional(Bytes{'{', '}'}) : std::nullopt, .tailIP = {}};
    }
    auto issued = recordDate(now());
    issued.sinceReferenceDate += shape.skew;
    return *from.sign(Description(std::move(init), issued), shape.secret);
  }
  static protocol::Uuid requestOf(const Envelope& envelope) {
    return protocol::json::decode<Description>(
               std::string_view(reinterpret_cast<const char*>(envelope.body.data()), envelope.body.size()))
        ->request;
  }

  // A dialed channel and the host's end of it, unstarted.
  std::pair<std::shared_ptr<SignalChannel>, std::shared_ptr<SignalChannel>> channelPair() {
    auto dialed = *SignalChannel::toLocalHost("127.0.0.1", 4100, net);
    dialed->start(std::nullopt);
    accepted = nullptr;
    EXPECT_TRUE(w.rt.runUntil([&] { return accepted != nullptr; }));
    auto host = std::make_shared<SignalChannel>(accepted, w.rt);
    channels.push_back(dialed);
    channels.push_back(host);
    return {dialed, host};
  }

  // What a phone sees of an answer: its marker, verified as the phone would.
  std::string seen(const session::DeviceIdentity& by, const Envelope& answer, const protocol::Uuid& request) {
    auto description = by.verify(answer, Description::Kind::answer, macKey(), request, recordDate(now()));
    if (!description) return "unverifiable answer";
    if (description->refused) return "refused: " + *description->refused;
    if (description->busy) return "busy: " + *description->busy;
    if (description->pairedOnly == true) return "paired only";
    return "answer";
  }

  static std::string failureText(const AdmissionFailure& failure) {
    if (auto link = linkError(failure)) {
      switch (*link) {
        case connectivity::LinkError::closed: return "closed";
        case connectivity::LinkError::noRoute: return "noRoute";
        case connectivity::LinkError::timeout: return "timeout";
        default: return "link error";
      }
    }
    if (auto kind = identityErrorKind(failure)) {
      switch (*kind) {
        case session::IdentityError::Kind::rejected: return "rejected";
        case session::IdentityError::Kind::clockSkew: return "clockSkew";
        case session::IdentityError::Kind::storage: return "storage";
      }
    }
    return "other: " + describe(failure);
  }

  // One offer on one road, admitted directly; the outcome as one text:
  // the thrown error, what the phone was answered, or how the accepted
  // attempt goes on ("auto-start" or "ask").
  std::string deliver(Road road, const Envelope& envelope, const session::DeviceIdentity& by) {
    const auto request = requestOf(envelope);
    // A start of this offer: accepted (a new generation), then preparing or sharing.
    const auto generationBefore = m().generation;
    const auto started = [&] { return m().generation != generationBefore && (*m().preparing || *m().sharing); };
    auto result = std::make_shared<std::optional<Admitted<void>>>();
    auto answer = std::make_shared<std::optional<Envelope>>();
    lastAnswer = answer;
    auto phoneDone = std::make_shared<bool>(false);
    auto rig = std::make_shared<testing::LinkRig>();
    auto link = rig->link;
    std::shared_ptr<SignalChannel> host;
    if (road == Road::channel) {
      auto [dialed, hostEnd] = channelPair();
      host = hostEnd;
      host->start(std::nullopt);
      ++waitingReads;
      platform::Task::start(
          [this, dialed, answer, phoneDone](platform::CancelToken) -> QCoro::Task<void> {
            auto got = co_await dialed->receive();
            if (got) *answer = *got;
            *phoneDone = true;
            dialed->close();
            --waitingReads;
          },
          w.rt);
    }
    if (road == Road::cloud && !*m().cloudEnabled) m().cloudEnabled = true;
    platform::Task::start(
        [this, road, envelope, host, link, result](platform::CancelToken) -> QCoro::Task<void> {
          if (road == Road::channel)
            *result = co_await m().admitOffer(envelope, host);
          else if (road == Road::link)
            *result = co_await m().admitOffer(envelope, link);
          else
            *result = co_await m().admitOffer(connectivity::CloudOffer{"record-1", envelope});
          if (!**result && host) host->close();
        },
        w.rt);
    const auto acceptedNow = [&] { return m().pending && m().pending->request == request; };
    EXPECT_TRUE(w.rt.runUntil([&] {
      if (!result->has_value()) return false;
      if (road != Road::channel) return true;
      // Accepted: waiting for the user, or the session start has taken the offer.
      return *phoneDone || (**result && (acceptedNow() || started()));
    }));
    w.settle();
    if (!result->has_value()) return "no result";
    if (!**result) return failureText((*result)->error());
    if (road == Road::link && !rig->sent().empty()) *answer = rig->sent().back();
    if (road == Road::cloud) {
      auto& box = *w.neighbours.mailboxes.made.back();
      if (!box.responses.empty() && box.responses.back().answer) *answer = box.responses.back().answer;
    }
    // A session answer comes from a start that went ahead; others are admission's.
    if (*answer) {
      auto what = seen(by, **answer, request);
      if (what != "answer") return what;
      return "auto-start";
    }
    if (started()) return "auto-start";
    if (acceptedNow()) return "ask";
    return "nothing";
  }
};

}  // namespace brimlock::host::testing
