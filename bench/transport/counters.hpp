#pragma once
// What one stretch of the benchmark cost the whole process: heap
// allocations (malloc and everything built on it, the QUIC library's and
// OpenSSL's included), re-arms of the reactor's timer, and the times a
// thread went to sleep waiting (each one a wake to come).

#include <cstdint>

namespace bench_transport {

struct Counts {
  std::uint64_t allocations = 0;
  std::uint64_t timer_rearms = 0;
  std::uint64_t sleeps = 0;

  Counts operator-(const Counts& earlier) const {
    return {allocations - earlier.allocations, timer_rearms - earlier.timer_rearms, sleeps - earlier.sleeps};
  }
  Counts& operator+=(const Counts& more) {
    allocations += more.allocations;
    timer_rearms += more.timer_rearms;
    sleeps += more.sleeps;
    return *this;
  }
};

Counts counts_now();

}  // namespace bench_transport
