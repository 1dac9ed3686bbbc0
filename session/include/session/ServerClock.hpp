#pragma once
// ServerClock: the host's estimate of the shared server's time.
//
// Signed descriptions carry the time they were issued, which the receiver
// checks against its own clock; two devices whose clocks disagree would fail
// that check. The iCloud mailbox times each record it saves and reports the
// server's stamp with observe(); the estimate keeps the offset of the server's
// clock from the local wall clock, and now() is the local time corrected by it.
//
// One sample is kept, the latest usable observation (round trip of 0 s or
// more and under 20 s; the server's stamp is taken to be the midpoint). It
// never expires by age, but a read that finds the wall clock has been set by
// 2 s or more since the sample (measured against the continuous clock, which
// keeps counting while the machine sleeps) drops it. Nothing is persisted.
//
// The static members work on the process's estimate; an Estimate with its
// own clock sources serves tests. Every member is safe on any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "protocol/Date.hpp"

namespace brimlock::session {

class ServerClock {
 public:
  using Date = protocol::Date;

  // The clocks an estimate reads: the wall clock and a continuous clock in
  // nanoseconds that keeps counting during sleep.
  struct Sources {
    std::function<Date()> wall = &Date::now;
    std::function<std::uint64_t()> continuous = &ServerClock::continuousNanoseconds;
  };

  class Estimate {
   public:
    Estimate() = default;
    explicit Estimate(Sources sources) : sources_(std::move(sources)) {}

    // `server`: the server's stamp; `sent` and `received`: the local times
    // just before the request and just after its reply. An unusable
    // observation is ignored.
    void observe(Date server, Date sent, Date received);
    // Seconds to add to the local clock; none without a valid sample.
    std::optional<double> offset();
    // The local time plus the offset (plus 0 without one).
    Date now();
    void reset();

   private:
    struct Sample {
      double offset;
      Date wall;
      std::uint64_t continuous;
    };
    Sources sources_;
    std::mutex mutex_;
    std::optional<Sample> sample_;
  };

  ServerClock() = delete;

  static void observe(Date server, Date sent, Date received) { process().observe(server, sent, received); }
  static std::optional<double> offset() { return process().offset(); }
  static Date now() { return process().now(); }
  static void reset() { process().reset(); }

  // The process's estimate.
  static Estimate& process();

  // Nanoseconds of the continuous clock (CLOCK_BOOTTIME: unlike
  // CLOCK_MONOTONIC it keeps counting while the machine sleeps).
  static std::uint64_t continuousNanoseconds();
};

}  // namespace brimlock::session
