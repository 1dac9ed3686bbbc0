#pragma once
// Everything the Mac says to the phone in the launcher conversation: the
// answers to launcher requests (page, image, selected, menu, completed,
// failed, displays, presentation), which repeat the request's id in "_0"
// (presentation inside its offer), and the pushes (context, close button,
// lock state, Touch Bar, the stage's waiting state, pictures, notices).
//
// Texts of failed and notice are source texts, sent untranslated; pictures
// are at most maxImageBytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/AppCommand.hpp"
#include "protocol/AppContext.hpp"
#include "protocol/DisplayList.hpp"
#include "protocol/Json.hpp"
#include "protocol/LaunchItem.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/TouchBar.hpp"

namespace brimlock::protocol {

struct LauncherReplyCases {
  struct Presentation {
    static constexpr std::string_view caseName = "presentation";
    PresentationOffer offer;
    friend bool operator==(const Presentation&, const Presentation&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Presentation::offer)}; }
  };
  struct Page {
    static constexpr std::string_view caseName = "page";
    Uuid request;  // the catalog request
    std::vector<LaunchItem> items;
    bool last = false;  // the final page of the catalog
    friend bool operator==(const Page&, const Page&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Page::request), json::field("_1", &Page::items),
                        json::field("last", &Page::last)};
    }
  };
  struct Image {
    static constexpr std::string_view caseName = "image";
    Uuid request;
    Uuid target;
    std::optional<Bytes> bytes;  // none: no picture
    friend bool operator==(const Image&, const Image&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Image::request), json::field("target", &Image::target),
                        json::field("bytes", &Image::bytes)};
    }
  };
  struct Context {
    static constexpr std::string_view caseName = "context";
    AppContext context;
    bool tapped = false;  // sent in answer to the phone's click on the Mac
    friend bool operator==(const Context&, const Context&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Context::context), json::field("tapped", &Context::tapped)};
    }
  };
  struct Selected {
    static constexpr std::string_view caseName = "selected";
    Uuid request;
    Uuid target;  // the chosen window item
    AppContext context;
    friend bool operator==(const Selected&, const Selected&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Selected::request), json::field("target", &Selected::target),
                        json::field("context", &Selected::context)};
    }
  };
  struct Menu {
    static constexpr std::string_view caseName = "menu";
    Uuid request;
    Uuid app;
    std::vector<AppCommand> entries;
    friend bool operator==(const Menu&, const Menu&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Menu::request), json::field("app", &Menu::app),
                        json::field("entries", &Menu::entries)};
    }
  };
  struct Completed {
    static constexpr std::string_view caseName = "completed";
    Uuid request;
    friend bool operator==(const Completed&, const Completed&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Completed::request)}; }
  };
  struct Failed {
    static constexpr std::string_view caseName = "failed";
    Uuid request;
    std::string message;  // source text
    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Failed::request), json::field("_1", &Failed::message)};
    }
  };
  struct CloseButton {
    static constexpr std::string_view caseName = "closeButton";
    std::optional<Rect> frame;  // none: there is no close button
    friend bool operator==(const CloseButton&, const CloseButton&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &CloseButton::frame)}; }
  };
  struct LockState {
    static constexpr std::string_view caseName = "lockState";
    bool locked = false;
    std::optional<std::string> prompt;  // an app's password prompt, one text per line
    friend bool operator==(const LockState&, const LockState&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("locked", &LockState::locked), json::field("prompt", &LockState::prompt)};
    }
  };
  struct TouchBar {
    static constexpr std::string_view caseName = "touchBar";
    std::int32_t pid = 0;
    std::vector<TouchBarItem> items;
    friend bool operator==(const TouchBar&, const TouchBar&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("pid", &TouchBar::pid), json::field("items", &TouchBar::items)};
    }
  };
  struct Awaiting {
    static constexpr std::string_view caseName = "awaiting";
    std::optional<std::string> app;  // none: the wait is over
    friend bool operator==(const Awaiting&, const Awaiting&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Awaiting::app)}; }
  };
  struct NoWindowOpened {
    static constexpr std::string_view caseName = "noWindowOpened";
    std::string app;
    friend bool operator==(const NoWindowOpened&, const NoWindowOpened&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &NoWindowOpened::app)}; }
  };
  struct Notice {
    static constexpr std::string_view caseName = "notice";
    std::string text;  // source text
    friend bool operator==(const Notice&, const Notice&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Notice::text)}; }
  };
  struct UserPicture {
    static constexpr std::string_view caseName = "userPicture";
    Bytes jpeg;
    friend bool operator==(const UserPicture&, const UserPicture&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &UserPicture::jpeg)}; }
  };
  struct TouchBarPreview {
    static constexpr std::string_view caseName = "touchBarPreview";
    std::string title;
    Bytes jpeg;
    friend bool operator==(const TouchBarPreview&, const TouchBarPreview&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("title", &TouchBarPreview::title), json::field("jpeg", &TouchBarPreview::jpeg)};
    }
  };
  struct Supplemental {
    static constexpr std::string_view caseName = "supplemental";
    Bytes bytes;
    friend bool operator==(const Supplemental&, const Supplemental&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Supplemental::bytes)}; }
  };
  struct Icon {
    static constexpr std::string_view caseName = "icon";
    std::string key;
    Bytes png;
    friend bool operator==(const Icon&, const Icon&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("key", &Icon::key), json::field("png", &Icon::png)};
    }
  };
  struct Thumbnail {
    static constexpr std::string_view caseName = "thumbnail";
    Uuid target;
    Bytes jpeg;
    friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("target", &Thumbnail::target), json::field("jpeg", &Thumbnail::jpeg)};
    }
  };
  struct Displays {
    static constexpr std::string_view caseName = "displays";
    Uuid request;
    DisplayList list;
    friend bool operator==(const Displays&, const Displays&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Displays::request), json::field("_1", &Displays::list)};
    }
  };
  struct DisplayPicture {
    static constexpr std::string_view caseName = "displayPicture";
    std::uint32_t display = 0;
    Bytes jpeg;
    friend bool operator==(const DisplayPicture&, const DisplayPicture&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &DisplayPicture::display), json::field("jpeg", &DisplayPicture::jpeg)};
    }
  };

  using Cases = std::variant<Presentation, Page, Image, Context, Selected, Menu, Completed, Failed, CloseButton,
                             LockState, TouchBar, Awaiting, NoWindowOpened, Notice, UserPicture, TouchBarPreview,
                             Supplemental, Icon, Thumbnail, Displays, DisplayPicture>;
};

struct LauncherReply : LauncherReplyCases, LauncherReplyCases::Cases {
  using Cases = LauncherReplyCases::Cases;
  using Cases::Cases;

  // Most catalog items on one page.
  static constexpr std::size_t pageSize = 20;
  // Most bytes of any picture in a reply (0x9000).
  static constexpr std::size_t maxImageBytes = 36864;

  // One batch of the catalog cut into pages of at most pageSize items, in
  // order; a batch without items still gives one page. `last` is set only on
  // the final page of the final batch.
  static std::vector<LauncherReply> pages(const Uuid& request, std::span<const LaunchItem> batch, bool finalBatch);

  // The first rendering of a producer's series that fits into maxImageBytes:
  // `render(step)` for step 0, 1, ... `steps - 1`; none when none fits.
  static std::optional<Bytes> fitted(std::size_t steps, const std::function<std::optional<Bytes>(std::size_t)>& render);

  friend bool operator==(const LauncherReply& a, const LauncherReply& b) {
    return static_cast<const Cases&>(a) == static_cast<const Cases&>(b);
  }
};

}  // namespace brimlock::protocol
