/*
 * Keeps the host's state in fields whose hooks turn a change into its effects, such as saving a
 * setting, restarting a service or refreshing the advert. The constructor loads the settings, then
 * installs the hooks and subscribes to system events. start() checks for the other edition and the
 * permissions, and startServices loads the identity and opens the listener. Callbacks hold a weak
 * reference and do nothing once the model is gone. endSession puts the session's fields back to
 * rest, and quitting goes through it as well.
 */
#include "host/HostModel.hpp"

#include <csignal>

#include "brimlock/systemlog.hpp"
#include "host/MacUpdates.hpp"
#include "host/RequestNotices.hpp"
#include "protocol/xtext.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

namespace {

using platform::defaults::Value;
using protocol::XText;

constexpr auto removedPhonesKept = std::chrono::seconds(7'776'000);  // 90 days
constexpr std::string_view xcTestKey = "XCTestConfigurationFilePath";

// A Boolean setting whose default is true: only a stored Boolean counts.
bool booleanOr(const platform::defaults::UserDefaults& defaults, std::string_view key, bool fallback) {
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
    // One wrong entry drops all the others: read as text, {"a": "x", "b": 3} gives an empty map,
    // not {"a": "x"}.
    if (!typed) return {};
    result.emplace(k, *typed);
  }
  return result;
}

}  // namespace

HostModel::HostModel(HostPlatform& platform, HostNeighbours& neighbours)
    : platform_(platform), neighbours_(neighbours) {
  auto& defaults = platform_.defaults;
  const auto now = platform_.wallClock();

  // 1-2: start-up and pairing state (the fields' own initial values), a fresh listener id.
  listenerID = Uuid::random();
  // Must exist before installHooks and subscribe: the invitation's hook calls it, and subscribe
  // sets its callbacks.
  codePairing = neighbours_.makeCodePairing();

  // 3-7: settings.
  nicknames.initialize(dictionaryOf<std::string>(defaults, "phoneNicknames"));
  displayID.initialize(neighbours_.displays.sharedDisplayID());
  usePhoneDisplay.initialize(booleanOr(defaults, "fitControlWindows", true));
  coverMac.initialize(booleanOr(defaults, "coverMacDuringStage", true));
  cloudStatus.initialize(CloudStatus::checking());
  mesh = neighbours_.makeMesh();
  tailEnabled.initialize(defaults.boolean("tailEnabled"));
  cloudEnabled.initialize(defaults.boolean("cloudEnabled"));
  // An entry exactly 90 days old is already left out. Only the copy in memory is thinned; the
  // stored dictionary is not rewritten here.
  for (const auto& [key, when] : dictionaryOf<Date>(defaults, "removedPhones"))
    if (when > now - removedPhonesKept) removedPhones.emplace(key, when);
  sameAccountPairing.initialize(booleanOr(defaults, "sameAccountPairing", true));
  keepAwake.initialize(defaults.boolean("keepAwake"));

  // 8-10: session identities and the executor.
  captureID = Uuid::random();
  generation = Uuid::random();
  executor = neighbours_.makeExecutor(neighbours_.postAtEventTap);
  lastPulse = now;

  // 11: the holds, putting back what an earlier run left saved.
  holds = neighbours_.makeHolds();
  holds->restore();

  // 12-14.
  macName = platform_.system.computerName().value_or("Mac");
  // value_or replaces only an absent name, so an empty one needs its own test.
  if (macName.empty()) macName = "Mac";
  rememberApproval.initialize(booleanOr(defaults, "rememberApproval", true));

  // Installed after the settings are loaded, so that loading them neither writes them back to the
  // defaults nor restarts a service.
  installHooks();
  countStaleDisplays();  // 15
  subscribe();           // 16
  // Called by hand because the keepAwake hook did not run for the loaded value.
  applyKeepAwake();      // 17
}

HostModel::~HostModel() = default;

