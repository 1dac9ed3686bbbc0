// Construction, the settings with their hooks, the subscriptions and the state
// computed from the fields.

#include <csignal>

#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "host/MacUpdates.hpp"
#include "host/RequestNotices.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {

using platform::defaults::Value;
using protocol::XText;

constexpr auto removedPhonesKept = std::chrono::seconds(7'776'000);  // 90 days

// A Boolean setting whose default is true: only a stored Boolean counts.
bool booleanOr(const platform::defaults::UserDefaults& defaults, std::string_view key, bool fallback) {
  // A missing key and a stored value that as<bool>() rejects both end in the fallback, so a
  // damaged entry behaves like a setting that was never written.
  if (auto value = defaults.object(key))
    if (auto b = value->as<bool>()) return *b;
  return fallback;
}

// A dictionary setting: empty unless every value has type T.
template <class T>
std::map<std::string, T> dictionaryOf(const platform::defaults::UserDefaults& defaults, std::string_view key) {
  std::map<std::string, T> result;
  auto value = defaults.object(key);
  if (!value) return result;
  auto dict = value->as<platform::defaults::Dictionary>();
  if (!dict) return result;
  for (const auto& [k, v] : *dict) {
    auto typed = v.as<T>();
    // One value of the wrong type discards the whole dictionary, not just its own entry: with nine
    // good entries and one bad one the caller gets an empty map.
    if (!typed) return {};
    result.emplace(k, *typed);
  }
  return result;
}

}  // namespace

// The order matters: the fields are loaded first, the hooks are installed after them, and
// subscribe() comes once codePairing_ exists, because it registers handlers on it. The mesh object
// is made here, but neither configureMesh() nor startCloud() is called from this constructor.
HostModel::HostModel(HostPlatform& platform, HostNeighbours& neighbours)
    : platform_(platform), neighbours_(neighbours) {
  auto& defaults = platform_.defaults;
  const auto now = platform_.wallClock();

  listenerID_ = Uuid::random();
  // A handshake may outlive the model: the check holds it weakly.
  codePairing_ = std::make_unique<CodePairing>(
      [self = weak()](protocol::SecretString password) -> QCoro::Task<bool> {
        auto* model = self.lock();
        if (!model) co_return false;
        co_return co_await model->verifyLoginPassword(std::move(password));
      },
      platform_.runtime);

  // No hook is installed yet, so loading a setting neither writes it back to the defaults nor sets
  // off its side effects. Each key must match the one its hook writes in installHooks(); some
  // differ from the field's name, as fitControlWindows does for usePhoneDisplay.
  nicknames.initialize(dictionaryOf<std::string>(defaults, "phoneNicknames"));
  displayID.initialize(neighbours_.displays.sharedDisplayID());
  usePhoneDisplay.initialize(booleanOr(defaults, "fitControlWindows", true));
  coverMac.initialize(booleanOr(defaults, "coverMacDuringStage", true));
  cloudStatus.initialize(CloudStatus::checking());
  mesh_ = neighbours_.makeMesh();
  tailEnabled.initialize(defaults.boolean("tailEnabled"));
  cloudEnabled.initialize(defaults.boolean("cloudEnabled"));
  // The comparison is strict: a phone removed exactly 90 days ago is already left out. The entries
  // kept here are sent along with the trusted keys when pollSteps() asks for offers.
  for (const auto& [key, when] : dictionaryOf<Date>(defaults, "removedPhones"))
    if (when > now - removedPhonesKept) removedPhones_.emplace(key, when);
  sameAccountPairing.initialize(booleanOr(defaults, "sameAccountPairing", true));
  keepAwake.initialize(defaults.boolean("keepAwake"));

  captureID = Uuid::random();
  // Peer callbacks compare the generation they were made with against this one. endSession()
  // replaces it, which cuts off whatever still arrives for the old session.
  generation = Uuid::random();
  auto& events = platform_.events;
  // The lambda holds platform_.events by reference, so the platform has to outlive the executor.
  executor_ = std::make_unique<DesktopExecutor>(
      events, [&events](const platform::events::Event& event) { events.postAtHIDTap(event); }, platform_.runtime);
  lastPulse = now;

  // Remote unlock checks the login password against the directory, off the main actor.
  directoryQueue_ = std::make_unique<platform::SerialQueue>("app.brimlock.unlock");
  unlockLimiter.now = platform_.wallClock;
  // Dereferences directoryQueue_, so the queue must be created before this line.
  unlockLimiter.verify = directoryCheck(platform_.directory, *directoryQueue_, platform_.runtime);

  // What an earlier run left saved (it ended during a session) goes back now.
  holds_ = std::make_unique<SessionHolds>(platform_.inputSources, platform_.dock, defaults, platform_.runtime);
  holds_->restore();

  // A failed lookup and an empty name both end as "Mac", so the presence advert never carries an
  // empty name.
  macName_ = platform_.system.computerName().value_or("Mac");
  if (macName_.empty()) macName_ = "Mac";
  rememberApproval_.initialize(booleanOr(defaults, "rememberApproval", true));

  // From here on, assigning to a hooked field stores it or acts on it. Move this above the loading
  // and its place after the initialize() calls no longer guards against that.
  installHooks();
  countStaleDisplays();
  subscribe();
  applyKeepAwake();
}

