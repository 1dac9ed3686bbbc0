#pragma once
// The launcher's stand-in: it records what the host asks of it, in order,
// and answers with values a test sets. It sends nothing on its own; a test
// calls `send` to play a reply.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launcher/MacLauncher.hpp"

namespace brimlock::host::sim {

class SimMacLauncher final : public MacLauncher {
 public:
  SimMacLauncher(DisplayID display, std::weak_ptr<PhoneStage> stage, Valid valid, Send send)
      : MacLauncher(std::move(valid), std::move(send)), display(display), stage(std::move(stage)) {}

  bool active() const override { return isActive; }
  std::optional<protocol::Uuid> selectionID() const override { return selection; }
  bool actionRunning() const override { return acting; }
  void handle(const protocol::LauncherRequest& request) override {
    calls.emplace_back("handle");
    requests.push_back(request);
  }
  protocol::AppContext currentContext() override { return context; }
  void sendContext(bool tapped) override { calls.emplace_back(tapped ? "sendContext(tapped)" : "sendContext"); }
  bool frontWindowOnDisplay() override { return frontWindowHere; }
  void restartCaretWatch() override { calls.emplace_back("restartCaretWatch"); }
  void restartFocusWatch() override { calls.emplace_back("restartFocusWatch"); }
  void watchLock() override { calls.emplace_back("watchLock"); }
  void reset() override { calls.emplace_back("reset"); }

  // What it was made with.
  DisplayID display;
  std::weak_ptr<PhoneStage> stage;
  // Answers.
  bool isActive = true;
  std::optional<protocol::Uuid> selection;
  bool acting = false;
  bool frontWindowHere = true;
  protocol::AppContext context;
  // What the host asked, in order.
  std::vector<std::string> calls;
  std::vector<protocol::LauncherRequest> requests;
};

}  // namespace brimlock::host::sim
