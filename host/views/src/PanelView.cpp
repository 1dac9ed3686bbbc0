#include "PanelView.hpp"

#include "host/AppShell.hpp"
#include "host/HostModel.hpp"
#include "protocol/LanguagePreference.hpp"

namespace brimlock::host {

PanelView::PanelView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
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
}

void PanelView::start() {
  engine_.model().start();
}
void PanelView::showApplicationMenu() {
  engine_.showApplicationMenu();
}

}  // namespace brimlock::host
