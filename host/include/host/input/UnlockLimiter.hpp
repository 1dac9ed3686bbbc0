#pragma once
// Remote unlock's admission of password checks: at most one check at a time,
// and per attempt key (the phone key's Base64 text) a back-off that grows
// with the wrong passwords sent in a row. Strikes live in memory only; an
// entry leaves only through a correct password for the same key.
//
// An attempt answers true (correct), false (wrong: one more strike; a check
// that cannot reach the directory counts as wrong) or none (refused without a
// check: the key's back-off runs, or another check is under way; no strike).
// Main actor only.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "protocol/SecretString.hpp"

namespace brimlock::host {

class UnlockLimiter {
 public:
  using Date = std::chrono::system_clock::time_point;
  using Verify = std::function<QCoro::Task<bool>(protocol::SecretString password)>;
  struct Strike {
    int count = 0;
    Date last{};
  };

  UnlockLimiter() = default;
  UnlockLimiter(std::function<Date()> wallClock, Verify check) : verify(std::move(check)), now(std::move(wallClock)) {}

  std::map<std::string, Strike> strikes;  // by attempt key
  bool checking = false;
  // The check itself; unset, every check fails.
  Verify verify;
  std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

  // The wait after the latest wrong password: none below 3 strikes, then
  // 10 s doubling with each strike, 3600 s from 12 on.
  static std::chrono::seconds backOff(int count);

  // Checks `password` unless the key's back-off runs or a check is under way.
  QCoro::Task<std::optional<bool>> attempt(std::string user, protocol::SecretString password);
};

}  // namespace brimlock::host
