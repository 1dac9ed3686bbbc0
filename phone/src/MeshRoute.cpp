// The overlay route through the phone's own embedded node: an auth-key
// login against a coordination server, the node started from the kept
// registration, and offers on a link dialled to the Mac's overlay address.
// The Mac serves only phones whose contact a native session recorded, and
// the phone dials only a Mac whose contact (pin, overlay address) it
// recorded from such a session's answer.
#include <QUrl>

#include "PhoneMedia.hpp"
#include "brimlock/log.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::phone {

using connectivity::NativeLink;
using Record = session::PairedDevices::NativeRecord;

namespace {

constexpr std::string_view target = "brimlock::phone";
// How long a started node may take to come online before a dial gives up.
constexpr auto onlineWithin = std::chrono::seconds(30);

// The engine logs in only over https (any other address would fall back to
// the public server): said here rather than logging in somewhere else.
bool usableControl(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

std::string dialFailure(const connectivity::MeshNetwork::DialFailure& failure) {
  if (const auto* link = std::get_if<connectivity::LinkError>(&failure)) return connectivity::errorDescription(*link);
  return "the media identity could not be loaded";
}

}  // namespace

bool PhoneClient::overlayRegistered() {
  auto saved = session::PairedDevices::record<std::string>(Record::registration, *keychain_);
  return saved && *saved;
}

void PhoneClient::configureOverlay() {
  std::set<std::string> paired;
  if (auto mac = macKey()) paired.insert(session::PairedDevices::keyText(*mac));
  // The node runs while this phone has a registration; it serves nothing
  // (`incoming` stays unset) and only dials.
  media_->network.configure(overlayRegistered(), identity_.publicKey(), std::move(paired));
}

void PhoneClient::remember(const Bytes& mac, const session::Description& answer) {
  auto contact = *answer.media;
  if (answer.tailAddress) contact.tailIP = answer.tailAddress;
  if (!media_->network.trust(mac, contact)) log::warn(target, "the Mac's contact could not be stored");
}

QCoro::Task<std::string> PhoneClient::overlayLogin(protocol::SecretString authKey, std::string control) {
  if (!usableControl(control)) co_return "failed: the coordination server must be an https address";
  configureOverlay();
  if (overlayRegistered()) co_return "failed: already logged in; the node starts from its registration";
  const std::string name = media_->network.deviceName();
  auto stored = session::PairedDevices::record<std::string>(Record::machine, *keychain_);
  if (!stored) co_return "failed: the keychain cannot be read";
  const std::string machine = *stored ? **stored : BrimlockEngine::meshMachineKey();
  if (!session::PairedDevices::store(machine, Record::machine, *keychain_))
    co_return "failed: the keychain cannot be written";
  // The key goes to the engine and nowhere else.
  auto state =
      co_await connectivity::MeshNetwork::engineLoginWithKey(name, machine, std::string(authKey.reveal()), control);
  if (!state || state->empty())
    co_return "failed: the registration did not succeed (check the key, its expiry and the server's address)";
  if (!session::PairedDevices::store(*state, Record::registration, *keychain_))
    co_return "failed: the registration could not be kept";
  configureOverlay();
  const auto deadline = runtime_.now() + onlineWithin;
  while (!media_->network.ownIP() && runtime_.now() < deadline) co_await runtime_.sleep(std::chrono::milliseconds(100));
  if (auto ip = media_->network.ownIP()) co_return "online " + *ip + " as " + name;
  co_return "failed: registered, but the node did not come online: " + media_->network.status();
}

QCoro::Task<std::expected<std::shared_ptr<NativeLink>, std::string>> PhoneClient::dialOverlay(Bytes mac) {
  if (!overlayRegistered()) co_return std::unexpected("no overlay login on this phone: run overlay-login first");
  configureOverlay();
  const auto& contacts = media_->network.contacts();
  const auto contact = contacts.find(session::PairedDevices::keyText(mac));
  if (contact == contacts.end() || !contact->second.ip)
    co_return std::unexpected(
        "no overlay contact of the Mac yet: run a session on the local route while the Mac's node is online");
  const auto deadline = runtime_.now() + onlineWithin;
  while (!media_->network.available(mac) && runtime_.now() < deadline)
    co_await runtime_.sleep(std::chrono::milliseconds(100));
  if (!media_->network.available(mac))
    co_return std::unexpected("the phone's overlay node is not online: " + media_->network.status());
  auto link = co_await media_->network.dial(std::move(mac));
  if (!link) co_return std::unexpected("cannot reach the Mac on the overlay: " + dialFailure(link.error()));
  co_return *link;
}

QCoro::Task<PhoneClient::Delivered> PhoneClient::deliverOnLink(std::shared_ptr<NativeLink> link,
                                                               session::Envelope envelope, protocol::Uuid request,
                                                               platform::Duration within) {
  if (auto sent = link->send(envelope); !sent)
    co_return Delivered{"failed: cannot reach the Mac" + where() + ": " + connectivity::errorDescription(sent.error())};
  // A rejected offer sees the link close; one left unanswered is closed here.
  auto timer = runtime_.clock().schedule(runtime_.now() + within, [link] { link->close(); });
  auto answer = co_await link->receive();
  runtime_.clock().cancel(timer);
  if (!answer) co_return Delivered{"no answer"};
  co_return read(*answer, request);
}

}  // namespace brimlock::phone
