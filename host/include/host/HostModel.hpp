#pragma once
// HostModel: the host's single coordinator. One object, created once by the
// application entry, living as long as the process, used on the main actor
// only. It holds the settings (read from user defaults), the long-lived
// services and the state the panel, the menu-bar extra and the setup flow
// observe, and starts the services when the panel is first shown.
//
// Published fields tell their observers before every write (see
// Published.hpp); hooks on some of them run after every write. Every closure
// the model hands out holds it weakly (Weak<HostModel>) and does nothing once
// it is gone; callbacks of an older listener carry its listenerID and are
// ignored. The operations live in src/model/, one file per group.
//
// The operations live in host/src/model/, one file per group, named in the
// declarations below.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "brimlock/bytes.hpp"
#include "connectivity/cloud/CloudOffer.hpp"
#include "connectivity/links/DesktopPeer.hpp"
#include "host/HostPlatform.hpp"
#include "host/capture/ScreenCapture.hpp"
#include "host/input/CursorTracker.hpp"
#include "host/input/DesktopExecutor.hpp"
#include "host/input/InputSession.hpp"
#include "host/input/SessionHolds.hpp"
#include "host/input/UnlockLimiter.hpp"
#include "host/launcher/MacLauncher.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "host/pairing/AdmissionFailure.hpp"
#include "host/pairing/AdmissionRules.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/system/Published.hpp"
#include "protocol/DesktopMessage.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/LauncherRequest.hpp"
#include "protocol/Route.hpp"
#include "protocol/SecretString.hpp"
#include "protocol/StatusRecords.hpp"
#include "protocol/Uuid.hpp"
#include "protocol/VideoQuality.hpp"
#include "session/Description.hpp"
#include "session/DeviceGrant.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/Envelope.hpp"
#include "session/HostEdition.hpp"
#include "session/Invitation.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class MacUpdates;
class MacDisplays;

using Uuid = protocol::Uuid;
using ListenerState = connectivity::LocalListener::State;

class HostModel final : public ObservableObject {
 public:
  struct PairRequest {
    std::string name;
    std::string address;
    std::string check;
    friend bool operator==(const PairRequest&, const PairRequest&) = default;
  };

  struct CloudStatus {
    enum class Kind { issue, checking, ready };
    Kind kind = Kind::checking;
    std::string issue{};  // the text shown to the user, for Kind::issue
    static CloudStatus checking() { return {}; }
    static CloudStatus ready() { return {Kind::ready}; }
    static CloudStatus withIssue(std::string text) { return {Kind::issue, std::move(text)}; }
    friend bool operator==(const CloudStatus& a, const CloudStatus& b) {
      return a.kind == b.kind && (a.kind != Kind::issue || a.issue == b.issue);
    }
  };

  struct CodePaired {
    Bytes secret;
    Date expires;
  };
  struct LastSession {
    Bytes key;
    Uuid id;
    Date until;
  };
  struct Held {
    Bytes key;
    std::shared_ptr<PhoneStage> stage;
    bool relocks = false;
    platform::Task watch;
  };

  HostModel(HostPlatform& platform, HostNeighbours& neighbours);
  ~HostModel();
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  Weak<HostModel> weak() const { return anchor_.weak(); }

  // Within each concern the published fields come first. A field that only
  // the model writes is private (its name ends in _); where others read it, a
  // const reference of the field's own name reads it.

  // --- start-up, setup and health
  Published<std::optional<PermissionPage>> setupPage{*this};
  Published<bool> setupDeferred{*this, false};
  Published<std::optional<session::HostEdition>> blockedByEdition{*this};
  Published<bool> keychainPaused{*this, false};
  MacUpdates& softwareUpdates();  // created on first use
  OptionalPermissionRequests optionalRequests;
  const bool& didStart = didStart_;

