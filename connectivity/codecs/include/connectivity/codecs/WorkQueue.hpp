#pragma once
// A serial queue with one-shot timers and the two clocks the encoders read:
// the system uptime (seconds, rate and refresh decisions, packet send times)
// and the host clock (nanoseconds, the capture time stamps of frames).
//
// DispatchWorkQueue is the running one: a thread named after the label, the
// monotonic clock as uptime and the boot-time clock (the runtime's, which
// stamps captured frames) as host clock. Tests use a queue in virtual time.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brimlock::connectivity {

class WorkQueue {
 public:
  // A timer whose handler runs on the queue. arm() replaces an earlier
  // arming; cancel() and destruction disarm it.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void arm(double afterSeconds, double leewaySeconds) = 0;
    virtual void cancel() = 0;
  };

  virtual ~WorkQueue() = default;
  virtual void async(std::function<void()> work) = 0;
  // Runs `work` on the queue and waits for it. Never call from the queue.
  virtual void sync(const std::function<void()>& work) = 0;
  virtual std::unique_ptr<Timer> makeTimer(std::function<void()> handler) = 0;
  virtual double uptime() const = 0;             // seconds
  virtual std::int64_t uptimeNanos() const = 0;  // the same clock in nanoseconds
  virtual std::int64_t hostNanos() const = 0;    // host clock
};

class DispatchWorkQueue final : public WorkQueue {
 public:
  explicit DispatchWorkQueue(std::string label);
  // Runs the work already queued (timers not yet due are dropped), then stops.
  ~DispatchWorkQueue() override;

  void async(std::function<void()> work) override;
  void sync(const std::function<void()>& work) override;
  std::unique_ptr<Timer> makeTimer(std::function<void()> handler) override;
  double uptime() const override;
  std::int64_t uptimeNanos() const override;
  std::int64_t hostNanos() const override;

 private:
  class DispatchTimer;
  struct Armed {
    std::uint64_t timer;
    std::function<void()> handler;
  };
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::int64_t, Armed> timers_;  // by deadline (uptime ns)
  std::uint64_t nextTimer_ = 1;
  bool stopping_ = false;
  std::string label_;
  std::thread thread_;
};

}  // namespace brimlock::connectivity
