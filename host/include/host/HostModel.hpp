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
// ignored.
//
// Sessions (their start, dispatch, pulse, holds, unlock, the iCloud loop)
// arrive in later changes; their fields are here already, with the values a
// fresh model gives them.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brimlock/bytes.hpp"
#include "host/HostPlatform.hpp"
#include "host/Published.hpp"
#include "host/input/UnlockLimiter.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "protocol/route.hpp"
#include "protocol/uuid.hpp"
#include "protocol/video_quality.hpp"
#include "session/Description.hpp"
#include "session/DeviceGrant.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/Envelope.hpp"
#include "session/HostEdition.hpp"
#include "session/Invitation.hpp"

namespace brimlock::host {

class MacUpdates;
class DesktopPeer;    // the phone's peer connection (arrives with peer links)
class ScreenCapture;  // the running screen capture (arrives with capture)
class InputSession;   // the session's input gate (arrives with desktop input)
class MacLauncher;    // the session's launcher (arrives with the launcher)
class CursorTracker;  // arrives with desktop input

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

  // --- start-up, setup and health
  MacUpdates& softwareUpdates();  // created on first use
  Published<std::optional<PermissionPage>> setupPage{*this};
  OptionalPermissionRequests optionalRequests;
  Published<bool> setupDeferred{*this, false};
  bool didStart = false;
  Published<std::optional<session::HostEdition>> blockedByEdition{*this};
  Published<bool> keychainPaused{*this, false};

  // --- local service and pairing
  Published<ListenerState> localState{*this, ListenerState::starting};
  Uuid listenerID;
  std::shared_ptr<connectivity::LocalListener> listener;
  std::optional<connectivity::HostAdvert> advertised;
  std::optional<session::DeviceIdentity> identity;
  Published<std::optional<std::string>> statusMessage{*this};
  Published<std::optional<session::Invitation>> invitation{*this};  // hook
  Published<std::optional<std::string>> pairingCode{*this};
  std::unique_ptr<CodePairing> codePairing;
  std::map<Bytes, CodePaired> codePaired;
  Published<std::optional<PairRequest>> pairRequest{*this};  // hook
  std::function<void(bool)> pairDecision;                   // the suspended approval prompt
  std::optional<Uuid> pairToken;
  std::vector<Date> pairRefusals;
  std::map<std::string, std::vector<Date>> pairAsks;
  Published<std::optional<std::string>> pendingName{*this};  // hook

  // --- panel-facing session state
  Published<bool> sharing{*this, false};
  Published<bool> preparing{*this, false};
  Published<std::optional<std::string>> viewer{*this};
  Published<std::string> windowStatus{*this};
  Published<std::optional<int>> staleDisplays{*this};

  // --- trust store and user settings
  Published<std::map<std::string, std::string>> trusted{*this};
  Published<std::map<std::string, session::DeviceGrant>> grants{*this};
  Published<std::map<std::string, std::string>> nicknames{*this};  // hook
  std::map<std::string, Date> removedPhones;
  Published<DisplayID> displayID{*this, 0};  // hook
  bool fallingBack = false;
  Published<bool> usePhoneDisplay{*this, true};     // hook
  Published<bool> coverMac{*this, true};            // hook
  Published<bool> tailEnabled{*this, false};        // hook
  Published<bool> cloudEnabled{*this, false};       // hook
  Published<bool> sameAccountPairing{*this, true};  // hook
  Published<bool> keepAwake{*this, false};          // hook
  Published<bool> rememberApproval{*this, true};

  // --- overlay network and iCloud
  std::unique_ptr<connectivity::EmbeddedNetwork> mesh;
  std::shared_ptr<connectivity::NativeLink> embeddedLink;
  Published<CloudStatus> cloudStatus{*this};  // hook
  std::shared_ptr<connectivity::CloudMailbox> cloud;
  platform::TaskSlot cloudLoop;
  bool polling = false;
  Date nextAdvert = Date::min();
  std::optional<std::string> advertIssue;
  Date pollAfter = Date::min();
  int cloudFailures = 0;
  bool cloudSubscribed = false;
  std::map<std::string, Date> handledOffers;  // by the request's record id

  // --- session admission
  std::shared_ptr<const session::Description> pending;
  std::function<QCoro::Task<void>(std::optional<session::Envelope>)> reply;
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
  Date switchDeadline = Date::min();
  std::shared_ptr<DesktopPeer> peer;
  std::shared_ptr<ScreenCapture> capture;
  Uuid captureID;
  std::shared_ptr<InputSession> input;
  std::shared_ptr<MacLauncher> launcher;
  std::unique_ptr<DesktopExecutor> executor;
  std::optional<Uuid> resizing;
  bool retainingCatalog = false;
  std::shared_ptr<PhoneStage> phoneStage;
  platform::TaskSlot displayReady;
  platform::TaskSlot displayPictures;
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
  std::unique_ptr<SessionHolds> holds;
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
  std::string macName;
  std::vector<platform::Subscription> observers;
  std::vector<platform::Subscription> signalSources;

  // --- operations
  bool isBusy() const;
  void applyKeepAwake();
  // The panel's choice to remember an approval, stored under "rememberApproval".
  void setRememberApproval(bool remember);
  // The name to show for a phone (Base64 key): nickname, else trusted name, else "手机".
  std::string phoneName(const std::string& key) const;

  // Runs once, when the panel is first shown.
  void start();
  void startServices();
  void configureMesh();
  bool remoteReady() const;
  bool recheckPermissions();
  void refreshAdvert();
  void startCloud();
  std::string statusText() const;
  connectivity::HostAdvert currentAdvert() const;
  void finishSetup();

  // Listener callbacks, carried to the main actor with their listener's id.
  void listenerFailed(std::string error, Uuid id);
  void listenerStateChanged(ListenerState state, Uuid id);

  // Posts or withdraws the local notice of a waiting request.
  void requestNotice(std::optional<std::string> name, bool pairing);

  // Orderly shutdown, from the application's will-terminate notice.
  void quit();
  void endSession(std::optional<std::string> notice, bool holding);

  // Admission and pairing (they arrive with admission).
  void onChannel(std::shared_ptr<connectivity::SignalChannel> channel);
  void serveLink(std::shared_ptr<connectivity::NativeLink> link);
  void embeddedNodeDisconnected();

  // Handlers whose work arrives with later changes.
  void lockStateChanged();
  void macWillSleep();
  void macDidWake();
  void screenDidLock();
  QCoro::Task<void> pollCloud();

  HostPlatform& platform() const { return platform_; }

 private:
  void readSettings();
  void installHooks();
  void subscribe();
  void countStaleDisplays();
  const Bytes& hostKey() const { return identity->publicKey(); }

  HostPlatform& platform_;
  HostNeighbours& neighbours_;
  std::unique_ptr<MacUpdates> softwareUpdates_;
  platform::TaskSlot updatesStart_;  // MacUpdates::begin, cancelled when the model goes
  std::unique_ptr<PrivacyScreen> privacy_;
  WeakAnchor<HostModel> anchor_{this};
};

}  // namespace brimlock::host
