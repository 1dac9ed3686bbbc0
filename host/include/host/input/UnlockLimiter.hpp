#pragma once
// The back-off of remote unlock attempts: wrong passwords in a row per phone
// and the time of the last one. Its attempt and its directory password check
// come with remote unlock; the host creates it empty at start-up.

#include <chrono>
#include <map>
#include <string>

namespace brimlock::host {

struct UnlockLimiter {
  struct Strike {
    int count = 0;
    std::chrono::system_clock::time_point last{};
  };
  std::map<std::string, Strike> strikes;  // by the phone key's Base64 text
  bool checking = false;
};

}  // namespace brimlock::host