  // --- local service and pairing
  const Published<ListenerState>& localState = localState_;
  Published<std::optional<std::string>> statusMessage{*this};
  Published<std::optional<session::Invitation>> invitation{*this};  // hook
  Published<std::optional<std::string>> pairingCode{*this};
  Published<std::optional<PairRequest>> pairRequest{*this};  // hook
  Published<std::optional<std::string>> pendingName{*this};  // hook
  const Uuid& listenerID = listenerID_;
  const std::shared_ptr<connectivity::LocalListener>& listener = listener_;
  const std::optional<session::DeviceIdentity>& identity = identity_;
  std::map<Bytes, CodePaired> codePaired;
  std::function<void(bool)> pairDecision;  // the suspended approval prompt
  std::optional<Uuid> pairToken;
  std::vector<Date> pairRefusals;
  std::map<std::string, std::vector<Date>> pairAsks;

  // --- panel-facing session state
  Published<bool> sharing{*this, false};
  Published<bool> preparing{*this, false};
  const Published<std::optional<std::string>>& viewer = viewer_;
  const Published<std::string>& windowStatus = windowStatus_;
  const Published<std::optional<int>>& staleDisplays = staleDisplays_;

  // --- trust store and user settings
  Published<std::map<std::string, std::string>> trusted{*this};
  const Published<std::map<std::string, session::DeviceGrant>>& grants = grants_;
  Published<std::map<std::string, std::string>> nicknames{*this};  // hook
  Published<DisplayID> displayID{*this, 0};                        // hook
  Published<bool> usePhoneDisplay{*this, true};                    // hook
  Published<bool> coverMac{*this, true};                           // hook
  Published<bool> tailEnabled{*this, false};                       // hook
  Published<bool> cloudEnabled{*this, false};                      // hook
  Published<bool> sameAccountPairing{*this, true};                 // hook
  Published<bool> keepAwake{*this, false};                         // hook
  const Published<bool>& rememberApproval = rememberApproval_;     // written by setRememberApproval
  const std::map<std::string, Date>& removedPhones = removedPhones_;
  bool fallingBack = false;

  // --- overlay network and iCloud
  Published<CloudStatus> cloudStatus{*this};  // hook
  std::shared_ptr<connectivity::NativeLink> embeddedLink;
  const std::shared_ptr<connectivity::CloudMailbox>& cloud = cloud_;
  bool polling = false;
  Date nextAdvert = Date::min();
  std::optional<std::string> advertIssue;
  Date pollAfter = Date::min();
  int cloudFailures = 0;
  bool cloudSubscribed = false;
  std::map<std::string, Date> handledOffers;  // by the request's record id

  // --- session admission
  std::shared_ptr<const session::Description> pending;
  // The road's answer: the envelope, or none when refused or dropped.
  using Reply = std::function<QCoro::Task<Admitted<void>>(std::optional<session::Envelope>)>;
  Reply reply;
  std::map<Uuid, Date> seen;
  std::optional<Bytes> attemptKey;
  std::optional<LastSession> lastSession;
  Uuid generation;
  protocol::Route activeRoute = protocol::Route::local;
  bool grantedControl = false;
  bool launcherEnabled = false;
  bool versionedPresentations = false;
  std::set<std::string> phoneFeatures;

  // --- session media and input
  std::optional<Uuid> sessionID;
  std::optional<Uuid> activeRegion;
  std::optional<Uuid> switching;
  bool restarting = false;  // a restart of the running session is in flight
  Date switchDeadline = Date::min();
  std::shared_ptr<connectivity::DesktopPeer> peer;  // the phone's media and control link
  std::shared_ptr<ScreenCapture> capture;
  Uuid captureID;
  std::shared_ptr<InputSession> input;
  std::shared_ptr<MacLauncher> launcher;
  std::optional<Uuid> resizing;
  bool retainingCatalog = false;
  std::shared_ptr<PhoneStage> phoneStage;
  platform::TaskSlot displayReady;
  platform::TaskSlot displayPictures;
  platform::TaskSlot pulse_;  // cancelled when the model goes, so its sleep ends with it
  DisplayID capturedDisplay = 0;
  QSizeF capturedSize;
  QSizeF capturedPixels;
  std::optional<QRectF> capturedCrop;
  protocol::VideoQuality quality = protocol::VideoQuality::smooth;
  std::optional<protocol::VideoLimits> limits;
  Date lastPulse;
  std::optional<Date> suspendedUntil;
  bool phoneDrawsCursor = false;
  std::shared_ptr<CursorTracker> cursorTracker;
  std::optional<Uuid> blockedGesture;

