// The direct route through the iCloud mailbox: the account's Macs, the
// Mac's presence, and an offer handed over as a request record whose answer
// the mailbox polls for; the session's media then crosses the internet by
// ICE, both ends having gathered against STUN.
#include <format>

#include "PhoneMedia.hpp"
#include "connectivity/cloud/CloudKitMailbox.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::phone {

using connectivity::CloudFailure;
using connectivity::CloudKitMailbox;

namespace {

// The phone app's information entries: its mailbox lives in the container
// the Mac's app names too, so both reach one private database.
class PhoneBundle final : public platform::system::Bundle {
 public:
  bool hasInfo() const override { return true; }
  std::optional<std::string> infoText(std::string_view key) const override {
    if (key == "CFBundleIdentifier") return std::string(PhoneClient::keychainService);
    if (key == connectivity::cloud::containerKey) return std::string("iCloud.app.brimlock.host");
    return std::nullopt;
  }
  std::optional<std::filesystem::path> resourcePath(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

const PhoneBundle bundle;

std::string textOf(const CloudFailure& failure) {
  if (const auto* error = failure.as<platform::cloudkit::Error>())
    return std::format("{} ({} {})", failure.text(), failure.domain(), error->number());
  return failure.text();
}

}  // namespace

QCoro::Task<std::string> PhoneClient::macs() {
  if (!cloudKit_) co_return "failed: this phone reaches no iCloud mailbox";
  auto listed = co_await CloudKitMailbox::macs({.cloudKit = *cloudKit_, .bundle = bundle, .runtime = runtime_});
  if (!listed) co_return "failed: " + textOf(listed.error());
  if (listed->empty()) co_return "none";
  std::string out;
  for (const auto& mac : *listed)
    out += (out.empty() ? "" : "; ") + mac.name + " (" + session::DeviceIdentity::service(mac.key) + ")";
  co_return out;
}

QCoro::Task<std::expected<void, std::string>> PhoneClient::macOnline(const Bytes& mac) {
  if (!cloudKit_) co_return std::unexpected("this phone reaches no iCloud mailbox");
  auto mailbox = CloudKitMailbox::make(mac, {.cloudKit = *cloudKit_, .bundle = bundle, .runtime = runtime_});
  if (!mailbox) co_return std::unexpected(connectivity::describe(mailbox.error()));
  auto online = co_await (*mailbox)->onlineHost();
  if (!online) co_return std::unexpected(textOf(online.error()));
  co_return std::expected<void, std::string>{};
}

QCoro::Task<std::string> PhoneClient::offerByMailbox(OfferOptions options, Bytes mac) {
  if (!cloudKit_) co_return "failed: this phone reaches no iCloud mailbox";
  auto made = CloudKitMailbox::make(mac, {.cloudKit = *cloudKit_, .bundle = bundle, .runtime = runtime_});
  if (!made) co_return "failed: " + connectivity::describe(made.error());
  auto mailbox = *made;
  // Presence first; it also takes the server's time when the phone has no
  // sample yet: signing moves the offer's stamp onto it.
  auto online = co_await mailbox->onlineHost();
  if (!online) co_return "failed: cannot reach the Mac through iCloud: " + textOf(online.error());

  configureOverlay();
  auto plan = co_await connectivity::NativePlan::prepare(
      protocol::Route::direct, media_->network, nullptr, std::nullopt,
      connectivity::NativePlan::Environment{.runtime = runtime_, .stunServers = stunServers_});
  if (!plan) co_return "failed: the media path could not be prepared";
  media_->plan = *plan;
  options.route = protocol::Route::direct;
  const auto request = protocol::Uuid::random();
  auto init = offerFields(options, request, mac);
  init.media = (*plan)->description();
  auto envelope = signOffer(std::move(init));
  if (!envelope) co_return "failed: the offer could not be signed";

  auto exchanged = co_await mailbox->exchange(*envelope, request, identity_.publicKey(), !pairedWithMac());
  if (!exchanged) {
    const auto& failure = exchanged.error();
    if (failure.is(connectivity::CloudIssue::rejected)) co_return "refused: " + failure.text();
    if (const auto* link = failure.as<connectivity::LinkError>(); link && *link == connectivity::LinkError::timeout)
      co_return "no answer";
    co_return "failed: " + textOf(failure);
  }
  auto delivered = read(*exchanged, request);
  if (delivered.result != "answer" || !delivered.answer->media) co_return delivered.result;
  co_return co_await openNative(mac, *delivered.answer);
}

}  // namespace brimlock::phone
