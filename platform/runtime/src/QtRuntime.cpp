/*
 * Runs main-actor work and timers through the Qt event loop of the thread that created the
 * runtime, so that loop must be running for either to happen. schedule() keeps each live QTimer in
 * timers_ under its id until it fires, is cancelled or the runtime is destroyed.
 */
#include "platform/runtime/QtRuntime.hpp"

#include <time.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace platform {

Instant continuousNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return Instant{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
}

QtRuntime::QtRuntime() : context_(std::make_unique<QObject>()), previous_(Runtime::currentOrNull()) {
  Runtime::setCurrent(this);
}

QtRuntime::~QtRuntime() {
  for (auto& [id, timer] : timers_) delete timer;
  timers_.clear();
  Runtime::setCurrent(previous_);
}

void QtRuntime::post(std::function<void()> work) {
  QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

bool QtRuntime::isCurrent() const {
  return QThread::currentThread() == context_->thread();
}

Clock::TimerId QtRuntime::schedule(Instant deadline, std::function<void()> work) {
  auto id = nextTimer_++;
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, work = std::move(work)] {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The timer is still emitting, so its deletion is deferred. Erasing the entry before work()
    // makes a cancel() of this id from inside the work a no-op.
    it->second->deleteLater();
    timers_.erase(it);
    work();
  });
  timers_.emplace(id, timer);
  auto wait = deadline - now();
  // Rounding up keeps the timer from firing ahead of its deadline: 1.2 ms left becomes 2, and a
  // deadline already past becomes 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  timer->start(static_cast<int>(std::clamp<long long>(ms, 0, 0x7fffffff)));
  return id;
}

void QtRuntime::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

}  // namespace platform
