// The iCloud signalling loop: one subscription to silent pushes, then passes
// at the session's pace; each pass keeps the presence advert fresh, reads the
// offers waiting in the mailbox and hands each new one to admission once,
// backing off on errors. Every interval here is on the wall clock; only the
// loop's 1 s tick sleeps on the runtime's.

#include <algorithm>
#include <cmath>

#include "host/HostModel.hpp"
#include "host/capture/Callback.hpp"
#include "protocol/Base64.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using connectivity::CloudFailure;
using connectivity::CloudMailbox;
using connectivity::CloudOffer;
using protocol::XText;

namespace {

using Outcome = std::expected<void, CloudFailure>;
using OffersOutcome = std::expected<std::vector<CloudOffer>, CloudFailure>;

constexpr auto tick = std::chrono::seconds(1);

Date::duration after(double seconds) {
  return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Not before max(retry-after, 60) s: a failed advert or subscription.
double retryDelay(const CloudFailure& failure) {
  return std::max(failure.retryAfter().value_or(HostModel::cloudRetryFloor), HostModel::cloudRetryFloor);
}

}  // namespace

QCoro::Task<void> HostModel::runCloudLoop(Weak<HostModel> self, std::shared_ptr<CloudMailbox> mailbox,
                                          platform::Runtime& runtime, platform::CancelToken token) {
  Date subscribeAfter = Date::min();
  if (auto* model = self.lock())
    model->platform_.application.registerForRemoteNotifications();
  else
    co_return;
  while (!token.isCancelled()) {
    auto* model = self.lock();
    if (!model) co_return;
    if (!model->cloudSubscribed && !(model->platform_.wallClock() < subscribeAfter)) {
      const auto subscribed = co_await callback<Outcome>(
          [mailbox](std::function<void(Outcome)> done) { mailbox->subscribe(done); }, runtime);
      model = self.lock();
      if (!model || token.isCancelled()) co_return;
      if (subscribed)
        model->cloudSubscribed = true;
      else
        subscribeAfter = model->platform_.wallClock() + after(retryDelay(subscribed.error()));
    }
    co_await model->pollCloud();
    model = self.lock();
    if (!model) co_return;
    const Date passEnded = model->platform_.wallClock();
    // The spacing is worked out afresh at every tick.
    while (true) {
      if (token.isCancelled()) co_return;
      model = self.lock();
      if (!model) co_return;
      const auto spacing = std::chrono::seconds(model->suspendedUntil ? 2 : *model->sharing ? 5 : 4);
      if (model->platform_.wallClock() - passEnded >= spacing) break;
      if (!co_await runtime.sleep(tick, token)) co_return;
    }
  }
}

QCoro::Task<void> HostModel::pollCloud() {
  if (polling || platform_.wallClock() < pollAfter || !cloud_) co_return;
  const auto self = weak();
  polling = true;
  co_await pollSteps(cloud_);
  if (auto* model = self.lock()) model->polling = false;
}

QCoro::Task<void> HostModel::pollSteps(std::shared_ptr<CloudMailbox> mailbox) {
  const auto self = weak();
  auto& runtime = platform_.runtime;
  // After every wait: the model is gone, or the mailbox was replaced meanwhile.
  const auto replaced = [&] {
    auto* model = self.lock();
    return !model || model->cloud_ != mailbox;
  };

  // The presence advert, when due; the offers are polled whatever it gives.
  if (!(platform_.wallClock() < nextAdvert)) {
    std::optional<std::string> tail;
    if (*tailEnabled) {
      const auto addresses = platform_.tailAddresses();  // in ascending text order
      if (!addresses.empty()) tail = *addresses.begin();
    }
    const auto announced = co_await callback<Outcome>(
        [mailbox, name = macName_, tail](std::function<void(Outcome)> done) { mailbox->announce(name, tail, done); },
        runtime);
    if (replaced()) co_return;
    const auto now = platform_.wallClock();
    if (announced) {
      nextAdvert = now + advertEvery;
      advertIssue = std::nullopt;
    } else {
      nextAdvert = now + after(retryDelay(announced.error()));
      advertIssue = XText::text("在线记录写入失败（%1$@）", std::to_string(announced.error().code()));
    }
  }

  // Paired phones, then removed ones (so that admission refuses their requests).
  std::vector<std::vector<std::uint8_t>> keys;
  for (const auto& [key, name] : trusted.get())
    if (auto bytes = protocol::base64::decode(key)) keys.push_back(std::move(*bytes));
  for (const auto& [key, when] : removedPhones_)
    if (auto bytes = protocol::base64::decode(key)) keys.push_back(std::move(*bytes));
  const auto polled = co_await callback<OffersOutcome>(
      [mailbox, keys = std::move(keys), newcomers = *sameAccountPairing](std::function<void(OffersOutcome)> done) {
        mailbox->offers(keys, newcomers, done);
      },
      runtime);
  if (replaced()) co_return;

  if (!polled) {
    const auto& issue = polled.error();
    const int n = cloudFailures;
    ++cloudFailures;
    double delay = std::min(3.0 * static_cast<double>(1 << std::min(n, 4)), 30.0);
    if (const auto wait = issue.retryAfter()) delay = std::max(*wait, 3.0);
    pollAfter = platform_.wallClock() + after(delay);
    cloudStatus = CloudStatus::withIssue(XText::text("iCloud 信令暂不可用（%1$@ %2$@），%3$@ 秒后重试。",
                                                     issue.domain(), std::to_string(issue.code()),
                                                     std::to_string(static_cast<long long>(std::ceil(delay)))));
    co_return;
  }

  cloudFailures = 0;
  cloudStatus = advertIssue ? CloudStatus::withIssue(XText::text("正在接收 iCloud 请求 · ") + *advertIssue)
                            : CloudStatus::ready();
  const auto now = platform_.wallClock();
  std::erase_if(handledOffers, [now](const auto& entry) { return !isUnexpiredOffer(entry, now); });
  for (const auto& offer : *polled) {
    auto* model = self.lock();
    if (!model) co_return;
    if (handledOffers.contains(offer.id)) continue;
    if (cloud_ != mailbox) co_return;
    // Entered before admission: it is handed over once, whatever admission makes of it.
    handledOffers[offer.id] = platform_.wallClock() + offerKept;
    const auto admitted = co_await admitOffer(offer);
    if (!self.lock()) co_return;
    if (!admitted) {
      (void)co_await callback<Outcome>(
          [mailbox, id = offer.id](std::function<void(Outcome)> done) { mailbox->respond(id, std::nullopt, done); },
          runtime);
    }
  }
}

}  // namespace brimlock::host