  // --- holds, locks and process activities
  UnlockLimiter unlockLimiter;
  bool relocks = false;
  std::optional<platform::Instant> fieldWoken;
  PrivacyScreen& privacy();  // created on first use
  std::optional<Held> held;
  std::optional<platform::power::ActivityToken> holdActivity;
  std::optional<platform::power::ActivityToken> idleActivity;
  std::optional<platform::power::ActivityToken> sessionActivity;
  std::optional<QPointF> pointerHome;
  std::vector<std::shared_ptr<PhoneStage>> restoring;
  platform::TaskSlot teardown;
  int pendingRelocks = 0;

  // --- process plumbing
  const std::string& macName = macName_;

  // --- construction, settings and hooks (model/Construction.cpp)
  bool isBusy() const;
  void applyKeepAwake();
  // The panel's choice to remember an approval, stored under "rememberApproval".
  void setRememberApproval(bool remember);
  // The name to show for a phone (Base64 key): nickname, else trusted name, else "手机".
  std::string phoneName(const std::string& key) const;
  // Posts or withdraws the local notice of a waiting request.
  void requestNotice(std::optional<std::string> name, bool pairing);

  // --- start (model/Start.cpp); runs once, when the panel is first shown
  void start();
  bool remoteReady() const;
  bool recheckPermissions();

  // --- setup (model/Setup.cpp): once both required permissions are in
  // effect, applies the onboarding's stored choices (login item, keep awake)
  // and completes setup; false, changing nothing, before that.
  bool finishSetup();

  // --- start of services (model/Services.cpp)
  void startServices();
  // The keychain banner's retry: resumes keychain access and starts the services again.
  void resumeKeychain();
  void configureMesh();
  void refreshAdvert();
  void startCloud();
  std::string statusText() const;
  connectivity::HostAdvert currentAdvert() const;
  // Listener callbacks, carried to the main actor with their listener's id.
  void listenerFailed(std::string error, Uuid id);
  void listenerStateChanged(ListenerState state, Uuid id);

  // --- quit (model/Quit.cpp); quit() runs from the application's will-terminate notice
  void quit();
  void endSession(std::optional<std::string> notice, bool holding);

  // --- openings (model/Openings.cpp): what the local listener and the
  // overlay node hand over, each served by its own main-actor task
  void onChannel(std::shared_ptr<connectivity::SignalChannel> channel);
  void serveLink(std::shared_ptr<connectivity::NativeLink> link);
  void embeddedNodeDisconnected();
  static constexpr platform::Duration firstMessageWithin = std::chrono::seconds(8);
  // One signal channel: its first message read and dispatched.
  QCoro::Task<void> handle(std::shared_ptr<connectivity::SignalChannel> channel);
  // One overlay link: its one offer read and admitted.
  QCoro::Task<void> handle(std::shared_ptr<connectivity::NativeLink> link);
  // The roads' answers.
  Reply channelReply(std::shared_ptr<connectivity::SignalChannel> channel);
  Reply linkReply(std::shared_ptr<connectivity::NativeLink> link);
  Reply cloudReply(std::shared_ptr<connectivity::CloudMailbox> mailbox, std::string requestID);
  // An error that ended a channel shows only while the host is idle.
  void showIfIdle(const AdmissionFailure& failure);

