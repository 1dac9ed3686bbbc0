// Pairing: the bookkeeping after a code pairing, the login-password check
// behind it and the secret of an approved pairing.

#include <algorithm>

#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "host/input/RemoteUnlock.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

// An empty result only changes the status text; the invitation stays in place.
void HostModel::finishCodePairing(const std::optional<CodePairing::Paired>& paired) {
  if (!paired) {
    statusMessage = XText::text("配对没有完成。");
    return;
  }
  const auto now = platform_.wallClock();
  // An entry whose expiry equals now is already out. Pairing the same phone again replaces its
  // entry below and restarts its time.
  std::erase_if(codePaired, [now](const auto& entry) { return entry.second.expires <= now; });
  codePaired[paired->phone] = CodePaired{paired->invitation, now + codePairedFor};
  log::info(log::host, "phone \"{}\" paired by code; the pairing completes with its first session", paired->name);
  // With the invitation cleared, handle refuses the next code-pairing step that arrives on a
  // channel.
  invitation = std::optional<session::Invitation>();
  statusMessage = XText::text("“%1$@”已通过配对码和登录密码，正在连接…", paired->name);
}

// The buffer must hold at least 32 bytes, as first(32) requires; bytes beyond them are not
// written.
std::int32_t HostModel::fillRandomBytes32(std::span<std::uint8_t> buffer) {
  return platform_.system.secureRandom(buffer.first(32));
}

QCoro::Task<bool> HostModel::verifyLoginPassword(protocol::SecretString password) {
  co_return co_await verifyAccountPassword(platform_.directory, *directoryQueue_, std::move(password),
                                           platform_.runtime);
}

}  // namespace brimlock::host