// Gives each field its effect. A hook runs with the new value already in the field and gets the
// old one as its argument. Hooks may set off one another: ending a session from the tailEnabled
// hook clears pendingName, whose own hook then updates the notice.
void HostModel::installHooks() {
  auto& defaults = platform_.defaults;
  invitation.setHook([this](const std::optional<session::Invitation>& old) {
    const auto* before = old ? &old->secret : nullptr;
    const auto* now = invitation.get() ? &invitation.get()->secret : nullptr;
    // The code restarts only when a secret appears, disappears or differs. A new invitation with
    // the same secret leaves the running code alone, and a cleared one starts the controller with
    // no secret. The advert is refreshed in each case, as it tells whether pairing is open.
    if ((before == nullptr) != (now == nullptr) || (before && now && *before != *now))
      codePairing->start(now ? std::optional<Bytes>(*now) : std::nullopt);
    refreshAdvert();
  });
  pairRequest.setHook([this](const auto&) {
    requestNotice(pairRequest.get() ? std::optional<std::string>(pairRequest.get()->name) : std::nullopt, true);
  });
  pendingName.setHook([this](const auto&) { requestNotice(pendingName.get(), false); });
  // Each change writes the whole dictionary, in the form dictionaryOf reads at the next launch.
  nicknames.setHook([this, &defaults](const auto&) {
    platform::defaults::Dictionary dict;
    for (const auto& [k, v] : nicknames.get()) dict.emplace(k, Value(v));
    defaults.set("phoneNicknames", Value(std::move(dict)));
  });
  cloudStatus.setHook([this](const CloudStatus& old) {
    const auto& now = cloudStatus.get();
    // Setting an equal status again logs nothing, so a repeated issue does not fill the log.
    if (now == old) return;
    if (now.kind == CloudStatus::Kind::ready) log::info(log::cloudKit, "presence and mailbox ready");
    else if (now.kind == CloudStatus::Kind::issue) log::info(log::cloudKit, "{}", now.issue);
  });
  tailEnabled.setHook([this, &defaults](const auto&) {
    defaults.set("tailEnabled", *tailEnabled);
    // A session on this route is ended first, with its notice, and only then is the mesh
    // configured as off. Sessions on other routes go on.
    if (!*tailEnabled && activeRoute == protocol::Route::tailscale) endSession(XText::text("Tailscale 已关闭。"), false);
    configureMesh();
  });
  cloudEnabled.setHook([this, &defaults](const auto&) {
    defaults.set("cloudEnabled", *cloudEnabled);
    // Serves both directions: startCloud tears down what is there and returns early when the
    // setting is off.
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
    // While fallingBack is set the new display is used but not saved, so the stored choice stays
    // what it was.
    if (*displayID != old && !fallingBack) neighbours_.displays.storeSharedDisplay(*displayID);
  });
}

void HostModel::countStaleDisplays() {
  // Never delays construction: the count runs later, on its own task.
  auto self = weak();
  platform::Task::start(
      [self, &stage = neighbours_.stageDisplays](platform::CancelToken) -> QCoro::Task<void> {
        // The count needs only the neighbours' object, so the model is looked up afterwards and
        // may be gone by then. A count below 17 leaves staleDisplays unchanged.
        const int count = stage.disconnectedColorSyncDisplays();
        if (auto* model = self.lock(); model && count >= 17) model->staleDisplays = count;
        co_return;
      },
      platform_.runtime);
}

