#pragma once
// The one-shot requests for the optional permissions that the system asks
// for with a prompt: Local Network, notifications and system-audio capture.
// One run asks for each not yet attempted, one after the other, each only at
// a quiet moment (the application active with a key window and no modal
// one; the host neither sharing, nor preparing, nor on the management page,
// nor deferring setup). A busy host ends the run; a later run asks only for
// what was not attempted. Nothing runs under the test environment.

#include <memory>
#include <set>
#include <vector>

#include <QCoro/QCoroTask>

#include "connectivity/signalling/LocalDiscovery.hpp"
#include "host/onboarding/HostPermission.hpp"
#include "platform/notifications/UserNotificationCenter.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

class HostModel;

class OptionalPermissionRequests {
 public:
  bool running = false;
  std::set<HostPermission> attempted;
  // The browse that raises the Local Network prompt, kept while a run lasts.
  std::unique_ptr<connectivity::LocalDiscovery> discovery;

  // A run; returns at once while one runs or under the test environment.
  QCoro::Task<void> requestIfNeeded(Weak<HostModel> host, platform::CancelToken token = {});

  // What is still to ask for, in order: network without a local listener,
  // notices while not determined, audio while a request is possible; never
  // what was attempted.
  static std::vector<HostPermission> pending(platform::notifications::AuthorizationStatus notificationStatus,
                                             bool audioUndetermined, bool hasListener,
                                             const std::set<HostPermission>& attempted);
  // Waits in 0.45 s steps until a prompt may show (true), or until it must
  // not now (false: the host is busy or the task was cancelled).
  static QCoro::Task<bool> awaitQuietMoment(Weak<HostModel> host, platform::CancelToken token);
};

}  // namespace brimlock::host
