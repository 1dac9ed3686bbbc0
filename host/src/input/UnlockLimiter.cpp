#include "host/input/UnlockLimiter.hpp"

namespace brimlock::host {

std::chrono::seconds UnlockLimiter::backOff(int count) {
  if (count < 3) return std::chrono::seconds(0);
  if (count >= 12) return std::chrono::seconds(3600);  // 10 x 2^9 is past the cap already
  return std::chrono::seconds(10LL << (count - 3));
}

QCoro::Task<std::optional<bool>> UnlockLimiter::attempt(std::string user, protocol::SecretString password) {
  if (auto it = strikes.find(user); it != strikes.end())
    if (now() - it->second.last < backOff(it->second.count)) co_return std::nullopt;
  if (checking) co_return std::nullopt;
  checking = true;
  const bool correct = verify ? co_await verify(std::move(password)) : false;
  if (correct) {
    strikes.erase(user);
  } else {
    auto& strike = strikes[user];
    strike.count += 1;
    strike.last = now();
  }
  checking = false;
  co_return correct;
}

}  // namespace brimlock::host
