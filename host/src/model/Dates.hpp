#pragma once
// The host's dates (its wall clock) as the dates of signed records, and back.

#include <chrono>

#include "host/HostPlatform.hpp"
#include "protocol/Date.hpp"

namespace brimlock::host {

inline protocol::Date recordDate(Date date) {
  return protocol::Date::fromUnix(std::chrono::duration<double>(date.time_since_epoch()).count());
}

inline Date hostDate(protocol::Date date) {
  return Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(date.unixTime()));
}

}  // namespace brimlock::host