  // --- session admission (model/Admission.cpp): the three roads, one routine
  QCoro::Task<Admitted<void>> admitOffer(session::Envelope envelope,
                                         std::shared_ptr<connectivity::SignalChannel> channel);
  QCoro::Task<Admitted<void>> admitOffer(session::Envelope envelope, std::shared_ptr<connectivity::NativeLink> link);
  QCoro::Task<Admitted<void>> admitOffer(connectivity::CloudOffer offer);
  static constexpr platform::Duration seenFor = std::chrono::seconds(1260);
  // The server clock: this Mac's wall clock corrected by the server's offset.
  protocol::Date serverNow() const;

  // --- answers, start and the restart path (model/Answers.cpp)
  // The signed paired-only answer to an offer.
  std::expected<session::Envelope, session::IdentityFailure> makeAnswer(const session::Description& offer,
                                                                        const session::DeviceIdentity& identity) const;
  // The expiry of an approval prompt: 45 s, then the attempt ends unless it changed.
  QCoro::Task<void> expireRequest(Uuid attempt, platform::CancelToken token);
  static constexpr platform::Duration requestExpiry = std::chrono::seconds(45);
  static constexpr platform::Duration restartPoll = std::chrono::milliseconds(100);
  static constexpr int restartPolls = 60;

  // --- approval pairing (model/Approval.cpp)
  QCoro::Task<void> askApproval(std::shared_ptr<connectivity::SignalChannel> channel, Bytes phone, std::string name,
                                session::DeviceIdentity identity);
  void awaitDecision(std::function<void(bool)> decision, Uuid token);
  QCoro::Task<void> expireDecision(Uuid token, platform::CancelToken cancel);
  // The user's answer to the pairing request (also the timeout's refusal).
  void answerPairRequest(bool allow);
  // The dates later than the cut-off; none when none is left.
  static std::optional<std::vector<Date>> recentAsks(const std::vector<Date>& dates, Date cutoff);
  static constexpr platform::Duration decisionTimeout = std::chrono::seconds(60);
  static constexpr platform::Duration askWindow = std::chrono::seconds(600);
  static constexpr std::size_t askLimit = 3;

  // --- invitations and paired phones (model/Phones.cpp)
  void createInvitation();
  QCoro::Task<void> finishPairingOnly(session::Description offer);
  std::expected<void, session::IdentityFailure> rememberPhone(const Bytes& phone, const std::string& name, bool grant);
  void setGrant(session::DeviceGrant grant, const std::string& phone);
  void rename(const std::string& phone, const std::string& name);
  void revoke(const std::string& phone);

  // --- connection loss and takeover (model/Losses.cpp)
  // The phone that takes over (the sender of its offer) and the notice for the one that gives way.
  void yieldSession(const Bytes& key, std::string notice);
  // The peer's connection ended (or the running session's phone sent a fresh offer for it).
  void connectionLost();
  // A quick return: the last session was this phone's, is the one the offer
  // follows and has not run out.
  bool followsLastSession(const session::Description& offer) const;
  static constexpr double nativeHoldSeconds = 60;
  static constexpr double takeoverHoldSeconds = 50;
  static constexpr auto reverifyWithin = std::chrono::seconds(18);

  // --- holding a session while the phone is away (model/Holds.cpp)
  // Ends the session but keeps its stage, pointer and cover for `seconds`.
  void beginHold(const Bytes& key, std::string notice, double seconds);
  // Ends the hold (none: nothing happens); the notice shows only when idle afterwards.
  void endHold(std::string notice);
  // No hold watch, no session and none being prepared.
  bool isIdle() const;
  // The hold's process activity follows `held`: it exists exactly while `held` has a watch.
  void followHeld();
  static constexpr platform::Duration holdWatchPeriod = std::chrono::milliseconds(500);

  // --- ending and quitting (model/Ending.cpp)
  // --- ending and quitting (model/Ending.cpp)
  // The privacy cover's end action.
  void endFromCover();
  // Calls the login framework's immediate lock, when the lock role has it.
  void lockScreenNow();

