/*
 * Holds a fixed, ordered list of section names and a map of their texts, which is built once at
 * construction and again after each language change.
 */
#include "PrivacyView.hpp"

#include "host/AppShell.hpp"
#include "protocol/LanguagePreference.hpp"

namespace brimlock::host {

PrivacyView::PrivacyView(ViewEngine&)
    : refresh_(*this, [this] { refresh(); }),
      sections_{QStringLiteral("remote"), QStringLiteral("storage"), QStringLiteral("permissions"),
                QStringLiteral("services"), QStringLiteral("choices")} {
  refresh();
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
}

PrivacyView::~PrivacyView() = default;

void PrivacyView::refresh() {
  // Two policy keys and a title and body for each of the five sections make 12 entries, such as
  // "remote.title" and "remote.body".
  QStringList keys = {QStringLiteral("policy.title"), QStringLiteral("policy.updated")};
  for (const auto& section : sections_) keys << section + QStringLiteral(".title") << section + QStringLiteral(".body");
  QVariantMap texts;
  for (const auto& key : keys) texts.insert(key, QString::fromStdString(privacyText(key.toStdString())));
  assign(texts_, std::move(texts), this, &PrivacyView::textsChanged);
}

}  // namespace brimlock::host
