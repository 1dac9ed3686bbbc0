#include "host/onboarding/MacKind.hpp"

#include <QString>

namespace brimlock::host {

std::string_view rawValue(MacKind kind) {
  switch (kind) {
    case MacKind::automatic: return "automatic";
    case MacKind::notebook: return "notebook";
    case MacKind::mini: return "mini";
    case MacKind::studio: return "studio";
    case MacKind::allInOne: return "iMac";
    case MacKind::display: return "display";
  }
  return "automatic";
}

MacKind resolve(MacKind kind, const std::optional<std::string>& computerName) {
  if (kind != MacKind::automatic) return kind;
  // "Office MacBook Pro" reads as "officemacbookpro".
  QString letters;
  for (const QChar ch : QString::fromStdString(computerName.value_or("Mac")).toLower())
    if (ch.isLetter()) letters += ch;
  if (letters.contains(u"macbook")) return MacKind::notebook;
  if (letters.contains(u"macmini")) return MacKind::mini;
  if (letters.contains(u"macstudio")) return MacKind::studio;
  if (letters.contains(u"imac")) return MacKind::allInOne;
  return MacKind::display;
}

}  // namespace brimlock::host
