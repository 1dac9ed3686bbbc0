#pragma once
// A Dock item's menu offered to the phone as one flat list, and the press of
// an entry it chose. One per launcher, on the main actor.
//
// A read opens the item's menu ("AXShowMenu", then up to 100 reads of
// "AXShownMenuUIElement" 10 ms apart on the runtime's clock), walks it into
// at most 150 entries with nested titles ("Windows › Show All"; submenus are
// entered while the path holds at most 3 indices), and closes it again
// ("AXCancel"). Items drawn in the same place as the one before (alternates)
// count once. An empty title is a separator; the first entry is never
// marked `separated`.
//
// A press re-opens the menu and follows the stored index path; the element
// reached must still have the entry's own title. A path that ends early
// tries the element reached, guarded by that check. Every read starts and
// every press ends with a reset.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "host/windows/AXUIElement.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/workspace/Workspace.hpp"
#include "protocol/AppCommand.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::host {

class DockMenus {
 public:
  static constexpr std::size_t maxEntries = 150;
  static constexpr std::size_t maxDepth = 3;  // submenus entered while the path is no longer
  static constexpr int menuReads = 100;
  static constexpr platform::Duration menuPause = std::chrono::milliseconds(10);

  DockMenus(platform::workspace::Workspace& workspace, platform::accessibility::Accessibility& accessibility,
            platform::Runtime& runtime = platform::Runtime::current())
      : workspace_(workspace), accessibility_(accessibility), runtime_(runtime) {}

  // The menu's items without alternates.
  static std::vector<AXUIElement> items(const AXUIElement& menu);
  // Opens the menu of the Dock item for `url`. A cancelled caller only ends the pauses.
  QCoro::Task<std::optional<AXUIElement>> openMenu(std::string url, platform::CancelToken token = {});
  // The menu's entries (maybe none); none when the menu cannot be opened.
  QCoro::Task<std::optional<std::vector<protocol::AppCommand>>> read(std::string url, protocol::Uuid owner,
                                                                     platform::CancelToken token = {});
  // Whether the entry was pressed.
  QCoro::Task<bool> press(protocol::Uuid entry, protocol::Uuid owner, platform::CancelToken token = {});
  // Forgets every entry and the owner.
  void clear() { reset(); }

 private:
  struct Path {
    std::string url;
    std::vector<std::size_t> path;
    std::string title;  // the entry's own title, uncut
  };
  void reset();
  void walk(const std::vector<AXUIElement>& level, const std::string& url, std::vector<std::size_t>& path,
            const std::string& prefix, bool& separated, std::vector<protocol::AppCommand>& result);

  platform::workspace::Workspace& workspace_;
  platform::accessibility::Accessibility& accessibility_;
  platform::Runtime& runtime_;
  std::map<protocol::Uuid, Path> paths_;
  std::optional<protocol::Uuid> owner_;
};

}  // namespace brimlock::host
