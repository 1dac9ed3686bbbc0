// The phone's launcher state against the Mac's replies: a catalog streamed
// into an empty list or collected apart and swapped in whole, the limits on
// pages, pictures, prompts and tab titles, which reply ends which pending
// action, Touch Bar actions kept apart from the rest, an unlock that keeps
// no password, and the search over names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/LauncherState.hpp"

namespace {

using namespace brimlock;
using protocol::LauncherReply;
using protocol::LauncherRequest;
using protocol::LaunchItem;
using protocol::Uuid;
using Command = LauncherRequest::Command;
using Change = phone::LauncherState::Change;

LaunchItem item(std::string name, LaunchItem::Kind kind = LaunchItem::Kind::running,
                std::optional<Uuid> owner = std::nullopt) {
  LaunchItem made;
  made.id = Uuid::random();
  made.kind = kind;
  made.name = std::move(name);
  made.owner = owner;
  return made;
}

std::vector<LaunchItem> items(std::size_t count) {
  std::vector<LaunchItem> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(item("App " + std::to_string(i)));
  return out;
}

LauncherRequest request(Command command) {
  return LauncherRequest(std::move(command), Uuid::random());
}

LauncherReply page(const Uuid& id, std::vector<LaunchItem> entries, bool last) {
  return LauncherReply::Page{id, std::move(entries), last};
}

std::vector<std::string> names(const std::vector<LaunchItem>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.name);
  return out;
}

// Fills an empty state with a finished catalog of `entries`.
void fill(phone::LauncherState& state, const std::vector<LaunchItem>& entries) {
  const auto catalog = request(Command::Catalog{});
  state.begin(catalog);
  for (std::size_t at = 0; at < entries.size(); at += 20) {
    const auto end = std::min(entries.size(), at + 20);
    ASSERT_EQ(state.apply(page(catalog.id, {entries.begin() + at, entries.begin() + end}, end == entries.size())),
              Change::page);
  }
}

TEST(LauncherStateCatalog, StreamsIntoAnEmptyListAndCollectsApartOverAShownOne) {
  phone::LauncherState state;
  const auto first = request(Command::Catalog{});
  EXPECT_EQ(state.apply(page(first.id, items(3), false)), Change::ignored);  // nothing under way

  state.begin(first);
  EXPECT_EQ(state.apply(page(Uuid::random(), items(3), false)), Change::ignored);  // another request's page
  EXPECT_TRUE(state.items().empty());
  const auto a = items(20);
  EXPECT_EQ(state.apply(page(first.id, a, false)), Change::page);
  EXPECT_EQ(state.items().size(), 20u);  // streaming: shown at once
  EXPECT_EQ(state.apply(page(first.id, items(21), false)), Change::ignored);
  EXPECT_EQ(state.items().size(), 20u);
  // An entry seen earlier in the same catalog is skipped.
  EXPECT_EQ(state.apply(page(first.id, {a[0], item("New")}, true)), Change::page);
  EXPECT_EQ(state.items().size(), 21u);
  EXPECT_FALSE(state.catalogID());

  // Collecting: the shown list stays until the last page replaces it whole,
  // and the same ids are accepted again in the new catalog.
  const auto second = request(Command::CatalogIcons{});
  state.begin(second);
  EXPECT_EQ(state.apply(page(second.id, {a[0], a[1]}, false)), Change::page);
  EXPECT_EQ(state.items().size(), 21u);
  EXPECT_EQ(state.apply(page(second.id, {}, true)), Change::page);
  EXPECT_EQ(state.items(), (std::vector<LaunchItem>{a[0], a[1]}));
  EXPECT_FALSE(state.catalogID());

  // A newer catalog request restarts: the older one's pages no longer count.
  const auto third = request(Command::Catalog{});
  const auto fourth = request(Command::Catalog{});
  state.begin(third);
  state.begin(fourth);
  EXPECT_EQ(state.apply(page(third.id, items(1), true)), Change::ignored);
  EXPECT_EQ(state.apply(page(fourth.id, items(4), true)), Change::page);
  EXPECT_EQ(state.items().size(), 4u);
}