void HostModel::subscribe() {
  auto self = weak();
  auto& runtime = platform_.runtime;
  // Handlers other than the keychain and termination ones start a task.
  auto task = [self, &runtime](auto body) {
    return [self, &runtime, body] {
      platform::Task::start(
          [self, body](platform::CancelToken) -> QCoro::Task<void> {
            // The model is looked up when the task runs, not when the event arrives, since it may
            // go away in between.
            if (auto* model = self.lock()) co_await body(*model);
          },
          runtime);
    };
  };
  // Wraps an ordinary member function as the coroutine that `task` expects.
  auto plain = [](void (HostModel::*op)()) {
    return [op](HostModel& model) -> QCoro::Task<void> {
      (model.*op)();
      co_return;
    };
  };

  observers.push_back(platform_.center.observe(session::HostKeychain::didPause, [self] {
    if (auto* model = self.lock()) model->keychainPaused = model->neighbours_.keychain.paused();
  }));
  // currentAdvert counts a present code as open pairing, so the copy in the model matters beyond
  // display.
  codePairing->changed = [self] {
    if (auto* model = self.lock()) model->pairingCode = model->codePairing->code;
  };
  codePairing->windowClosed = [self] {
    // Clearing the invitation runs its hook, which starts the controller with no secret and
    // refreshes the advert.
    if (auto* model = self.lock()) model->invitation = std::optional<session::Invitation>();
  };
  // Runs directly: a task started during termination might not get its turn before the process
  // ends.
  observers.push_back(platform_.application.observeWillTerminate([self] {
    if (auto* model = self.lock()) model->quit();
  }));
  // A signal asks the application to terminate in the ordinary way, so the clean-up stays with the
  // termination observer above.
  for (int signal : {SIGTERM, SIGHUP}) {
    signalSources.push_back(platform_.signals.observe(signal, [self] {
      if (auto* model = self.lock()) model->platform_.application.terminate();
    }));
  }
  observers.push_back(platform_.center.observe("BrimlockCloudWake", task([](HostModel& model) { return model.pollCloud(); })));
  observers.push_back(platform_.workspace.observeWillSleep(task(plain(&HostModel::macWillSleep))));
  observers.push_back(platform_.workspace.observeDidWake(task(plain(&HostModel::macDidWake))));
  using namespace platform::notifications;
  // Locking and unlocking share one handler because it reads the lock state afresh. Locking has a
  // second handler as well, started in a task of its own.
  observers.push_back(platform_.distributed.observe(screenIsLocked, task(plain(&HostModel::lockStateChanged))));
  observers.push_back(platform_.distributed.observe(screenIsUnlocked, task(plain(&HostModel::lockStateChanged))));
  observers.push_back(platform_.distributed.observe(screenIsLocked, task(plain(&HostModel::screenDidLock))));
}

// --- computed state ---------------------------------------------------------------------

bool HostModel::isBusy() const {
  if (*sharing || *preparing || sessionID || held || pending || pairRequest.get() || invitation.get() ||
      pendingName.get() || pendingRelocks >= 1)
    return true;
  // A stage can outlast its session while it settles, and the host counts as busy until that ends.
  // Null entries are passed over.
  for (const auto& stage : restoring)
    if (stage && stage->isSettling()) return true;
  return false;
}

void HostModel::applyKeepAwake() {
  using namespace platform::power;
  // The earlier activity is ended before the next begins, so repeated calls never pile them up.
  // One is held whichever way the setting stands; the setting decides only whether the idle Mac
  // may sleep.
  if (idleActivity) platform_.power.endActivity(*idleActivity);
  if (*keepAwake)
    idleActivity =
        platform_.power.beginActivity(activity::userInitiated, XText::text("Tovik 保持 Mac 唤醒以便远程连接"));
  else
    idleActivity = platform_.power.beginActivity(activity::userInitiatedAllowingIdleSystemSleep,
                                                 XText::text("Tovik 等待远程连接"));
}

void HostModel::setRememberApproval(bool remember) {
  // This field has no hook, so it is saved here; assigning it directly would change it for this
  // run only.
  rememberApproval = remember;
  platform_.defaults.set("rememberApproval", remember);
}

std::string HostModel::phoneName(const std::string& key) const {
  // A nickname wins over the name kept with the pairing, and a key known to neither gets the
  // general word for a phone.
  if (auto it = nicknames->find(key); it != nicknames->end()) return it->second;
  if (auto it = trusted->find(key); it != trusted->end()) return it->second;
  return XText::text("手机");
}

MacUpdates& HostModel::softwareUpdates() {
  if (!softwareUpdates_) softwareUpdates_ = std::make_unique<MacUpdates>(weak(), platform_);
  return *softwareUpdates_;
}

PrivacyScreen& HostModel::privacy() {
  // Made on first use, which can be the hide() in endSession, even if the cover was never shown.
  if (!privacy_) privacy_ = neighbours_.makePrivacy();
  return *privacy_;
}

