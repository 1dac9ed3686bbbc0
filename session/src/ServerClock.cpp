/*
 * Estimates how far the server's clock is from the local one. observe turns one exchange into an
 * offset that replaces the earlier sample, offset returns it only while the wall clock keeps pace
 * with the boot clock, and now falls back to plain wall time without one. The sample is shared
 * between threads, so it is read and written under mutex_.
 */
#include "session/ServerClock.hpp"

#include <time.h>

#include <cmath>

namespace brimlock::session {

void ServerClock::Estimate::observe(Date server, Date sent, Date received) {
  const double rtt = received.sinceReferenceDate - sent.sinceReferenceDate;
  if (!(rtt >= 0 && rtt < 20)) return;  // a NaN fails too
  // Assumes the server read its clock halfway through the exchange: sent 100, received 104 and
  // server 112 give 112 - 102 = 10.
  const double offset = server.sinceReferenceDate - (sent.sinceReferenceDate + rtt * 0.5);
  const std::uint64_t continuous = sources_.continuous();
  std::lock_guard lock(mutex_);
  sample_ = Sample{offset, received, continuous};
}

std::optional<double> ServerClock::Estimate::offset() {
  std::lock_guard lock(mutex_);
  if (!sample_) return std::nullopt;
  const double wallElapsed = sources_.wall().sinceReferenceDate - sample_->wall.sinceReferenceDate;
  const double continuousElapsed =
      static_cast<double>(static_cast<std::int64_t>(sources_.continuous() - sample_->continuous)) / 1e9;
  if (std::fabs(wallElapsed - continuousElapsed) < 2) return sample_->offset;
  // The wall clock was set since the sample (or the difference is NaN).
  sample_.reset();
  return std::nullopt;
}

ServerClock::Date ServerClock::Estimate::now() {
  const double shift = offset().value_or(0);
  return Date{sources_.wall().sinceReferenceDate + shift};
}

void ServerClock::Estimate::reset() {
  std::lock_guard lock(mutex_);
  sample_.reset();
}

ServerClock::Estimate& ServerClock::process() {
  static Estimate estimate;
  return estimate;
}

std::uint64_t ServerClock::continuousNanoseconds() {
  timespec ts{};
  // CLOCK_BOOTTIME keeps counting during suspend and ignores clock changes, so sleep alone does
  // not make offset drop its sample.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace brimlock::session
