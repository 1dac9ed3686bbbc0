// Approval pairing: a phone on the local network asks, the Mac shows the
// request with four check digits, and the user allows or refuses within
// 60 s. Open only while an invitation is showing, one request at a time,
// throttled per address and by recent refusals (600 s sliding windows).

#include <algorithm>

#include "brimlock/systemlog.hpp"
#include "host/HostModel.hpp"
#include "host/capture/Callback.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/Passkey.hpp"

namespace brimlock::host {

using protocol::XText;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

namespace {

// Refusals go to the phone as source text; a failed send changes nothing.
QCoro::Task<void> refuse(connectivity::SignalChannel& channel, std::string_view text) {
  (void)co_await channel.send(Step(Cases::Refused{std::string(text)}));
}

}  // namespace

std::optional<std::vector<Date>> HostModel::recentAsks(const std::vector<Date>& dates, Date cutoff) {
  std::vector<Date> kept;
  std::ranges::copy_if(dates, std::back_inserter(kept), [cutoff](Date date) { return date > cutoff; });
  if (kept.empty()) return std::nullopt;
  return kept;
}

QCoro::Task<void> HostModel::askApproval(std::shared_ptr<connectivity::SignalChannel> channel, Bytes phone,
                                         std::string name, session::DeviceIdentity identity) {
  const auto self = weak();
  if (phone.size() != 32 || phone == identity.publicKey()) {
    co_await refuse(*channel, "配对请求无效。");
    co_return;
  }
  const auto now = platform_.wallClock();
  if (!invitation.get() || !invitation.get()->isOpen(recordDate(now))) {
    co_await refuse(*channel, "请先在 Mac 上点「添加手机配对」，再在手机上请求配对。");
    co_return;
  }
  const auto address = channel->connectedAddress().value_or("");

  const auto cutoff = now - askWindow;
  pairRefusals = recentAsks(pairRefusals, cutoff).value_or(std::vector<Date>{});
  for (auto it = pairAsks.begin(); it != pairAsks.end();) {
    if (auto kept = recentAsks(it->second, cutoff)) {
      it->second = std::move(*kept);
      ++it;
    } else {
      it = pairAsks.erase(it);
    }
  }
  if (pairRefusals.size() >= askLimit) {
    co_await refuse(*channel, "Mac 上已多次没有允许配对请求，请 10 分钟后再试，或改用配对码。");
    co_return;
  }
  if (auto it = pairAsks.find(address); it != pairAsks.end() && it->second.size() >= askLimit) {
    co_await refuse(*channel, "这台设备请求配对太频繁，请 10 分钟后再试，或改用配对码。");
    co_return;
  }
  pairAsks[address].push_back(now);
  if (pairRequest.get()) {
    co_await refuse(*channel, "Mac 正在处理另一台手机的配对请求，请稍后再试。");
    co_return;
  }

  const auto shownName = pairRequestName(name);
  const auto check = session::Passkey::checkDigits(identity.publicKey(), phone);
  auto waiting = co_await channel->send(Step(Cases::AwaitingApproval{identity.publicKey(), macName_}));
  if (!self.lock() || !waiting) co_return;
  // Another ask may have published its request while this one was sending.
  if (pairRequest.get()) {
    co_await refuse(*channel, "Mac 正在处理另一台手机的配对请求，请稍后再试。");
    co_return;
  }

  pairRequest = PairRequest{shownName, address, check};
  statusMessage = XText::text("“%1$@”请求配对…", shownName);
  platform_.application.requestUserAttention(platform::system::AttentionRequest::critical);

  const auto token = Uuid::random();
  const bool allowed = co_await callback<bool>(
      [self, token](std::function<void(bool)> decision) {
        if (auto* model = self.lock()) model->awaitDecision(std::move(decision), token);
      },
      platform_.runtime);
  if (!self.lock()) co_return;

  if (!allowed) {
    statusMessage = XText::text("没有允许“%1$@”配对。", shownName);
    co_await refuse(*channel, "Mac 上没有允许这次配对。");
    co_return;
  }
  Bytes secret(32);
  if (fillRandomBytes32(secret) != 0) {
    co_await refuse(*channel, "Mac 无法生成配对密钥。");
    co_return;
  }
  const auto approvedAt = platform_.wallClock();
  std::erase_if(codePaired, [approvedAt](const auto& entry) { return entry.second.expires <= approvedAt; });
  codePaired[phone] = CodePaired{secret, approvedAt + codePairedFor};
  log::info(log::host, "phone \"{}\" paired by approval on the Mac; the pairing completes with its first session",
            shownName);
  (void)co_await channel->send(Step(Cases::Approved{secret}));
  if (self.lock()) statusMessage = XText::text("已允许“%1$@”配对，正在连接…", shownName);
}

void HostModel::awaitDecision(std::function<void(bool)> decision, Uuid token) {
  pairDecision = std::move(decision);
  pairToken = token;
  platform::Task::start(
      [self = weak(), token](platform::CancelToken cancel) -> QCoro::Task<void> {
        if (auto* model = self.lock()) co_await model->expireDecision(token, cancel);
      },
      platform_.runtime);
}

QCoro::Task<void> HostModel::expireDecision(Uuid token, platform::CancelToken cancel) {
  const auto self = weak();
  if (!co_await platform_.runtime.sleep(decisionTimeout, cancel)) co_return;
  if (self.lock() && pairToken == token) answerPairRequest(false);
}

void HostModel::answerPairRequest(bool allow) {
  if (!pairDecision) return;
  if (!allow) pairRefusals.push_back(platform_.wallClock());
  auto decision = std::move(pairDecision);
  pairDecision = nullptr;
  pairToken = std::nullopt;
  pairRequest = std::nullopt;
  decision(allow);
}

}  // namespace brimlock::host
