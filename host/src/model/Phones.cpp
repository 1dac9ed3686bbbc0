// Invitations and paired phones: opening a one-time invitation, finishing an
// accepted offer as a pairing only, and the trust store's per-phone actions.
// Keychain failures leave every published dictionary as it was.

#include <algorithm>

#include "host/HostModel.hpp"
#include "model/Dates.hpp"
#include "protocol/XText.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::host {

using platform::defaults::Value;
using protocol::XText;
using session::Description;
using session::PairedDevices;

namespace {

// Replaces the whole stored dictionary, so a key erased from the map also disappears from the
// defaults.
void writeRemovedPhones(platform::defaults::UserDefaults& defaults, const std::map<std::string, Date>& removed) {
  platform::defaults::Dictionary dict;
  for (const auto& [key, when] : removed) dict.emplace(key, Value(when));
  defaults.set("removedPhones", Value(std::move(dict)));
}

}  // namespace

// Services start first because the listener is tested right after. Without an identity the
// invitation is cleared, so an older one does not stay on show.
void HostModel::createInvitation() {
  startServices();
  if (!listener_) return;  // no invitation without the local listener
  setupPage = std::nullopt;
  invitation = identity_ ? std::optional(identity_->invite(recordDate(platform_.wallClock())))
                         : std::optional<session::Invitation>();
}

// Runs only while the offer is still the pending request and its reply road is unused. The offer
// is taken by value because its name is read again after the send suspends.
QCoro::Task<void> HostModel::finishPairingOnly(Description offer) {
  const auto self = weak();
  if (!identity_ || !reply) co_return;
  if (!pending || pending->request != offer.request) co_return;
  const auto attempt = generation;
  // Each ending step leaves a newer session alone.
  const auto end = [&](std::string notice) {
    // The weak lock comes before generation is read: after a suspension the model may be gone, and
    // the captured this with it.
    if (self.lock() && generation == attempt) endSession(std::move(notice), false);
  };
  const auto failed = [&](const AdmissionFailure& failure) { end(XText::text("配对未完成：") + describe(failure)); };

  const bool pairingOnly =
      offer.features && std::ranges::contains(*offer.features, session::SessionFeature::pairingOnly);
  if (pairingOnly) {
    // The answer is made before the phone is remembered, so a failure here leaves the trust store
    // untouched.
    auto answer = makeAnswer(offer, *identity_);
    if (!answer) co_return failed(answer.error());
    // A phone already trusted keeps its stored name; the name in the offer is then not saved.
    if (!trusted->contains(PairedDevices::keyText(offer.sender)))
      if (auto remembered = rememberPhone(offer.sender, offer.name, false); !remembered)
        co_return failed(remembered.error());
    // Taking the closure empties the member, so nothing else can answer on this road while the
    // send is suspended.
    auto road = std::exchange(reply, nullptr);
    auto sent = co_await road(std::move(*answer));
    if (!sent) co_return failed(sent.error());
    co_return end(XText::text("已配对“%1$@”。完成设置后即可远程连接。", offer.name));
  }
  // Signed before the road is taken, so a failure still lets the session's
  // end close the road.
  auto refused = identity_->sign(refusal(offer, "请先在 Mac 上完成远程设置，或更新手机端后再配对。"));
  if (!refused) co_return failed(refused.error());
  auto road = std::exchange(reply, nullptr);
  auto sent = co_await road(std::move(*refused));
  if (!sent) co_return failed(sent.error());
  end(XText::text("请先完成设置，或更新手机端后再配对。"));
}

// Each dictionary is changed as a copy, saved to the keychain and only then published. The names
// are saved before the grants.
std::expected<void, session::IdentityFailure> HostModel::rememberPhone(const Bytes& phone, const std::string& name,
                                                                       bool grant) {
  const auto key = PairedDevices::keyText(phone);
  // Must be read before trusted is assigned below, after which the key would always be found.
  const bool isNew = !trusted->contains(key);
  auto phones = trusted.get();
  phones[key] = name;
  if (auto saved = PairedDevices::save(phones, neighbours_.keychain); !saved) return std::unexpected(saved.error());
  trusted = std::move(phones);
  // Pairing again takes back the removal that revoke recorded.
  removedPhones_.erase(key);
  writeRemovedPhones(platform_.defaults, removedPhones_);

  auto updated = grants_.get();
  // With grant set, the phone gets control whatever it had before. Without it, only a new phone
  // with no grant entry gets control; a known phone keeps what setGrant chose, and the second
  // keychain save is skipped.
  if (grant)
    updated[key] = session::DeviceGrant::control;
  else if (isNew && !updated.contains(key))
    updated[key] = session::DeviceGrant::control;
  else
    return {};
  if (auto saved = PairedDevices::saveGrants(updated, neighbours_.keychain); !saved)
    return std::unexpected(saved.error());
  grants_ = std::move(updated);
  return {};
}

// Adds an entry if the phone has none. A failed save shows its reason and leaves the published
// grants alone.
void HostModel::setGrant(session::DeviceGrant grant, const std::string& phone) {
  auto updated = grants_.get();
  updated[phone] = grant;
  if (auto saved = PairedDevices::saveGrants(updated, neighbours_.keychain); !saved) {
    statusMessage = session::describe(saved.error());
    return;
  }
  grants_ = std::move(updated);
}

// The nickname is worked out against the phone's own paired name, which is empty for an untrusted
// phone. No nickname as the result removes the entry, so the paired name itself is never changed
// here.
void HostModel::rename(const std::string& phone, const std::string& name) {
  std::optional<std::string> own;
  if (auto it = trusted->find(phone); it != trusted->end()) own = it->second;
  auto updated = nicknames.get();
  if (auto nickname = nicknameFor(name, own))
    updated[phone] = std::move(*nickname);
  else
    updated.erase(phone);
  nicknames = std::move(updated);
}

void HostModel::revoke(const std::string& phone) {
  const auto revoked = XText::text("已撤销配对。该手机需要重新扫码。");
  // The running session ends before the keychain is touched, so it is over even when a save fails
  // below.
  if (attemptKey && PairedDevices::keyText(*attemptKey) == phone) endSession(revoked, false);
  // Without this, followsLastSession could still accept a later offer from the revoked phone that
  // names its last session.
  if (lastSession && PairedDevices::keyText(lastSession->key) == phone) lastSession = std::nullopt;

  auto phones = trusted.get();
  auto updatedGrants = grants_.get();
  phones.erase(phone);
  updatedGrants.erase(phone);
  // Both saves must succeed before either dictionary is published; the early return also skips the
  // nickname, the removal record and the mesh.
  auto saved = PairedDevices::save(phones, neighbours_.keychain);
  if (saved) saved = PairedDevices::saveGrants(updatedGrants, neighbours_.keychain);
  if (!saved) {
    statusMessage = session::describe(saved.error());
    return;
  }
  trusted = std::move(phones);
  grants_ = std::move(updatedGrants);
  auto names = nicknames.get();
  names.erase(phone);
  nicknames = std::move(names);
  removedPhones_[phone] = platform_.wallClock();
  writeRemovedPhones(platform_.defaults, removedPhones_);
  mesh_->forget(phone);
  // Needed for a phone that had no running session, since endSession was not called with this
  // text.
  statusMessage = revoked;
}

}  // namespace brimlock::host
