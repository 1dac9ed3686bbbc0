#include "platform/system/QtApplication.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace platform::system {

QtApplication::QtApplication() : context_(std::make_unique<QObject>()) {
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context_.get(),
                   [this] { handlers_.notify(); });
}

QtApplication::~QtApplication() = default;

void QtApplication::terminate() {
  QTimer::singleShot(0, context_.get(), [] { QCoreApplication::quit(); });
}

void QtApplication::requestUserAttention(AttentionRequest request) {
  // Only a widgets application can alert; a duration of 0 keeps the alert
  // until the application is active.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QApplication::alert(nullptr, request == AttentionRequest::critical ? 0 : 1000);
}

bool QtApplication::isActiveWithKeyWindow() const {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::applicationState() == Qt::ApplicationActive && QGuiApplication::focusWindow() &&
         !QGuiApplication::modalWindow();
}

Subscription QtApplication::observeWillTerminate(std::function<void()> handler) {
  return handlers_.add(std::move(handler));
}

namespace {
// The write end of the one pipe the signal handler may touch.
volatile sig_atomic_t signalPipe = -1;

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (signalPipe >= 0) {
    [[maybe_unused]] auto written = ::write(signalPipe, &byte, 1);
  }
  errno = saved;
}
}  // namespace

SignalSources::SignalSources() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("platform: signal pipe");
    return;
  }
  signalPipe = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readPipe(); });
}

SignalSources::~SignalSources() {
  for (auto& [signal, list] : handlers_) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  signalPipe = -1;
  notifier_.reset();
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

Subscription SignalSources::observe(int signal, std::function<void()> handler) {
  auto& list = handlers_[signal];
  if (list.empty()) {
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return list.add(std::move(handler));
}

void SignalSources::readPipe() {
  unsigned char buffer[64];
  for (;;) {
    auto n = ::read(pipe_[0], buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      auto it = handlers_.find(buffer[i]);
      if (it != handlers_.end()) it->second.notify();
    }
  }
}

}  // namespace platform::system
