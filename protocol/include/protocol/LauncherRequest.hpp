#pragma once
// What the phone asks of the Mac at the level of apps rather than raw input:
// the catalog and its pictures, bringing an item to the phone, menus and
// Dock menus, closing windows, the Touch Bar, displays, and remote unlock.
// Replies repeat the request's id. Decoding applies no limits; receivers do.
//
// The unlock password is a SecretString: it is wiped when dropped and has no
// printed form.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/Json.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/SecretString.hpp"
#include "protocol/TouchBar.hpp"

namespace brimlock::protocol {

template <>
struct json::Coding<SecretString> {
  static void write(Writer& w, const SecretString& v) { w.string(v.reveal()); }
  static SecretString read(const Value& v) {
    if (!v.is_string()) typeMismatch("String", v);
    return SecretString(v.get_ref<const std::string&>());
  }
};

struct LauncherCommandCases {
  // A case without payload, written as {"name": {}}.
  template <class Self>
  struct Bare {
    friend bool operator==(const Self&, const Self&) { return true; }
    static constexpr auto jsonFields() { return std::tuple{}; }
  };

  struct Catalog : Bare<Catalog> {
    static constexpr std::string_view caseName = "catalog";
  };
  struct CatalogIcons {
    static constexpr std::string_view caseName = "catalogIcons";
    std::vector<std::string> cached;  // icon keys the phone holds
    friend bool operator==(const CatalogIcons&, const CatalogIcons&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("cached", &CatalogIcons::cached)}; }
  };
  struct Image {
    static constexpr std::string_view caseName = "image";
    Uuid item;
    friend bool operator==(const Image&, const Image&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Image::item)}; }
  };
  struct Select {
    static constexpr std::string_view caseName = "select";
    Uuid item;
    friend bool operator==(const Select&, const Select&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Select::item)}; }
  };
  struct Resize {
    static constexpr std::string_view caseName = "resize";
    PhoneViewport viewport;
    friend bool operator==(const Resize&, const Resize&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Resize::viewport)}; }
  };
  struct CancelSelection {
    static constexpr std::string_view caseName = "cancelSelection";
    Uuid request;  // the select request
    friend bool operator==(const CancelSelection&, const CancelSelection&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &CancelSelection::request)}; }
  };
  struct Close {
    static constexpr std::string_view caseName = "close";
    Uuid window;
    friend bool operator==(const Close&, const Close&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Close::window)}; }
  };
  struct Menu {
    static constexpr std::string_view caseName = "menu";
    Uuid app;
    std::optional<Uuid> parent;  // the entry whose submenu is wanted; none: the menu bar
    friend bool operator==(const Menu&, const Menu&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("app", &Menu::app), json::field("parent", &Menu::parent)};
    }
  };
  struct Perform {
    static constexpr std::string_view caseName = "perform";
    Uuid app;
    Uuid command;
    friend bool operator==(const Perform&, const Perform&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("app", &Perform::app), json::field("command", &Perform::command)};
    }
  };
  struct CloseActive : Bare<CloseActive> {
    static constexpr std::string_view caseName = "closeActive";
  };
  struct DockMenu {
    static constexpr std::string_view caseName = "dockMenu";
    Uuid app;
    friend bool operator==(const DockMenu&, const DockMenu&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &DockMenu::app)}; }
  };
  struct PerformDock {
    static constexpr std::string_view caseName = "performDock";
    Uuid app;
    Uuid command;
    friend bool operator==(const PerformDock&, const PerformDock&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("app", &PerformDock::app), json::field("command", &PerformDock::command)};
    }
  };
  struct Unlock {
    static constexpr std::string_view caseName = "unlock";
    SecretString password;  // the Mac user's login password
    bool prompt = false;    // true: for an app's password prompt; false: the lock screen
    friend bool operator==(const Unlock&, const Unlock&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("password", &Unlock::password), json::field("prompt", &Unlock::prompt)};
    }
  };
  struct TouchBar {
    static constexpr std::string_view caseName = "touchBar";
    bool follow = false;
    friend bool operator==(const TouchBar&, const TouchBar&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("follow", &TouchBar::follow)}; }
  };
  struct PressTouchBar {
    static constexpr std::string_view caseName = "pressTouchBar";
    std::int32_t pid = 0;
    TouchBarPath path;
    friend bool operator==(const PressTouchBar&, const PressTouchBar&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("pid", &PressTouchBar::pid), json::field("path", &PressTouchBar::path)};
    }
  };
  struct SetTouchBar {
    static constexpr std::string_view caseName = "setTouchBar";
    std::int32_t pid = 0;
    TouchBarPath path;
    double value = 0;  // fraction of the slider's range
    friend bool operator==(const SetTouchBar&, const SetTouchBar&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("pid", &SetTouchBar::pid), json::field("path", &SetTouchBar::path),
                        json::field("value", &SetTouchBar::value)};
    }
  };
  struct LeaveText : Bare<LeaveText> {
    static constexpr std::string_view caseName = "leaveText";
  };
  struct Displays : Bare<Displays> {
    static constexpr std::string_view caseName = "displays";
  };
  struct ChooseDisplay {
    static constexpr std::string_view caseName = "chooseDisplay";
    std::uint32_t display = 0;
    friend bool operator==(const ChooseDisplay&, const ChooseDisplay&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &ChooseDisplay::display)}; }
  };
  struct Supplemental {
    static constexpr std::string_view caseName = "supplemental";
    Bytes bytes;
    friend bool operator==(const Supplemental&, const Supplemental&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Supplemental::bytes)}; }
  };

  using Cases = std::variant<Catalog, CatalogIcons, Image, Select, Resize, CancelSelection, Close, Menu, Perform,
                             CloseActive, DockMenu, PerformDock, Unlock, TouchBar, PressTouchBar, SetTouchBar,
                             LeaveText, Displays, ChooseDisplay, Supplemental>;
};

struct LauncherRequest {
  struct Command : LauncherCommandCases, LauncherCommandCases::Cases {
    using Cases = LauncherCommandCases::Cases;
    using Cases::Cases;
    friend bool operator==(const Command& a, const Command& b) {
      return static_cast<const Cases&>(a) == static_cast<const Cases&>(b);
    }
  };

  Uuid id;
  Command command = Command::Catalog{};

  LauncherRequest() = default;
  LauncherRequest(Command command_, Uuid id_) : id(id_), command(std::move(command_)) {}

  friend bool operator==(const LauncherRequest&, const LauncherRequest&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("id", &LauncherRequest::id), json::field("command", &LauncherRequest::command)};
  }
};

}  // namespace brimlock::protocol
