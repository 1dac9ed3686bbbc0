/*
 * Posts and withdraws the local notices for incoming pairing and connection requests, and wakes
 * the display for them. Posting and withdrawing choose the identifier in the same way, so a later
 * call without a name removes the notice posted earlier.
 */
#include "host/RequestNotices.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

void postLocalNotification(platform::notifications::UserNotificationCenter& center, std::string title, std::string body,
                           std::string identifier) {
  center.add(
      {.identifier = std::move(identifier), .title = std::move(title), .body = std::move(body), .defaultSound = true});
}

void updateRequestNotice(const platform::system::System& system,
                         platform::notifications::UserNotificationCenter& center, std::optional<std::string> name,
                         bool pairing) {
  if (system.environment("XCTestConfigurationFilePath")) return;
  const std::string identifier(pairing ? pairingNoticeID : connectionNoticeID);
  if (!name) {
    center.removeDelivered({identifier});
    return;
  }
  postLocalNotification(center, XText::text(pairing ? "新的配对请求" : "新的连接请求"),
                        XText::text("请在 Tovik 中核对「%1$@」的请求。", firstCharacters(*name, 40)), identifier);
}

void wakeDisplayForRequest(platform::power::Power& power) {
  // The activity declaration itself wakes the display, so the assertion is released at once rather
  // than held.
  if (auto assertion = power.declareUserActivity(XText::text("Tovik 收到连接请求"))) power.releaseAssertion(*assertion);
}

// Counts graphemes, not bytes or code points, so an emoji built from several code points is never
// split. For "abc", a count of 2 gives "ab"; a count of 40 runs past the last boundary and gives
// the whole text.
std::string firstCharacters(std::string_view text, int count) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (int n = 0; n < count; ++n) {
    auto next = finder.toNextBoundary();
    if (next < 0) {
      end = s.size();
      break;
    }
    end = next;
  }
  return s.left(end).toStdString();
}

}  // namespace brimlock::host