  // --- starting a session (model/Starting.cpp)
  // The session for `pending`; without the remote setup it hands the offer to
  // finishPairingOnly.
  QCoro::Task<void> startSharing(bool remember);
  // The body of the task the admission starts for an offer that needs no
  // approval: the start, unless the generation moved on.
  QCoro::Task<void> autoStart(Uuid attempt);
  // The input gate, the executor's closures and (with launcher rights) the
  // launcher and the stage callbacks of a session.
  void startInput(Uuid session, Uuid region);
  // The displayReady task: prepare, then (unless skipped) resize.
  QCoro::Task<bool> settleStage(std::shared_ptr<PhoneStage> stage, int width, int height, bool skipResize);
  // Retires a stage the session did not take: windows back, pointer home.
  void dismissStage(std::shared_ptr<PhoneStage> stage);
  static constexpr platform::Duration connectPoll = std::chrono::milliseconds(100);
  static constexpr int connectPolls = 300;

  // --- control message dispatch (model/Dispatch.cpp)
  void handle(const protocol::DesktopMessage& message, bool moves);
  // The peer's closures for a session's generation.
  std::function<void(const protocol::DesktopMessage&, bool)> onPeerMessage(Uuid session);
  std::function<void()> onPeerEnd(Uuid session);
  // True when the action must not reach the Mac (a title-bar button of the stage's top window).
  bool stageSwallows(const protocol::DesktopAction& action, const PhoneStage& stage);
  void requestUnlock(const protocol::LauncherRequest& request, protocol::SecretString password, bool prompt);
  static constexpr double swallowMargin = 3;

  // --- session pulse and capture start (model/Pulse.cpp)
  std::shared_ptr<ScreenCapture> startCapture(std::shared_ptr<connectivity::DesktopPeer> peer,
                                              protocol::VideoQuality quality);
  // With `deadlinesOnly` (a phone that sends no heartbeats: its offer had no
  // region) only the recovery and switch deadlines are enforced.
  QCoro::Task<void> runPulse(Uuid session, bool deadlinesOnly = false, platform::CancelToken cancel = {});
  void setPhoneDrawsCursor(bool on);
  void releaseInput();
  void captureEnded(std::string message, Uuid session, Uuid capture);
  bool sendCursor(const protocol::CursorImage& image);
  bool pulseIsFresh() const;
  std::optional<protocol::Rect> inputBounds(Uuid session) const;
  bool launcherMayAct(Uuid session) const;
  // Where input maps: the stage rectangle on its display, else the captured display's bounds.
  protocol::Rect inputArea() const;
  static constexpr platform::Duration pulsePeriod = std::chrono::seconds(1);
  static constexpr platform::Duration releaseAfter = std::chrono::milliseconds(2500);
  static constexpr platform::Duration silenceLimit = std::chrono::seconds(9);
  static constexpr platform::Duration freshFor = std::chrono::milliseconds(350);

  // --- remote unlock (model/RemoteUnlock.cpp)
  QCoro::Task<void> remoteUnlock(Uuid request, protocol::SecretString password, bool prompt, std::string user,
                                 Uuid session);
  void sendUnlockReply(const protocol::LauncherReply& reply, std::optional<Uuid> session);
  static std::optional<platform::Instant> latestInstant(const std::vector<platform::Instant>& instants);

  // --- source switching (model/Switching.cpp)
  // What a switch is to present; none when it only renews the video track.
  struct PendingPresentation {
    Uuid request;
    std::optional<Uuid> target;
    protocol::AppContext context;
  };
  bool stageIntact() const;
  void beginSwitch(std::optional<PendingPresentation> pending);
  void completeSwitch(Uuid region, std::string answer);
  bool fitsInPlace() const;
  void coverMacIfNeeded();
  QCoro::Task<void> renegotiateTrack(std::shared_ptr<ScreenCapture> detached, Uuid session,
                                     std::shared_ptr<connectivity::DesktopPeer> peer, Uuid region,
                                     std::optional<PendingPresentation> pending, Uuid sessionID, Uuid oldRegion);
  QCoro::Task<void> finishSwitch(std::shared_ptr<connectivity::DesktopPeer> peer, std::string answer, Uuid session,
                                 Uuid region, Uuid sessionID);
  static constexpr platform::Duration switchWithin = std::chrono::seconds(20);