connectivity::HostAdvert HostModel::currentAdvert() const {
  const bool pairing = invitation.get().has_value() || pairingCode.get().has_value();
  // The Mac's name goes out only while an invitation or a code is present; otherwise the advert
  // carries no name.
  return {.locked = platform_.lock.isLocked(),
          .pairing = pairing,
          .setupPending = *setupDeferred,
          .name = pairing ? std::optional<std::string>(macName) : std::nullopt};
}

std::string HostModel::statusText() const {
  // An explicit message hides the general states below, so code that sets one must clear it again,
  // as startServices and recheckPermissions do.
  if (statusMessage.get()) return *statusMessage.get();
  if (!listener) return XText::text("正在准备局域网服务…");
  if (*setupDeferred) return XText::text("可以先配对手机，完成设置后即可远程查看和控制。");
  return XText::text("等待手机连接，或创建一次性邀请。");
}

// --- start-up ---------------------------------------------------------------------------

void HostModel::start() {
  if (didStart) return;
  const auto& system = platform_.system;
  const bool underTest = system.environment(xcTestKey).has_value();
  // Under test the other edition may be running without blocking the start.
  if (!underTest) {
    if (auto own = platform_.bundle.identifier())
      if (auto edition = session::hostEdition(*own)) {
        const auto other = session::other(*edition);
        for (const auto& app : platform_.workspace.runningApplications(rawValue(other))) {
          if (!app->isTerminated()) {
            blockedByEdition = other;
            return;
          }
        }
      }
  }
  // A blocked start returns before didStart is set, so a later call can try again and gets here
  // once the other edition has quit.
  blockedByEdition = std::nullopt;
  didStart = true;

  auto& updates = softwareUpdates();
  if (updatesAvailable(platform_.bundle, system) && !updates.controller) {
    auto weakUpdates = updates.weak();
    // Runs in its own task, so the start does not wait for the updater.
    updatesStart_.start(
        [weakUpdates](platform::CancelToken token) -> QCoro::Task<void> {
          if (auto* u = weakUpdates.lock()) co_await u->begin(token);
        },
        platform_.runtime);
  }

  // Both permissions are needed: accessibility granted without screen capture still gives deferred
  // = true.
  const bool deferred =
      !(platform_.permissions.accessibilityTrusted() &&
        screenCaptureStatus(platform_.permissions, platform_.windows, system.processIdentifier()) ==
            ScreenCaptureStatus::granted);
  // Set before startServices, whose first advert reads it as setupPending.
  setupDeferred = deferred;
  if (deferred) setupPage = PermissionPage::onboarding;
  // Services start even while setup is deferred; the host is then advertised with setupPending.
  startServices();
  if (!*setupDeferred) finishSetup();
}

void HostModel::startServices() {
  // Returns at once if a listener exists, so repeated calls do no harm; after a failure the
  // listener is empty and a call makes a new one.
  if (listener || blockedByEdition.get() || neighbours_.keychain.paused()) return;
  // Each attempt gets a new id, by which late callbacks of an earlier listener are told apart and
  // dropped.
  listenerID = Uuid::random();
  localState = ListenerState::starting;

  auto fail = [this](const std::string& text) {
    localState = ListenerState::unavailable;
    statusMessage = text;
  };

  // Loaded once per run. No field is set until all three loads succeed, so a failure leaves the
  // identity empty and the next call loads everything again.
  if (!identity) {
    auto& keychain = neighbours_.keychain;
    auto loaded = session::DeviceIdentity::load(keychain);
    if (!loaded) return fail(session::describe(loaded.error()));
    auto phones = session::PairedDevices::load(keychain);
    if (!phones) return fail(session::describe(phones.error()));
    auto loadedGrants = session::PairedDevices::loadGrants(keychain);
    if (!loadedGrants) return fail(session::describe(loadedGrants.error()));
    trusted = *phones;
    grants = *loadedGrants;
    // Must come before the two calls below, which both return early without an identity.
    identity = *loaded;
    configureMesh();
    startCloud();
  }
  if (!identity) return;

  const auto advert = currentAdvert();
  auto self = weak();
  auto& main = platform_.runtime.main();
  // Copied, so that the callbacks keep this listener's id when listenerID moves on.
  const Uuid id = listenerID;
  connectivity::LocalListener::Callbacks callbacks{
      .onConnection =
          [self, &main](std::shared_ptr<connectivity::SignalChannel> channel) {
            // The callbacks only post to the main executor and find the model there, so its fields
            // are not touched from whichever thread the listener calls on.
            main.post([self, channel] {
              if (auto* model = self.lock()) model->onChannel(channel);
            });
          },
      .onError =
          [self, &main, id](std::string error) {
            main.post([self, id, error] {
              if (auto* model = self.lock()) model->listenerFailed(error, id);
            });
          },
      .onState =
          [self, &main, id](ListenerState state) {
            main.post([self, id, state] {
              if (auto* model = self.lock()) model->listenerStateChanged(state, id);
            });
          },
  };
  auto made = neighbours_.listeners.make(hostKey(), advert, std::move(callbacks));
  if (!made) return fail(made.error());
  listener = *made;
  advertised = currentAdvert();
  // Clears the failure text an earlier attempt may have left.
  statusMessage = std::nullopt;
}

