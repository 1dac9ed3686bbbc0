#pragma once
// The Dock's application items, read through the Accessibility interface of
// the Dock process ("com.apple.dock", messaging timeout 0.2 s): its "AXList",
// the items of subrole "AXApplicationDockItem" in Dock order, each as an app
// (address, name, badge). Main actor; no state.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/windows/AXUIElement.hpp"
#include "platform/workspace/Workspace.hpp"

namespace brimlock::host {

struct MacDock {
  struct App {
    std::string url;                   // "AXURL" (the app's file address)
    std::string name;                  // "AXTitle", else the bundle's file name without extension
    std::optional<std::string> badge;  // "AXStatusLabel" unless empty
    friend bool operator==(const App&, const App&) = default;

    // The item as an app; none without an address, or when its path is in
    // `seen` already (it is added otherwise): one app per application path.
    static std::optional<App> from(const AXUIElement& item, std::set<std::string>& seen);
  };

  // The Dock's list element.
  static std::optional<AXUIElement> list(platform::workspace::Workspace& workspace,
                                         platform::accessibility::Accessibility& accessibility);
  // The application items, in Dock order; empty when the Dock cannot be read.
  static std::vector<AXUIElement> items(platform::workspace::Workspace& workspace,
                                        platform::accessibility::Accessibility& accessibility);
  // The item's address has the same path as `url`.
  static bool matches(const AXUIElement& item, const std::string& url);
  // The path of a file address ("file:///Applications/Notes.app/" -> "/Applications/Notes.app").
  static std::string path(const std::string& url);
};

}  // namespace brimlock::host