  // --- launcher replies, stage callbacks and display choice (model/LauncherReplies.cpp)
  bool forwardLauncherReply(const protocol::LauncherReply& reply, Uuid session);
  bool sendLauncherReply(const protocol::LauncherReply& reply);
  void sendDisplays(const protocol::LauncherRequest& request);
  QCoro::Task<void> sendDisplayPictures(std::vector<DisplayID> displays, std::set<std::uint32_t> excluding,
                                        Uuid session, platform::CancelToken token);
  void chooseDisplay(DisplayID display, const protocol::LauncherRequest& request);
  void stageBackingChanged(Uuid session);
  void stageButtonsChanged(std::optional<protocol::Rect> rect, Uuid session);
  bool stageMayAdjust(Uuid session);
  void stageReport(std::string text, Uuid session);
  void stageChanged(Uuid session);

  // --- what sessions read of the Mac (model/SessionPlatform.cpp)
  bool screenLocked() const;
  // Among the online displays (at most 32 listed).
  bool isOnline(DisplayID display) const;
  // The display's bounds size and its current mode's pixels (0 x 0 without one).
  QSizeF boundsSize(DisplayID display) const;
  QSizeF modePixels(DisplayID display) const;
  // The display helpers: shareable displays, the list and pictures for the phone.
  MacDisplays& macDisplays();
  // The peer's environment and the capture's services on this Mac.
  connectivity::DesktopPeer::Environment peerEnvironment() const;
  ScreenCapture::Services captureServices() const;

  // --- pairing (model/Pairing.cpp)
  // Records a finished code pairing: the derived secret for the phone's first
  // offer (120 s), the invitation closed, the status line.
  void finishCodePairing(const std::optional<CodePairing::Paired>& paired);
  // Fills the first 32 bytes of `buffer` (at least 32 long) from the secure
  // random source; its status, 0 on success.
  std::int32_t fillRandomBytes32(std::span<std::uint8_t> buffer);
  static constexpr platform::Duration codePairedFor = std::chrono::seconds(120);
  const CodePairing& codePairing() const { return *codePairing_; }

  // --- Mac sleep, lock and pointer home (model/SleepAndLock.cpp)
  void lockStateChanged();
  void macWillSleep();
  QCoro::Task<void> macDidWake();
  void screenDidLock();
  // Brings the pointer back from the phone-only display; drops pointerHome in any case.
  void restorePointer();
  // Queues a lock of the Mac behind the lock tasks before it.
  void relockScreen();
  // Until no closed stage is putting its windows back.
  QCoro::Task<void> waitForRestoring();
  // The same for the quit, blocking: the run loop turns in slices, at most 4.5 s.
  void waitForRestoringSync();
  static constexpr std::uint32_t phoneDisplayVendor = 0x5156;
  static constexpr platform::Duration restoreWithin = std::chrono::milliseconds(4500);
  static constexpr platform::Duration restoreSlice = std::chrono::milliseconds(50);
  static constexpr int lockChecks = 20;
  static constexpr platform::Duration lockCheckPause = std::chrono::milliseconds(100);

  // --- iCloud loop (model/CloudLoop.cpp)
  // The loop task's body: subscribe, then a pass at the pace of the session.
  static QCoro::Task<void> runCloudLoop(Weak<HostModel> self, std::shared_ptr<connectivity::CloudMailbox> mailbox,
                                        platform::Runtime& runtime, platform::CancelToken token);
  // One pass: the advert when due, the offers, each handed to admission once.
  QCoro::Task<void> pollCloud();
  static bool isUnexpiredOffer(const std::pair<const std::string, Date>& entry, Date now) { return entry.second > now; }
  static constexpr double cloudRetryFloor = 60;  // seconds before a failed advert or subscription is tried again
  static constexpr auto advertEvery = std::chrono::seconds(50);
  static constexpr auto offerKept = std::chrono::seconds(600);

