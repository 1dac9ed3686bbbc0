/*
 * Runs submitted work one item at a time on a thread that lives as long as the queue. mutex_
 * guards queue_ and stopping_, and wake_ tells loop() that one of them changed.
 */
#include "platform/runtime/SerialQueue.hpp"

#include <pthread.h>

namespace platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  async([&] {
    work();
    std::lock_guard lock(doneMutex);
    done = true;
    // Notifying under the lock keeps sync() from returning, and destroying these locals, while the
    // signal is still in use.
    doneSignal.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::loop() {
  pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything submitted has run
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so the work may itself call async().
    work();
  }
}

}  // namespace platform
