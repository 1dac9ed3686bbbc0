#include "LanguageView.hpp"

#include <array>
#include <string_view>

#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {
// The application texts the views show.
constexpr std::array<std::string_view, 4> viewTexts = {"Tovik 官网", "在线隐私政策", "联系邮箱", "语言"};
}  // namespace

LanguageView::LanguageView(ViewEngine&) : refresh_(*this, [this] { refresh(); }) {
  refresh();
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

LanguageView::~LanguageView() = default;

void LanguageView::refresh() {
  QStringList titles;
  for (auto language : protocol::AppLanguage::allCases)
    titles << QString::fromStdString(protocol::AppLanguage(language).title());
  assign(titles_, std::move(titles), this, &LanguageView::titlesChanged);

  const auto current = protocol::LanguagePreference::shared().language();
  const auto& all = protocol::AppLanguage::allCases;
  int index = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == current) index = static_cast<int>(i);
  assign(index_, index, this, &LanguageView::indexChanged);

  QVariantMap texts;
  for (auto key : viewTexts)
    texts.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                 QString::fromStdString(protocol::XText::text(key)));
  assign(texts_, std::move(texts), this, &LanguageView::textsChanged);
}

void LanguageView::select(int index) {
  const auto& all = protocol::AppLanguage::allCases;
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  protocol::LanguagePreference::shared().select(all[static_cast<std::size_t>(index)]);
}

}  // namespace brimlock::host