TEST(LauncherStateCatalog, HoldsAtMost4096EntriesAndAFailureKeepsWhatIsShown) {
  for (const bool collecting : {false, true}) {
    SCOPED_TRACE(collecting ? "collecting" : "streaming");
    phone::LauncherState state;
    if (collecting) fill(state, items(2));
    const auto catalog = request(Command::Catalog{});
    state.begin(catalog);
    for (int i = 0; i < 204; ++i) ASSERT_EQ(state.apply(page(catalog.id, items(20), false)), Change::page);
    ASSERT_EQ(state.apply(page(catalog.id, items(10), false)), Change::page);  // 4090 in the list being filled
    EXPECT_EQ(state.apply(page(catalog.id, items(7), false)), Change::ignored);
    EXPECT_EQ(state.catalogID(), catalog.id);  // still under way
    EXPECT_EQ(state.apply(page(catalog.id, items(6), true)), Change::page);
    EXPECT_EQ(state.items().size(), 4096u);

    const auto again = request(Command::Catalog{});
    state.begin(again);
    ASSERT_EQ(state.apply(page(again.id, items(20), false)), Change::page);
    EXPECT_EQ(state.apply(LauncherReply::Failed{again.id, "目录读取失败"}), Change::failure);
    EXPECT_EQ(state.error(), "目录读取失败");
    EXPECT_EQ(state.items().size(), 4096u);  // the pages collected apart are dropped
    EXPECT_FALSE(state.catalogID());
    EXPECT_EQ(state.apply(page(again.id, items(1), true)), Change::ignored);
  }
}

TEST(LauncherStatePending, EachActionEndsOnlyWithItsOwnAnswer) {
  phone::LauncherState state;
  const auto window = Uuid::random();
  const auto select = request(Command::Select{window});
  protocol::AppContext context;
  context.name = "Notes";
  context.window = window;

  state.begin(select);
  EXPECT_EQ(state.apply(LauncherReply::Context{context, false}), Change::ignored);
  EXPECT_FALSE(state.context());
  EXPECT_EQ(state.apply(LauncherReply::Completed{select.id}), Change::ignored);
  EXPECT_EQ(state.apply(LauncherReply::Selected{select.id, Uuid::random(), context}), Change::ignored);
  EXPECT_EQ(state.apply(LauncherReply::Selected{Uuid::random(), window, context}), Change::ignored);
  EXPECT_EQ(state.pending(), select);
  EXPECT_EQ(state.apply(LauncherReply::Selected{select.id, window, context}), Change::selected);
  EXPECT_FALSE(state.pending());
  EXPECT_EQ(state.context(), context);
  // On the phone stage a presentation of the chosen window answers the selection in place of `selected`.
  state.begin(select);
  const auto presented = [&](Uuid answered, std::optional<Uuid> target) {
    return LauncherReply::Presentation{{answered, target, context, Uuid::random(), {390, 700}, {780, 1400}, "v=0"}};
  };
  EXPECT_EQ(state.apply(presented(Uuid::random(), window)), Change::ignored);
  EXPECT_EQ(state.apply(presented(select.id, Uuid::random())), Change::ignored);
  EXPECT_EQ(state.pending(), select);
  EXPECT_EQ(state.apply(presented(select.id, window)), Change::selected);
  EXPECT_FALSE(state.pending());
  // Without a pending selection a context is taken as it comes.
  context.name = "Mail";
  EXPECT_EQ(state.apply(LauncherReply::Context{context, true}), Change::context);
  EXPECT_EQ(state.context()->name, "Mail");

  // A failure ends any pending action, a selection included; begin clears the error.
  state.begin(select);
  EXPECT_EQ(state.apply(LauncherReply::Failed{select.id, "窗口已关闭"}), Change::failure);
  EXPECT_FALSE(state.pending());
  EXPECT_EQ(state.error(), "窗口已关闭");
  const auto close = request(Command::Close{window});
  state.begin(close);
  EXPECT_FALSE(state.error());
  // A newer action replaces the older one, whose answers are then ignored.
  const auto closeActive = request(Command::CloseActive{});
  state.begin(closeActive);
  EXPECT_EQ(state.apply(LauncherReply::Completed{close.id}), Change::ignored);
  EXPECT_EQ(state.apply(LauncherReply::Completed{closeActive.id}), Change::completed);
  EXPECT_FALSE(state.pending());
  // Requests that await nothing leave no pending action.
  for (const Command& command : {Command(Command::Menu{window, std::nullopt}), Command(Command::Image{window}),
                                 Command(Command::DockMenu{window}), Command(Command::LeaveText{})}) {
    state.begin(request(command));
    EXPECT_FALSE(state.pending());
  }
}