HostModel::~HostModel() = default;

// The hooks sit on the model's own fields and so capture this directly, while the handlers in
// subscribe() can be called from outside after the model is gone and hold it weakly. The captured
// defaults reference names the platform's object, not the local variable, and stays valid after
// this method returns.
void HostModel::installHooks() {
  auto& defaults = platform_.defaults;
  invitation.setHook([this](const std::optional<session::Invitation>& old) {
    const auto* before = old ? &old->secret : nullptr;
    const auto* now = invitation.get() ? &invitation.get()->secret : nullptr;
    // Pairing restarts only when the secret appears, disappears or changes. Assigning an
    // invitation with the same secret leaves a running pairing alone and merely refreshes the
    // advert; clearing the invitation starts it with no secret.
    if ((before == nullptr) != (now == nullptr) || (before && now && *before != *now)) {
      codePairing_->start(now ? std::optional<Bytes>(*now) : std::nullopt);
      // Never its secret nor the code: the log outlives the invitation.
      log::info(log::host, "invitation {}", now ? "opened" : "closed");
    }
    refreshAdvert();
  });
  // An empty request passes no name, which withdraws the notice. The flag tells a pairing request
  // (true) from a connection request (false), which the next hook reports.
  pairRequest.setHook([this](const auto&) {
    requestNotice(pairRequest.get() ? std::optional<std::string>(pairRequest.get()->name) : std::nullopt, true);
  });
  pendingName.setHook([this](const auto&) { requestNotice(pendingName.get(), false); });
  nicknames.setHook([this, &defaults](const auto&) {
    platform::defaults::Dictionary dict;
    for (const auto& [k, v] : nicknames.get()) dict.emplace(k, Value(v));
    defaults.set("phoneNicknames", Value(std::move(dict)));
  });
  cloudStatus.setHook([this](const CloudStatus& old) {
    const auto& now = cloudStatus.get();
    // A successful poll assigns the status on each pass, so without this check the log would gain
    // the same line every few seconds.
    if (now == old) return;
    if (now.kind == CloudStatus::Kind::ready)
      log::info(log::cloudKit, "presence and mailbox ready");
    else if (now.kind == CloudStatus::Kind::issue)
      log::info(log::cloudKit, "{}", now.issue);
  });
  tailEnabled.setHook([this, &defaults](const auto&) {
    defaults.set("tailEnabled", *tailEnabled);
    // Only a session running over this route is ended; one on another route survives the switch.
    // The session ends before the mesh is reconfigured, so the phone can still be sent its Finish
    // message.
    if (!*tailEnabled && activeRoute == protocol::Route::tailscale)
      endSession(XText::text("Tailscale 已关闭。"), false);
    configureMesh();
  });
  cloudEnabled.setHook([this, &defaults](const auto&) {
    defaults.set("cloudEnabled", *cloudEnabled);
    startCloud();
  });
  keepAwake.setHook([this, &defaults](const auto&) {
    defaults.set("keepAwake", *keepAwake);
    applyKeepAwake();
  });
  usePhoneDisplay.setHook([this, &defaults](const auto&) { defaults.set("fitControlWindows", *usePhoneDisplay); });
  coverMac.setHook([this, &defaults](const auto&) { defaults.set("coverMacDuringStage", *coverMac); });
  sameAccountPairing.setHook(
      [this, &defaults](const auto&) { defaults.set("sameAccountPairing", *sameAccountPairing); });
  displayID.setHook([this](const DisplayID& old) {
    // A display chosen while fallingBack is set is not stored, so the saved choice survives a
    // temporary fallback.
    if (*displayID != old && !fallingBack) neighbours_.displays.storeSharedDisplay(*displayID);
  });
}

void HostModel::countStaleDisplays() {
  // Never delays construction: the count runs later, on its own task.
  auto self = weak();
  platform::Task::start(
      [self, &stage = neighbours_.stageDisplays](platform::CancelToken) -> QCoro::Task<void> {
        const int count = stage.disconnectedColorSyncDisplays();
        // The count is recorded from 17 up: 16 leaves staleDisplays_ as it was. The model is
        // looked up after the count because it may have gone before this task ran.
        if (auto* model = self.lock(); model && count >= 17) model->staleDisplays_ = count;
        co_return;
      },
      platform_.runtime);
}

