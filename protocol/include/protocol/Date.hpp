#pragma once
// A point in time as seconds since 2001-01-01 00:00:00 UTC, the form in which
// dates travel in JSON (fractional seconds allowed).

#include <chrono>
#include <compare>

namespace brimlock::protocol {

struct Date {
  // Seconds from 1970-01-01 to 2001-01-01.
  static constexpr double unixOffset = 978307200.0;

  double sinceReferenceDate = 0;

  static Date fromUnix(double seconds) { return Date{seconds - unixOffset}; }
  static Date now() {
    using namespace std::chrono;
    return fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
  }
  double unixTime() const { return sinceReferenceDate + unixOffset; }

  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace brimlock::protocol
