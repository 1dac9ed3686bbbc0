/*
 * Mirrors the host model and the selected language into properties that a view can bind to. A
 * change in either schedules a refresh, which reads the model again and assigns each property
 * together with its change signal. Commands go the other way, to the engine, the model or the
 * system settings, and leave the properties to the next refresh.
 */
#include "PanelView.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "host/AppShell.hpp"
#include "host/HostModel.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

PanelView::PanelView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
  // The provider shares picture_ with this object, so refresh can replace the image without
  // registering a provider again.
  engine_.addImageProvider(QStringLiteral("pairing"), new PairingImageProvider(picture_));
  refresh();
  watches_.push_back(engine_.model().observeWillChange([this] { refresh_.schedule(); }));
  // The status line and the product name are texts of the selected language.
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

PanelView::~PanelView() = default;

void PanelView::refresh() {
  const auto& model = engine_.model();
  const auto edition = model.blockedByEdition.get();
  assign(productName_, QString::fromStdString(host::productName()), this, &PanelView::productNameChanged);
  assign(statusText_, QString::fromStdString(model.statusText()), this, &PanelView::statusTextChanged);
  assign(sharing_, *model.sharing, this, &PanelView::sharingChanged);
  assign(blockedEdition_, edition ? QString::fromStdString(std::string(session::rawValue(*edition))) : QString(), this,
         &PanelView::blockedEditionChanged);
  assign(keychainPaused_, *model.keychainPaused, this, &PanelView::keychainPausedChanged);
  assign(pairingCode_, QString::fromStdString(model.pairingCode->value_or("")), this, &PanelView::pairingCodeChanged);
  const auto& invite = *model.invitation;
  assign(pairingOpen_, invite.has_value(), this, &PanelView::pairingOpenChanged);
  assign(engaged_,
         model.pendingName->has_value() || model.pairRequest->has_value() || *model.sharing || *model.preparing, this,
         &PanelView::engagedChanged);

  const auto secret = invite ? std::optional(invite->secret) : std::nullopt;
  // The comparison is on the secret, so the many refreshes that leave it alone don't draw the QR
  // code again. An image that comes out null leaves pairingImage_ empty until the secret changes.
  if (secret != shownSecret_) {
    shownSecret_ = secret;
    auto image = invite ? invitationQRImage(*invite) : QImage();
    const bool shown = !image.isNull();
    picture_->set(std::move(image));
    // A new name for each picture, so the view loads it again.
    assign(pairingImage_, shown ? QStringLiteral("image://pairing/%1").arg(++pictures_) : QString(), this,
           &PanelView::pairingImageChanged);
  }
}

void PanelView::start() {
  engine_.model().start();
}
void PanelView::showApplicationMenu() {
  engine_.showApplicationMenu();
}

void PanelView::togglePairing() {
  auto& model = engine_.model();
  // Asks the model and not pairingOpen_, which lags behind until the scheduled refresh has run.
  if (model.invitation->has_value())
    model.invitation = std::nullopt;
  else
    model.createInvitation();
}

double PanelView::pairingSecondsLeft() const {
  const auto& model = engine_.model();
  const auto& invite = *model.invitation;
  if (!invite) return 0;
  const double now = std::chrono::duration<double>(model.platform().wallClock().time_since_epoch()).count();
  return std::max(0.0, invite->expires.unixTime() - now);
}

QString PanelView::countdownText(double remaining) const {
  // Rounding up keeps 1 on screen for the last fraction of a second: 0.2 gives 1, 59.01 gives 60,
  // and 0 or less gives 0.
  const auto seconds = std::to_string(static_cast<long long>(std::ceil(std::max(0.0, remaining))));
  return QString::fromStdString(protocol::XText::text("二维码剩余 %1$@ 秒，仅可使用一次", seconds));
}

void PanelView::openLocalNetworkSettings() {
  HostPermissions::openSecurityPane(engine_.model().platform().workspace, "Privacy_LocalNetwork");
}

}  // namespace brimlock::host
