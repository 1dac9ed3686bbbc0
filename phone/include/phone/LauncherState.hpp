#pragma once
// LauncherState: the phone's model of its launcher conversation with the
// Mac. The launcher screen begins every request here just before sending
// it and folds every reply in; the state tells which replies belong to
// which request (a catalog page by page under its request's id, an action
// until its completion or failure, a selection until its `selected`, Touch
// Bar presses apart from all else) and drops replies that match nothing or
// break the protocol's limits. A plain value, used from one thread.
//
// An unlock is kept pending without its password: matching needs only the
// id and the command, and the password should not outlive its sending.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brimlock/bytes.hpp"
#include "protocol/AppContext.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/LaunchItem.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/LauncherRequest.hpp"
#include "protocol/TouchBar.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::phone {

class LauncherState {
 public:
  // Which part of the state a reply changed.
  enum class Change { ignored, page, context, selected, completed, failure, closeButton, lock, touchBar };

  struct MirroredTouchBar {
    std::int32_t pid = 0;
    std::vector<protocol::TouchBarItem> items;
    friend bool operator==(const MirroredTouchBar&, const MirroredTouchBar&) = default;
  };

  static constexpr std::size_t maxCatalog = 4096;  // entries of the list being filled
  static constexpr std::size_t maxPrompt = 200;    // characters of an authentication prompt
  static constexpr std::size_t maxTabTitle = 64;   // characters of a tab preview's title
  static constexpr std::size_t previewsBeforePrune = 100;

  LauncherState() = default;

  // Records a request about to be sent; always clears `error`.
  void begin(const protocol::LauncherRequest& request);
  void clearError() { error_.reset(); }
  Change apply(const protocol::LauncherReply& reply);
  // The entries whose name contains the trimmed query (case- and
  // diacritic-insensitive, in the user's locale), and the windows of the
  // apps whose name does, in catalog order; all entries for a blank query.
  std::vector<protocol::LaunchItem> filtered(std::string_view query) const;

  const std::vector<protocol::LaunchItem>& items() const { return items_; }
  const std::optional<protocol::AppContext>& context() const { return context_; }
  const std::optional<protocol::Uuid>& catalogID() const { return catalogID_; }
  const std::optional<protocol::LauncherRequest>& pending() const { return pending_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<protocol::Rect>& closeButton() const { return closeButton_; }
  bool locked() const { return locked_; }
  const std::optional<Bytes>& userPicture() const { return userPicture_; }
  const std::optional<std::string>& authPrompt() const { return authPrompt_; }
  const std::optional<MirroredTouchBar>& touchBar() const { return touchBar_; }
  const std::map<std::string, Bytes>& tabPreviews() const { return tabPreviews_; }
  const std::optional<std::string>& touchBarError() const { return touchBarError_; }

 private:
  Change page(const protocol::LauncherReply::Page& page);
  Change preview(const protocol::LauncherReply::TouchBarPreview& preview);
  Change failed(const protocol::LauncherReply::Failed& failed);
  Change completed(const protocol::Uuid& request);

  std::vector<protocol::LaunchItem> items_;
  std::optional<protocol::AppContext> context_;
  std::optional<protocol::Uuid> catalogID_;
  std::optional<protocol::LauncherRequest> pending_;
  std::optional<std::string> error_;
  std::optional<protocol::Rect> closeButton_;
  bool locked_ = false;
  std::optional<Bytes> userPicture_;
  std::optional<std::string> authPrompt_;
  std::optional<MirroredTouchBar> touchBar_;
  std::map<std::string, Bytes> tabPreviews_;
  std::optional<protocol::Uuid> touchBarRequest_;
  std::optional<std::string> touchBarError_;
  std::unordered_set<protocol::Uuid> seen_;
  std::optional<std::vector<protocol::LaunchItem>> incoming_;
};

}  // namespace brimlock::phone