void HostModel::listenerFailed(std::string error, Uuid id) {
  // An error from a listener already replaced must not drop the present one.
  if (listenerID != id) return;
  listener = nullptr;
  // While sharing or preparing, the status line belongs to the session and is left alone.
  if (!*sharing && !*preparing) statusMessage = XText::text("局域网服务异常：") + error;
}

void HostModel::listenerStateChanged(ListenerState state, Uuid id) {
  if (listenerID == id) localState = state;
}

void HostModel::configureMesh() {
  // Without an identity there is no public key to configure with; startServices calls again once
  // it has loaded one.
  if (!identity) return;
  auto self = weak();
  auto& runtime = platform_.runtime;
  mesh->incoming = [self, &runtime](std::shared_ptr<connectivity::NativeLink> link) {
    platform::Task::start(
        [self, link](platform::CancelToken) -> QCoro::Task<void> {
          if (auto* model = self.lock()) model->serveLink(link);
          co_return;
        },
        runtime);
  };
  mesh->disconnected = [self] {
    if (auto* model = self.lock()) model->embeddedNodeDisconnected();
  };
  // The mesh gets the keys of the paired phones without their names. This is a snapshot: a later
  // change to `trusted` reaches it only through another call.
  std::set<std::string> paired;
  for (const auto& [key, name] : trusted.get()) paired.insert(key);
  mesh->configure(*tailEnabled, identity->publicKey(), std::move(paired));
}

bool HostModel::remoteReady() const {
  // Asks the system each time, so a permission withdrawn after setup makes this false although
  // setupDeferred stays false.
  return !*setupDeferred && platform_.permissions.accessibilityTrusted() &&
         screenCaptureStatus(platform_.permissions, platform_.windows, platform_.system.processIdentifier()) ==
             ScreenCaptureStatus::granted;
}

bool HostModel::recheckPermissions() {
  if (!platform_.permissions.accessibilityTrusted()) return false;
  if (screenCaptureStatus(platform_.permissions, platform_.windows, platform_.system.processIdentifier()) !=
      ScreenCaptureStatus::granted)
    return false;
  // Setup only moves forward here: once it is no longer deferred, a permission lost later makes
  // the answer false but does not defer setup again.
  if (*setupDeferred) {
    // Changed before the refresh, which reads it; the other way round, setupPending would still go
    // out as true.
    setupDeferred = false;
    refreshAdvert();
    if (listener && !*sharing && !*preparing) statusMessage = std::nullopt;
  }
  return true;
}

void HostModel::finishSetup() {
  // The setup flow's stored choices (login item, keep awake) arrive with onboarding.
  recheckPermissions();
}

