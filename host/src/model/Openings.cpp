// Openings: the signal channels the local listener accepts and the overlay
// links the embedded node receives, each served by its own main-actor task
// that holds the host weakly; the roads' reply closures.

#include "host/HostModel.hpp"
#include "host/capture/Callback.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using connectivity::LinkError;
using connectivity::NativeLink;
using connectivity::SignalChannel;
using protocol::XText;
using Step = session::PairingStep;
using Cases = session::PairingStepCases;

namespace {

constexpr std::string_view expiredInvitation = "Mac 上的配对已过期。请在 Mac 上重新点「添加手机配对」。";

template <class Road>
void spawnOnMain(Weak<HostModel> self, std::shared_ptr<Road> road, platform::Runtime& runtime) {
  platform::Task::start(
      [self, road](platform::CancelToken) -> QCoro::Task<void> {
        if (auto* model = self.lock())
          co_await model->handle(road);
        else
          road->close();
      },
      runtime);
}

// The closures' bodies take their road by value, so the road outlives any
// copy of the closure that is dropped while a send is under way.
QCoro::Task<Admitted<void>> answerOnChannel(std::shared_ptr<SignalChannel> channel,
                                            std::optional<session::Envelope> answer) {
  if (!answer) {
    channel->close();
    co_return Admitted<void>{};
  }
  auto sent = co_await channel->send(*answer);
  if (!sent) co_return std::unexpected(AdmissionFailure(sent.error()));
  channel->close();
  co_return Admitted<void>{};
}

QCoro::Task<Admitted<void>> answerOnLink(std::shared_ptr<NativeLink> link, std::optional<session::Envelope> answer) {
  if (!answer) {
    link->close();
    co_return Admitted<void>{};
  }
  if (auto sent = link->send(*answer); !sent) co_return fail(sent.error());
  co_return Admitted<void>{};
}

QCoro::Task<Admitted<void>> answerInCloud(std::shared_ptr<connectivity::CloudMailbox> mailbox, std::string requestID,
                                          std::optional<session::Envelope> answer, platform::Runtime& runtime) {
  using Outcome = std::expected<void, connectivity::CloudFailure>;
  auto outcome = co_await callback<Outcome>(
      [mailbox, requestID, answer = std::move(answer)](std::function<void(Outcome)> done) mutable {
        mailbox->respond(requestID, std::move(answer), std::move(done));
      },
      runtime);
  if (!outcome) co_return std::unexpected(AdmissionFailure(outcome.error()));
  co_return Admitted<void>{};
}

}  // namespace

void HostModel::onChannel(std::shared_ptr<SignalChannel> channel) {
  if (channel) spawnOnMain(weak(), std::move(channel), platform_.runtime);
}

void HostModel::serveLink(std::shared_ptr<NativeLink> link) {
  if (link) spawnOnMain(weak(), std::move(link), platform_.runtime);
}

QCoro::Task<void> HostModel::handle(std::shared_ptr<SignalChannel> channel) {
  const auto self = weak();
  channel->start(firstMessageWithin);
  auto opening = co_await channel->receiveOpening();
  if (!self.lock()) {
    channel->close();
    co_return;
  }
  if (!opening) {
    channel->close();
    // The phone hanging up before a whole message is a normal end.
    if (linkError(AdmissionFailure(opening.error())) != LinkError::closed)
      showIfIdle(AdmissionFailure(opening.error()));
    co_return;
  }

  if (const auto* envelope = std::get_if<session::Envelope>(&*opening)) {
    // Admitted: the channel now belongs to the stored reply.
    auto admitted = co_await admitOffer(*envelope, channel);
    if (admitted) co_return;
    channel->close();
    if (self.lock()) showIfIdle(admitted.error());
    co_return;
  }

  if (const auto* step = std::get_if<session::PairingStep>(&*opening)) {
    if (!identity_) {
      channel->close();
      co_return;
    }
    if (const auto* ask = std::get_if<Cases::AskApproval>(step)) {
      co_await askApproval(channel, ask->phone, ask->name, *identity_);
      channel->close();
      co_return;
    }
    const auto& shown = invitation.get();
    if (shown && shown->isOpen(recordDate(platform_.wallClock()))) {
      statusMessage = XText::text("有手机正在输入配对码…");
      auto paired = co_await codePairing_->pair(channel, *step, *identity_, macName_);
      if (self.lock()) finishCodePairing(paired);
      channel->close();
      co_return;
    }
    (void)co_await channel->send(Step(Cases::Refused{std::string(expiredInvitation)}));
    channel->close();
    co_return;
  }

  // A paired phone asking whether this Mac is its host: answered only for a
  // paired sender whose own check holds; anything else sees the channel close.
  const auto& check = std::get<SignalChannel::Check>(*opening);
  if (!identity_ || !trusted->contains(session::PairedDevices::keyText(check.sender)) ||
      !identity_->validatesCheck(check.signedCheck, check.id, check.sender, false)) {
    channel->close();
    co_return;
  }
  auto sent = co_await channel->send(identity_->checkMessage(check.id, check.sender, true));
  channel->close();
  if (!sent && self.lock()) showIfIdle(AdmissionFailure(sent.error()));
}

QCoro::Task<void> HostModel::handle(std::shared_ptr<NativeLink> link) {
  const auto self = weak();
  auto received = co_await link->receive();
  if (!self.lock() || !received) {
    link->close();
    co_return;
  }
  // Admitted: the link stays open for the reply and the session.
  auto admitted = co_await admitOffer(std::move(*received), link);
  if (!admitted) link->close();
}

HostModel::Reply HostModel::channelReply(std::shared_ptr<SignalChannel> channel) {
  return [channel](std::optional<session::Envelope> answer) { return answerOnChannel(channel, std::move(answer)); };
}

HostModel::Reply HostModel::linkReply(std::shared_ptr<NativeLink> link) {
  return [link](std::optional<session::Envelope> answer) { return answerOnLink(link, std::move(answer)); };
}

HostModel::Reply HostModel::cloudReply(std::shared_ptr<connectivity::CloudMailbox> mailbox, std::string requestID) {
  return [mailbox, requestID, &runtime = platform_.runtime](std::optional<session::Envelope> answer) {
    return answerInCloud(mailbox, requestID, std::move(answer), runtime);
  };
}

void HostModel::showIfIdle(const AdmissionFailure& failure) {
  if (!*sharing && !*preparing && !pending) statusMessage = describe(failure);
}

void HostModel::embeddedNodeDisconnected() {
  if (embeddedLink && activeRoute == protocol::Route::tailscale) endSession(XText::text("内嵌节点已断开。"), false);
}

}  // namespace brimlock::host
