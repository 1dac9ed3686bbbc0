#pragma once
// The app launcher of one session: it serves the phone's launcher requests
// and answers through the send closure the host gives it. It comes with the
// launcher; sim::SimMacLauncher stands in and records what the host asks.

#include <functional>
#include <memory>
#include <optional>

#include "host/capture/SharedDisplay.hpp"
#include "host/stage/PhoneStage.hpp"
#include "protocol/AppContext.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/LauncherRequest.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

class MacLauncher {
 public:
  // Whether the session may still act; asked before every request is served.
  using Valid = std::function<bool()>;
  // Takes a reply to the phone; false when the link is full.
  using Send = std::function<bool(const protocol::LauncherReply&)>;

  MacLauncher(Valid valid, Send send) : valid(std::move(valid)), send(std::move(send)) {}
  virtual ~MacLauncher() = default;

  virtual bool active() const = 0;
  // Set while a window selection is being carried out.
  virtual std::optional<protocol::Uuid> selectionID() const = 0;
  // An action task runs.
  virtual bool actionRunning() const = 0;

  // Serves one request; answers through `send`.
  virtual void handle(const protocol::LauncherRequest& request) = 0;
  // The front app's context on the area the phone sees.
  virtual protocol::AppContext currentContext() = 0;
  // Sends the context when it changed since the last one, or when tapped.
  virtual void sendContext(bool tapped) = 0;
  // The front app's window has its midpoint inside the launcher's area.
  virtual bool frontWindowOnDisplay() = 0;
  virtual void restartCaretWatch() = 0;
  virtual void restartFocusWatch() = 0;
  virtual void watchLock() = 0;
  // Ends the launcher's side of a session.
  virtual void reset() = 0;

  const Valid valid;
  const Send send;
};

// Makes a session's launcher for the captured display and the optional stage
// (held weakly), with the valid and send closures, in this order.
using LauncherFactory = std::function<std::shared_ptr<MacLauncher>(DisplayID display, std::weak_ptr<PhoneStage> stage,
                                                                   MacLauncher::Valid valid, MacLauncher::Send send)>;

}  // namespace brimlock::host