TEST(LauncherStatePending, AnUnlockKeepsNoPassword) {
  phone::LauncherState state;
  const std::string password = "correct horse battery staple";
  const auto unlock = request(Command::Unlock{protocol::SecretString(password), true});
  state.begin(unlock);
  ASSERT_TRUE(state.pending());
  EXPECT_EQ(state.pending()->id, unlock.id);
  const auto& kept = std::get<Command::Unlock>(state.pending()->command);
  EXPECT_TRUE(kept.password.empty());
  EXPECT_TRUE(kept.prompt);
  // Nowhere in the state's encoded request does the password appear.
  EXPECT_EQ(protocol::json::encode(*state.pending()).value().find(password), std::string::npos);
  EXPECT_EQ(state.apply(LauncherReply::Failed{unlock.id, "密码不正确"}), Change::failure);
  EXPECT_EQ(state.error(), "密码不正确");
}

TEST(LauncherStateTouchBar, ActionsAreTrackedApartFromTheRest) {
  phone::LauncherState state;
  const auto close = request(Command::CloseActive{});
  state.begin(close);
  const auto press = request(Command::PressTouchBar{42, {0, 1}});
  state.begin(press);
  EXPECT_EQ(state.apply(LauncherReply::Completed{press.id}), Change::ignored);
  EXPECT_EQ(state.apply(LauncherReply::Completed{press.id}), Change::ignored);
  EXPECT_EQ(state.pending(), close);

  const auto slide = request(Command::SetTouchBar{42, {2}, 0.5});
  state.begin(slide);
  EXPECT_EQ(state.apply(LauncherReply::Failed{slide.id, "该控件已不可用"}), Change::touchBar);
  EXPECT_EQ(state.touchBarError(), "该控件已不可用");
  EXPECT_FALSE(state.error());
  EXPECT_EQ(state.pending(), close);
  // Only a new press clears the Touch Bar's error.
  state.begin(request(Command::Catalog{}));
  EXPECT_TRUE(state.touchBarError());
  state.begin(request(Command::PressTouchBar{42, {0}}));
  EXPECT_FALSE(state.touchBarError());

  // The mirrored bar: a list that fails validation is dropped; a touchBar
  // request without following clears it, with following keeps it.
  const std::vector<protocol::TouchBarItem> bar{protocol::TouchBarItem::Buttons{
      {protocol::TouchBarButton({0, 0}, "Play", std::nullopt, std::nullopt, true, false)}}};
  EXPECT_EQ(state.apply(LauncherReply::TouchBar{42, bar}), Change::touchBar);
  EXPECT_EQ(state.apply(LauncherReply::TouchBar{43, {protocol::TouchBarItem::Buttons{}}}), Change::ignored);
  EXPECT_EQ(state.touchBar()->pid, 42);
  state.begin(request(Command::TouchBar{true}));
  EXPECT_TRUE(state.touchBar());
  state.begin(request(Command::TouchBar{false}));
  EXPECT_FALSE(state.touchBar());
}

TEST(LauncherStateTouchBar, TabPreviewsKeepTheirLimitsAndArePrunedToTheScrubbersTitles) {
  phone::LauncherState state;
  const Bytes jpeg(10, 0xff);
  const std::string title64(64, 't');
  struct Row {
    std::string title;
    std::size_t bytes;
    Change change;
  };
  for (const auto& row :
       {Row{title64, 36864, Change::touchBar}, Row{title64 + "t", 10, Change::ignored}, Row{"", 10, Change::ignored},
        Row{"Tab", 36865, Change::ignored}, Row{std::string(64, 'e') + "\u0301", 10, Change::touchBar}}) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(state.apply(LauncherReply::TouchBarPreview{row.title, Bytes(row.bytes, 1)}), row.change);
  }
  EXPECT_EQ(state.tabPreviews().size(), 2u);

  // A bar with a scrubber of tabs "Tab 1" and "Tab 2" and a plain button "Tab 3".
  const std::vector<protocol::TouchBarItem> bar{
      protocol::TouchBarItem::Scrubber{{1},
                                       {protocol::TouchBarButton({1, 0}, "Tab 1", {}, {}, true, true),
                                        protocol::TouchBarButton({1, 1}, "Tab 2", {}, {}, true, false),
                                        protocol::TouchBarButton({1, 2}, std::nullopt, "star", {}, true, false)}},
      protocol::TouchBarItem::Buttons{{protocol::TouchBarButton({2, 0}, "Tab 3", {}, {}, true, false)}}};
  ASSERT_EQ(state.apply(LauncherReply::TouchBar{7, bar}), Change::touchBar);
  for (int i = 0; state.tabPreviews().size() < 97; ++i) {
    state.apply(LauncherReply::TouchBarPreview{"Old " + std::to_string(i), jpeg});
  }
  for (const auto* title : {"Tab 1", "Tab 2", "Tab 3"}) state.apply(LauncherReply::TouchBarPreview{title, jpeg});
  ASSERT_EQ(state.tabPreviews().size(), 100u);

  // A stored title is replaced without pruning.
  EXPECT_EQ(state.apply(LauncherReply::TouchBarPreview{"Old 0", Bytes(3, 2)}), Change::touchBar);
  EXPECT_EQ(state.tabPreviews().size(), 100u);
  EXPECT_EQ(state.tabPreviews().at("Old 0"), Bytes(3, 2));
  // A new one first keeps only the scrubber's titles.
  EXPECT_EQ(state.apply(LauncherReply::TouchBarPreview{"Tab 4", jpeg}), Change::touchBar);
  std::vector<std::string> kept;
  for (const auto& [title, bytes] : state.tabPreviews()) kept.push_back(title);
  EXPECT_EQ(kept, (std::vector<std::string>{"Tab 1", "Tab 2", "Tab 4"}));

  // Without a bar every stored preview goes.
  phone::LauncherState bare;
  for (int i = 0; i < 100; ++i) bare.apply(LauncherReply::TouchBarPreview{"T" + std::to_string(i), jpeg});
  bare.apply(LauncherReply::TouchBarPreview{"Fresh", jpeg});
  EXPECT_EQ(bare.tabPreviews().size(), 1u);
}

