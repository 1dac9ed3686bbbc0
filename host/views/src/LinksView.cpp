/*
 * Holds the product's links as strings ready for QML. The support address and mail link are read
 * once at construction, while the website, policy and copy title are rebuilt by refresh, first
 * directly and then through refresh_ on a language notice. The commands pass on to the platform's
 * workspace and system.
 */
#include "LinksView.hpp"

#include "host/HostModel.hpp"
#include "host/Links.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

LinksView::LinksView(ViewEngine& engine)
    : engine_(engine),
      refresh_(*this, [this] { refresh(); }),
      supportAddress_(QString::fromStdString(host::supportAddress())),
      supportMailURL_(QString::fromStdString(host::supportMailURL())) {
  refresh();
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

LinksView::~LinksView() = default;

void LinksView::refresh() {
  assign(websiteURL_, QString::fromStdString(host::websiteURL()), this, &LinksView::websiteURLChanged);
  assign(onlinePolicyURL_, QString::fromStdString(host::onlinePolicyURL()), this, &LinksView::onlinePolicyURLChanged);
  // The address fills the placeholder, so the lookup key stays the same whatever the address is.
  assign(copyTitle_, QString::fromStdString(protocol::XText::text("复制 %1$@", host::supportAddress())), this,
         &LinksView::copyTitleChanged);
}

void LinksView::open(const QString& url) {
  engine_.model().platform().workspace.open(url.toStdString());
}
void LinksView::copySupportAddress() {
  host::copySupportAddress(engine_.model().platform().system);
}

}  // namespace brimlock::host
