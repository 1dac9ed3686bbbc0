#pragma once
// The application object and signal sources of the running host (Qt).
//
// QtApplication::terminate() quits the Qt event loop from a zero-delay timer;
// the will-terminate handlers run from QCoreApplication::aboutToQuit. An
// attention request alerts the application's windows (QApplication::alert):
// briefly when informational, until the application is active when critical.
// SignalSources catches a signal with a handler that only writes the signal's
// number to a pipe; a socket notifier on the main thread reads it and runs
// the handlers there.

#include <map>
#include <memory>

#include "platform/system/Application.hpp"

class QObject;
class QSocketNotifier;

namespace platform::system {

class QtApplication final : public Application {
 public:
  QtApplication();  // after the QCoreApplication exists
  ~QtApplication() override;
  void terminate() override;
  void requestUserAttention(AttentionRequest request) override;
  Subscription observeWillTerminate(std::function<void()> handler) override;
  // No push service reaches a Linux host: registering does nothing.
  void registerForRemoteNotifications() override {}
  // Qt's application state, a focus window and no modal window.
  bool isActiveWithKeyWindow() const override;

 private:
  std::unique_ptr<QObject> context_;
  HandlerList<> handlers_;
};

class SignalSources final : public ProcessSignals {
 public:
  SignalSources();  // after the QCoreApplication exists, on the main thread
  ~SignalSources() override;
  Subscription observe(int signal, std::function<void()> handler) override;

 private:
  void readPipe();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<int, HandlerList<>> handlers_;
};

}  // namespace platform::system