TEST(LauncherStateLock, PromptAndPictureKeepTheirLimits) {
  phone::LauncherState state;
  EXPECT_EQ(state.apply(LauncherReply::LockState{true, "Enter your password"}), Change::lock);
  EXPECT_TRUE(state.locked());
  EXPECT_FALSE(state.authPrompt());
  std::string prompt;
  for (int i = 0; i < 250; ++i) prompt += "密";
  EXPECT_EQ(state.apply(LauncherReply::LockState{false, prompt}), Change::lock);
  EXPECT_FALSE(state.locked());
  EXPECT_EQ(state.authPrompt(), prompt.substr(0, 200 * 3));
  EXPECT_EQ(state.apply(LauncherReply::LockState{false, std::nullopt}), Change::lock);
  EXPECT_FALSE(state.authPrompt());

  EXPECT_EQ(state.apply(LauncherReply::UserPicture{Bytes(36864, 1)}), Change::lock);
  EXPECT_EQ(state.apply(LauncherReply::UserPicture{Bytes(36865, 2)}), Change::ignored);
  EXPECT_EQ(state.userPicture(), Bytes(36864, 1));

  EXPECT_EQ(state.apply(LauncherReply::CloseButton{protocol::Rect::make(1, 2, 3, 4)}), Change::closeButton);
  EXPECT_EQ(state.apply(LauncherReply::CloseButton{std::nullopt}), Change::closeButton);
  EXPECT_FALSE(state.closeButton());
  for (const LauncherReply& other :
       {LauncherReply(LauncherReply::Notice{"x"}), LauncherReply(LauncherReply::Awaiting{"Mail"}),
        LauncherReply(LauncherReply::Icon{"k", {}})}) {
    EXPECT_EQ(state.apply(other), Change::ignored);
  }
}

TEST(LauncherStateSearch, MatchesNamesWithoutCaseOrMarksAndAppsBringTheirWindows) {
  phone::LauncherState state;
  const auto safari = item("Safari");
  const auto cafe = item("Café Menu");
  const auto notes = item("备忘录");
  fill(state,
       {safari, item("Start Page", LaunchItem::Kind::window, safari.id),
        item("Untitled", LaunchItem::Kind::window, safari.id), cafe, item("Safari Tips", LaunchItem::Kind::installed),
        notes, item("购物清单", LaunchItem::Kind::window, notes.id), item("Window safari", LaunchItem::Kind::window)});

  struct Row {
    std::string query;
    std::vector<std::string> found;
  };
  for (const auto& row : std::vector<Row>{
           {"  \n\t", names(state.items())},
           {" SAFARI ", {"Safari", "Start Page", "Untitled", "Safari Tips", "Window safari"}},
           {"cafe", {"Café Menu"}},
           {"CAFÉ", {"Café Menu"}},
           {"备忘", {"备忘录", "购物清单"}},
           {"untitled", {"Untitled"}},
           {"zzz", {}},
       }) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(names(state.filtered(row.query)), row.found);
  }
}

}  // namespace