  HostPlatform& platform() const { return platform_; }

 private:
  void installHooks();
  void subscribe();
  void countStaleDisplays();
  const Bytes& hostKey() const { return identity_->publicKey(); }
  // Admission's routine, one road's offer at a time.
  QCoro::Task<Admitted<void>> admit(session::Envelope envelope, bool viaCloud,
                                    std::shared_ptr<connectivity::NativeLink> link, Reply reply);
  // One run of the session start: its values, and the steps after the hold is touched.
  struct StartRun;
  QCoro::Task<void> startSteps(StartRun& run);
  QCoro::Task<Admitted<void>> restartSession(session::Description offer, Reply reply);
  QCoro::Task<Admitted<void>> restartSteps(session::Description offer, Reply reply, Uuid attempt);
  // Signs an answer without a secret and hands it to the road.
  QCoro::Task<Admitted<void>> answer(session::Description answer, Reply reply);
  // The answers' common fields for an offer (kind, request, both keys, the
  // Mac's name, the route, the supported features).
  session::Description::Init answerFields(const session::Description& offer) const;
  session::Description refusal(const session::Description& offer, std::string text) const;
  session::Description busyAnswer(const session::Description& offer, std::string holder) const;
  void record(const session::Description& offer);
  void autoStart(const session::Description& offer);
  void askOnMac(const session::Description& offer);
  platform::TaskSlot requestExpiry_;
  // The hold watch's body.
  QCoro::Task<void> watchHold(Date start, double seconds, bool relocks, platform::CancelToken token);
  // A queued lock: after `previous` and the windows being put back.
  QCoro::Task<void> lockAfterTeardown(platform::Task previous, platform::CancelToken token);
  // A pass's work once `polling` is set.
  QCoro::Task<void> pollSteps(std::shared_ptr<connectivity::CloudMailbox> mailbox);
  // The login-password check behind code pairing, off the main actor.
  QCoro::Task<bool> verifyLoginPassword(protocol::SecretString password);

  HostPlatform& platform_;
  HostNeighbours& neighbours_;

  // start-up, setup and health
  std::unique_ptr<MacUpdates> softwareUpdates_;
  platform::TaskSlot updatesStart_;  // MacUpdates::begin, cancelled when the model goes
  bool didStart_ = false;

  // local service and pairing
  Published<ListenerState> localState_{*this, ListenerState::starting};
  Uuid listenerID_;
  std::shared_ptr<connectivity::LocalListener> listener_;
  std::optional<connectivity::HostAdvert> advertised_;
  std::optional<session::DeviceIdentity> identity_;
  std::unique_ptr<CodePairing> codePairing_;

  // panel-facing session state
  Published<std::optional<std::string>> viewer_{*this};
  Published<std::string> windowStatus_{*this};
  Published<std::optional<int>> staleDisplays_{*this};

  // trust store and user settings
  Published<std::map<std::string, session::DeviceGrant>> grants_{*this};
  Published<bool> rememberApproval_{*this, true};
  std::map<std::string, Date> removedPhones_;

  // overlay network and iCloud
  std::unique_ptr<connectivity::EmbeddedNetwork> mesh_;
  std::shared_ptr<connectivity::CloudMailbox> cloud_;
  platform::TaskSlot cloudLoop_;

  // session media and input
  std::unique_ptr<DesktopExecutor> executor_;  // posts at the HID event tap

  // holds, locks and process activities
  std::unique_ptr<platform::SerialQueue> directoryQueue_;  // the limiter's password checks, off the main actor
  std::unique_ptr<SessionHolds> holds_;
  std::unique_ptr<PrivacyScreen> privacy_;

  // sessions
  std::unique_ptr<MacDisplays> macDisplays_;

  // process plumbing
  std::string macName_;
  std::vector<platform::Subscription> observers_;
  std::vector<platform::Subscription> signalSources_;

  WeakAnchor<HostModel> anchor_{this};
};

}  // namespace brimlock::host