void HostModel::subscribe() {
  auto self = weak();
  auto& runtime = platform_.runtime;
  // Handlers other than the keychain and termination ones start a task.
  auto task = [self, &runtime](auto body) {
    // The handler may fire many times, so body is copied into each task rather than moved. The
    // model is looked up when the task runs, not when the event arrives.
    return [self, &runtime, body] {
      platform::Task::start(
          [self, body](platform::CancelToken) -> QCoro::Task<void> {
            // The pointer is checked once, before body starts. A body that waits must look the
            // model up again after each wait, as pollCloud() does.
            if (auto* model = self.lock()) co_await body(*model);
          },
          runtime);
    };
  };
  // Wraps a plain member function as a coroutine that never waits, so that task() can take it like
  // the asynchronous handlers.
  auto plain = [](void (HostModel::*op)()) {
    return [op](HostModel& model) -> QCoro::Task<void> {
      (model.*op)();
      co_return;
    };
  };

  observers_.push_back(platform_.center.observe(session::HostKeychain::didPause, [self] {
    if (auto* model = self.lock()) model->keychainPaused = model->neighbours_.keychain.paused();
  }));
  codePairing_->onChanged([self] {
    if (auto* model = self.lock()) model->pairingCode = model->codePairing_->code();
  });
  // Clearing the invitation runs its hook, which restarts codePairing_ without a secret and
  // refreshes the advert.
  codePairing_->onWindowClosed([self] {
    if (auto* model = self.lock()) model->invitation = std::optional<session::Invitation>();
  });
  // Calls quit() directly: a task started now might not get to run before the process exits, and
  // the windows, the lock and the saved settings have to be dealt with first.
  observers_.push_back(platform_.application.observeWillTerminate([self] {
    if (auto* model = self.lock()) model->quit();
  }));
  // Both signals take the application's normal termination, so that quit() runs through the
  // observer above instead of the process dying at once.
  for (int signal : {SIGTERM, SIGHUP}) {
    signalSources_.push_back(platform_.signals.observe(signal, [self] {
      if (auto* model = self.lock()) model->platform_.application.terminate();
    }));
  }
  // A wake that arrives during a poll or before pollAfter is dropped by pollCloud(), not queued,
  // so pushes cannot get round the back-off after errors.
  observers_.push_back(
      platform_.center.observe("BrimlockCloudWake", task([](HostModel& model) { return model.pollCloud(); })));
  observers_.push_back(platform_.workspace.observeWillSleep(task(plain(&HostModel::macWillSleep))));
  observers_.push_back(platform_.workspace.observeDidWake(task([](HostModel& model) { return model.macDidWake(); })));
  using namespace platform::notifications;
  observers_.push_back(platform_.distributed.observe(screenIsLocked, task(plain(&HostModel::lockStateChanged))));
  observers_.push_back(platform_.distributed.observe(screenIsUnlocked, task(plain(&HostModel::lockStateChanged))));
  // Locking starts two separate tasks, this one and the lockStateChanged one above; unlocking
  // starts only the latter.
  observers_.push_back(platform_.distributed.observe(screenIsLocked, task(plain(&HostModel::screenDidLock))));
}

bool HostModel::isBusy() const {
  if (*sharing || *preparing || sessionID || held || pending || pairRequest.get() || invitation.get() ||
      pendingName.get() || pendingRelocks >= 1)
    return true;
  // Stages stay in this list after they have settled, so only one that is still settling counts,
  // not the mere presence of an entry.
  for (const auto& stage : restoring)
    if (stage && stage->isSettling()) return true;
  return false;
}

void HostModel::applyKeepAwake() {
  using namespace platform::power;
  // The old activity ends before its replacement begins, so they do not pile up with each change
  // of the setting. One is held in either case; they differ in whether the idle Mac may go to
  // sleep. The first call, from the constructor, has nothing to end.
  if (idleActivity) platform_.power.endActivity(*idleActivity);
  if (*keepAwake)
    idleActivity =
        platform_.power.beginActivity(activity::userInitiated, XText::text("Tovik 保持 Mac 唤醒以便远程连接"));
  else
    idleActivity = platform_.power.beginActivity(activity::userInitiatedAllowingIdleSystemSleep,
                                                 XText::text("Tovik 等待远程连接"));
}

void HostModel::setRememberApproval(bool remember) {
  rememberApproval_ = remember;
  // rememberApproval_ gets no hook in installHooks(), so the value has to be stored here.
  platform_.defaults.set("rememberApproval", remember);
}

// A nickname wins over the name in the trusted list: with "Work" as nickname and "Phone 2" as
// trusted name the result is "Work". A key found in neither gives the generic word for a phone.
std::string HostModel::phoneName(const std::string& key) const {
  if (auto it = nicknames->find(key); it != nicknames->end()) return it->second;
  if (auto it = trusted->find(key); it != trusted->end()) return it->second;
  return XText::text("手机");
}

void HostModel::requestNotice(std::optional<std::string> name, bool pairing) {
  updateRequestNotice(platform_.system, platform_.userNotifications, std::move(name), pairing);
}

MacUpdates& HostModel::softwareUpdates() {
  if (!softwareUpdates_) softwareUpdates_ = std::make_unique<MacUpdates>(weak(), platform_);
  return *softwareUpdates_;
}

PrivacyScreen& HostModel::privacy() {
  // Made on first use, even if that use is only the hide() at the end of a session.
  if (!privacy_) privacy_ = neighbours_.makePrivacy();
  return *privacy_;
}

}  // namespace brimlock::host