void HostModel::refreshAdvert() {
  const auto current = currentAdvert();
  if (!listener) return;
  // Callers may refresh freely: if the screen locks, locked goes from false to true and is
  // advertised once, and a second notification with the same state sends nothing.
  if (advertised && *advertised == current) return;
  advertised = current;
  listener->advertise(current);
}

void HostModel::startCloud() {
  // The old loop is cancelled and its mailbox let go before anything else, so a restart never
  // leaves two loops wanted at once.
  cloudLoop.cancel();
  cloud = nullptr;
  cloudStatus = CloudStatus::checking();
  // Switched off or without an identity, the service stays torn down and its status stays at
  // checking.
  if (!*cloudEnabled || !identity) return;
  auto made = neighbours_.mailboxes.make(hostKey());
  if (!made) {
    cloudStatus = CloudStatus::withIssue(made.error().text);
    return;
  }
  cloud = *made;
  // The times, the issue and the subscription flag belong to the earlier mailbox; going back to
  // the minimum keeps its waiting times from delaying the new one.
  nextAdvert = Date::min();
  advertIssue = std::nullopt;
  pollAfter = Date::min();
  cloudSubscribed = false;
  auto self = weak();
  cloudLoop.start(
      [self, mailbox = cloud](platform::CancelToken token) -> QCoro::Task<void> {
        // The loop's passes arrive with the iCloud signalling loop; it holds
        // its mailbox until it ends.
        (void)self;
        (void)mailbox;
        (void)token;
        co_return;
      },
      platform_.runtime);
}

// --- notices and the handlers of later changes ---------------------------------------------

void HostModel::requestNotice(std::optional<std::string> name, bool pairing) {
  updateRequestNotice(platform_.system, platform_.userNotifications, std::move(name), pairing);
}

void HostModel::onChannel(std::shared_ptr<connectivity::SignalChannel> channel) {
  // Openings, pairing steps and offers are read once admission arrives; until
  // then an accepted channel is dropped, which closes it.
  channel.reset();
}

void HostModel::serveLink(std::shared_ptr<connectivity::NativeLink> link) {
  if (link) link->close();
}

void HostModel::embeddedNodeDisconnected() {}

void HostModel::lockStateChanged() { refreshAdvert(); }
void HostModel::macWillSleep() {}
void HostModel::macDidWake() {}
void HostModel::screenDidLock() {}
QCoro::Task<void> HostModel::pollCloud() { co_return; }

// --- ending ----------------------------------------------------------------------------

void HostModel::endSession(std::optional<std::string> notice, bool holding) {
  // Sessions arrive later; this is the part of the end that the present state has.
  phoneFeatures.clear();
  attemptKey = std::nullopt;
  suspendedUntil = std::nullopt;
  sessionID = std::nullopt;
  activeRegion = std::nullopt;
  switching = std::nullopt;
  generation = Uuid::random();
  input = nullptr;
  launcher = nullptr;
  executor->releaseAll();
  grantedControl = false;
  launcherEnabled = false;
  versionedPresentations = false;
  displayReady.cancel();
  capturedCrop = std::nullopt;
  // The watch is stopped first, so it is no longer wanted when the saved state is put back.
  holds->keyboardWatch.cancel();
  holds->restore();
  // With `holding` the privacy cover is left as it is; the other steps are the same.
  if (!holding) privacy().hide();
  relocks = false;
  pending = nullptr;
  // Its hook runs with no name, which updates the request notice as well.
  pendingName = std::nullopt;
  if (embeddedLink) embeddedLink->close();
  embeddedLink = nullptr;
  if (sessionActivity) platform_.power.endActivity(*sessionActivity);
  // Emptied after ending, so a second endSession does not end the same activity twice.
  sessionActivity = std::nullopt;
  sharing = false;
  viewer = std::nullopt;
  preparing = false;
  statusMessage = std::move(notice);
}

// Called by the termination observer. It runs to its end without waiting, so the holds are
// restored and the cover hidden before the process goes.
void HostModel::quit() {
  log::info(log::host, "quitting");
  endSession(XText::text("Tovik 已退出。"), false);
  holds->keyboardWatch.cancel();
  holds->restore();
  privacy().hide();
}

}  // namespace brimlock::host
