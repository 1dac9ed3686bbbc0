// The control message on the wire: one golden fixture per action, launcher
// command and launcher reply kind, each written byte for byte by the
// message's writer and read back to the same value and the same bytes.
#include "protocol/DesktopMessage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace brimlock::protocol {
namespace {

// These are macros, not constants, so that the preprocessor's neighbouring literals join: a raw
// string, UA and another raw string become one JSON text. The digits are upper case because the
// fixtures are compared byte for byte with what the writer puts out.
#define UA "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"
#define UB "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"
#define UC "CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"
#define UD "DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD"
#define KEY "0123456789abcdef0123456789abcdef"

// Parsed from the same macros that the JSON uses, so a value and its text cannot drift apart. The
// tables below are function statics, built on their first call from a test, by which time these
// constants have been initialised.
const Uuid A = *Uuid::parse(UA);
const Uuid B = *Uuid::parse(UB);
const Uuid C = *Uuid::parse(UC);
const Uuid D = *Uuid::parse(UD);
const Uuid kSession = *Uuid::parse("5E551011-0000-4000-8000-000000000001");
const Uuid kRegion = *Uuid::parse("2E610000-0000-4000-8000-000000000002");

using A_ = DesktopAction;
using Cmd = LauncherRequest::Command;
using R_ = LauncherReply;

// One value and its JSON, both written by hand. The text must not be produced by the writer under
// test, or a change of format would pass unnoticed.
struct Fixture {
  DesktopAction action;
  std::string json;  // the action's JSON inside the message
};

// Puts an action's JSON into the full envelope. Session, region, action is the member order the
// writer has to produce, and the two UUIDs repeat kSession and kRegion, which checkGolden compares
// after reading; change them together.
std::string wrapped(const std::string& action) {
  return R"({"session":"5E551011-0000-4000-8000-000000000001","region":"2E610000-0000-4000-8000-000000000002","action":)" +
         action + "}";
}

// The value that kContextJson spells out. The two nullopt arguments have no member in that text.
// The fractions are sums of powers of two, such as 0.001953125 = 1/512, so they are exact as
// doubles and have one short decimal form.
AppContext frontContext() {
  return AppContext(B, "Safari", std::nullopt, std::nullopt, true, Rect::make(0.125, 0.25, 0.5, 0.0625),
                    Rect::make(0.375, 0.25, 0.001953125, 0.0625));
}

// At least one row for each alternative of DesktopAction::Cases; EveryAction counts the distinct
// kinds, so a new alternative needs a row here. The order of the rows does not matter.
const std::vector<Fixture>& actions() {
  // The JSON column is in raw strings, where \n is a backslash and a letter, while the value
  // column holds a real newline; the text row thus checks escaping. Chinese text and slashes are
  // expected unescaped. Whole doubles are written without a fraction ({1, 0} gives "x":1,"y":0),
  // 0.1 must come out as 0.1, and enums differ: a button is written by name, a gesture phase by
  // number, with momentum as 4. Bytes become padded Base64, so the cursor's four bytes give
  // "iVBORw==".
  static const std::vector<Fixture> rows = {
      {A_::Down{A, {0.5, 0.25}}, R"({"down":{"_0":")" UA R"(","_1":{"x":0.5,"y":0.25}}})"},
      {A_::Move{A, 12, {0.5, 0.25}}, R"({"move":{"_0":")" UA R"(","_1":12,"_2":{"x":0.5,"y":0.25}}})"},
      {A_::Up{A, {1, 0}}, R"({"up":{"_0":")" UA R"(","_1":{"x":1,"y":0}}})"},
      {A_::Click{{0.5, 0.5}, MouseButton::right, 2}, R"({"click":{"_0":{"x":0.5,"y":0.5},"_1":"right","_2":2}})"},
      {A_::Hover{{0.125, 0.75}}, R"({"hover":{"_0":{"x":0.125,"y":0.75}}})"},
      {A_::Scroll{{0, 0}, -3.5, 12}, R"({"scroll":{"_0":{"x":0,"y":0},"_1":-3.5,"_2":12}})"},
      {A_::ScrollGesture{{0.5, 0.5}, 0, -40.25, GesturePhase::momentum},
       R"({"scrollGesture":{"_0":{"x":0.5,"y":0.5},"_1":0,"_2":-40.25,"_3":4}})"},
      {A_::Magnify{{0.5, 0.5}, 0.1, GesturePhase::began}, R"({"magnify":{"_0":{"x":0.5,"y":0.5},"_1":0.1,"_2":0}})"},
      {A_::Key{55, true}, R"({"key":{"_0":55,"_1":true}})"},
      {A_::Text{"a/b 你好 \"q\"\n"}, R"({"text":{"_0":"a/b 你好 \"q\"\n"}})"},
      {A_::Release{}, R"({"release":{}})"},
      {A_::TrackOffer{B, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"},
       R"({"trackOffer":{"_0":")" UB R"(","_1":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}})"},
      {A_::TrackAnswer{B, "v=0\r\n"}, R"({"trackAnswer":{"_0":")" UB R"(","_1":"v=0\r\n"}})"},
      {A_::Launcher{LauncherRequest(Cmd::Catalog{}, A)},
       R"({"launcher":{"_0":{"id":")" UA R"(","command":{"catalog":{}}}}})"},
      {A_::LauncherReply{R_::Completed{A}}, R"({"launcherReply":{"_0":{"completed":{"_0":")" UA R"("}}}})"},
      {A_::Heartbeat{}, R"({"heartbeat":{}})"},
      {A_::Finish{}, R"({"finish":{}})"},
      {A_::Audio{{true}}, R"({"audio":{"_0":true}})"},
      {A_::Report{{3}}, R"({"report":{"_0":3}})"},
      {A_::HostDelay{{42}}, R"({"hostDelay":{"_0":42}})"},
      {A_::Keyframe{}, R"({"keyframe":{}})"},
      {A_::Quality{{1920, 1080, 60, 8000000}},
       R"({"quality":{"_0":{"width":1920,"height":1080,"fps":60,"bitrate":8000000}}})"},
      {A_::Press{A, {0, 1}, MouseButton::middle}, R"({"press":{"_0":")" UA R"(","_1":{"x":0,"y":1},"_2":"middle"}})"},
      {A_::MaxBitrate{{4000000}}, R"({"maxBitrate":{"_0":4000000}})"},
      {A_::FitsContent{{false}}, R"({"fitsContent":{"_0":false}})"},
      {A_::Link{{1200, 8000}}, R"({"link":{"_0":{"bytes":1200,"capacity":8000}}})"},
      {A_::Controller{ControllerState("小明的 iPhone", true)},
       R"({"controller":{"_0":{"name":"小明的 iPhone","you":true}}})"},
      {A_::MacLocked{{true}}, R"({"macLocked":{"_0":true}})"},
      {A_::VideoPaused{{false}}, R"({"videoPaused":{"_0":false}})"},
      {A_::LocalCursor{{true}}, R"({"localCursor":{"_0":true}})"},
      {A_::Cursor{{{0x89, 0x50, 0x4E, 0x47}, 24, 24, 4.5, 2}},
       R"({"cursor":{"_0":{"png":"iVBORw==","width":24,"height":24,"hotX":4.5,"hotY":2}}})"},
  };
  return rows;
}

// Wraps a command in a launcher request whose id is A in the value and UA in the text, so a row
// states only what differs. The command is taken by value because it is moved into the request.
Fixture command(Cmd command, const std::string& json) {
  return {A_::Launcher{LauncherRequest(std::move(command), A)},
          R"({"launcher":{"_0":{"id":")" UA R"(","command":)" + json + "}}}"};
}

// At least one row for each alternative of the command variant, counted by EveryLauncherCommand.
// Payload members are named "_0" in some commands and by a word such as "app" or "pid" in others;
// these names are part of the wire format, so renaming one breaks its row.
const std::vector<Fixture>& commands() {
  // Values are picked for their edges. 4294967295 is the largest unsigned 32-bit number and must
  // neither turn negative nor lose digits. The password holds a slash, which stays bare, and a
  // quote, which must be escaped. The bytes 0, 1, 2 become "AAEC", which shows that a leading zero
  // byte is kept.
  static const std::vector<Fixture> rows = {
      command(Cmd::Catalog{}, R"({"catalog":{}})"),
      command(Cmd::CatalogIcons{{KEY}}, R"({"catalogIcons":{"cached":[")" KEY R"("]}})"),
      command(Cmd::Image{B}, R"({"image":{"_0":")" UB R"("}})"),
      command(Cmd::Select{B}, R"({"select":{"_0":")" UB R"("}})"),
      command(Cmd::Resize{{390, 844}}, R"({"resize":{"_0":{"width":390,"height":844}}})"),
      command(Cmd::CancelSelection{B}, R"({"cancelSelection":{"_0":")" UB R"("}})"),
      command(Cmd::Close{B}, R"({"close":{"_0":")" UB R"("}})"),
      command(Cmd::Menu{B, C}, R"({"menu":{"app":")" UB R"(","parent":")" UC R"("}})"),
      command(Cmd::Perform{B, C}, R"({"perform":{"app":")" UB R"(","command":")" UC R"("}})"),
      command(Cmd::CloseActive{}, R"({"closeActive":{}})"),
      command(Cmd::DockMenu{B}, R"({"dockMenu":{"_0":")" UB R"("}})"),
      command(Cmd::PerformDock{B, C}, R"({"performDock":{"app":")" UB R"(","command":")" UC R"("}})"),
      command(Cmd::Unlock{SecretString("p/ss\"w0rd"), false}, R"({"unlock":{"password":"p/ss\"w0rd","prompt":false}})"),
      command(Cmd::TouchBar{true}, R"({"touchBar":{"follow":true}})"),
      command(Cmd::PressTouchBar{512, {0, 3}}, R"({"pressTouchBar":{"pid":512,"path":[0,3]}})"),
      command(Cmd::SetTouchBar{512, {1}, 0.75}, R"({"setTouchBar":{"pid":512,"path":[1],"value":0.75}})"),
      command(Cmd::LeaveText{}, R"({"leaveText":{}})"),
      command(Cmd::Displays{}, R"({"displays":{}})"),
      command(Cmd::ChooseDisplay{4294967295u}, R"({"chooseDisplay":{"_0":4294967295}})"),
      command(Cmd::Supplemental{{0, 1, 2}}, R"({"supplemental":{"_0":"AAEC"}})"),
  };
  return rows;
}

// Counterpart of command() for replies. A reply carries its own request id where it has one, so
// none is added here.
Fixture reply(LauncherReply r, const std::string& json) {
  return {A_::LauncherReply{std::move(r)}, R"({"launcherReply":{"_0":)" + json + "}}"};
}

// JSON of frontContext(), shared by the presentation and context rows. A rectangle is a pair of
// pairs, [[x,y],[width,height]], unlike the points of the actions, which are objects with x and y.
const std::string kContextJson =
    R"({"app":")" UB R"(","name":"Safari","textFocused":true,"field":[[0.125,0.25],[0.5,0.0625]],)"
    R"("caret":[[0.375,0.25],[0.001953125,0.0625]]})";

// At least one row for each alternative of LauncherReply::Cases, counted by EveryLauncherReply.
// Rows with optional members show both sides: the first page item has an owner and a window size
// but no file name, the second the reverse.
const std::vector<Fixture>& replies() {
  // Absent optionals leave no member behind, but an empty list is written, as the scrubber's
  // "items":[] shows. Flags are not uniform: "submenu" and "marked" appear even when false, while
  // "separated" appears only in the entry where it is true. The slider's colour 0xFF0000 is
  // written in decimal, 255 * 65536 = 16711680. FF D8 FF becomes "/9j/", so the Base64 rows also
  // depend on slashes staying unescaped.
  static const std::vector<Fixture> rows = {
      reply(R_::Presentation{{A, B, frontContext(), C, {390, 844}, {1170, 2532}, "v=0"}},
            R"({"presentation":{"_0":{"request":")" UA R"(","target":")" UB R"(","context":)" + kContextJson +
                R"(,"region":")" UC R"(","canvas":[390,844],"pixels":[1170,2532],"sdp":"v=0"}}})"),
      reply(R_::Page{A,
                     {LaunchItem(B, LaunchItem::Kind::window, "文稿 1", C, true, Size{800, 600}, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt),
                      LaunchItem(C, LaunchItem::Kind::running, "Safari", std::nullopt, true, std::nullopt, "Safari.app",
                                 3, "2", KEY)},
                     true},
            R"({"page":{"_0":")" UA R"(","_1":[{"id":")" UB R"(","kind":"window","name":"文稿 1","owner":")" UC
            R"(","onDisplay":true,"windowSize":[800,600]},{"id":")" UC
            R"(","kind":"running","name":"Safari","onDisplay":true,"fileName":"Safari.app","dockIndex":3,)"
            R"("badge":"2","iconKey":")" KEY R"("}],"last":true}})"),
      reply(R_::Image{A, B, Bytes{0, 1, 2}}, R"({"image":{"_0":")" UA R"(","target":")" UB R"(","bytes":"AAEC"}})"),
      reply(R_::Context{frontContext(), true}, R"({"context":{"_0":)" + kContextJson + R"(,"tapped":true}})"),
      reply(R_::Selected{A, B, AppContext(std::nullopt, "Finder", std::nullopt, std::nullopt, false, {}, {})},
            R"({"selected":{"_0":")" UA R"(","target":")" UB R"(","context":{"name":"Finder","textFocused":false}}})"),
      reply(R_::Menu{A,
                     B,
                     {AppCommand(C, "新建窗口", true, false, false, "⌘N", false),
                      AppCommand(D, "打开最近使用", true, true, false, std::nullopt, true)}},
            R"({"menu":{"_0":")" UA R"(","app":")" UB R"(","entries":[{"id":")" UC
            R"(","title":"新建窗口","enabled":true,"submenu":false,"marked":false,"shortcut":"⌘N"},{"id":")" UD
            R"(","title":"打开最近使用","enabled":true,"submenu":true,"marked":false,"separated":true}]}})"),
      reply(R_::Completed{A}, R"({"completed":{"_0":")" UA R"("}})"),
      reply(R_::Failed{A, "菜单已变化或命令不可用。"},
            R"({"failed":{"_0":")" UA R"(","_1":"菜单已变化或命令不可用。"}})"),
      reply(R_::CloseButton{Rect::make(10, 20, 52, 14)}, R"({"closeButton":{"_0":[[10,20],[52,14]]}})"),
      reply(R_::LockState{false, "“安装器”想要进行更改。\n输入密码以允许此次操作。"},
            R"({"lockState":{"locked":false,"prompt":"“安装器”想要进行更改。\n输入密码以允许此次操作。"}})"),
      reply(
          R_::TouchBar{77,
                       {TouchBarItem::Buttons{{TouchBarButton({0}, "⏯", std::nullopt, std::nullopt, true, false)}},
                        TouchBarItem::Scrubber{{1}, {}},
                        TouchBarItem::Slider{TouchBarSlider({2, 0}, std::nullopt, std::nullopt, 0.5, 0xFF0000, true)}}},
          R"({"touchBar":{"pid":77,"items":[{"buttons":{"_0":[{"path":[0],"title":"⏯","isEnabled":true,)"
          R"("isSelected":false}]}},{"scrubber":{"id":[1],"items":[]}},{"slider":{"_0":{"path":[2,0],"value":0.5,)"
          R"("color":16711680,"isEnabled":true}}}]}})"),
      reply(R_::Awaiting{"Pages"}, R"({"awaiting":{"_0":"Pages"}})"),
      reply(R_::NoWindowOpened{"Pages"}, R"({"noWindowOpened":{"_0":"Pages"}})"),
      reply(R_::Notice{"Mac 上的 Tovik 没有“辅助功能”权限，无法列出窗口。"},
            R"({"notice":{"_0":"Mac 上的 Tovik 没有“辅助功能”权限，无法列出窗口。"}})"),
      reply(R_::UserPicture{{0xFF, 0xD8, 0xFF}}, R"({"userPicture":{"_0":"/9j/"}})"),
      reply(R_::TouchBarPreview{"文稿 1", {0xFF, 0xD8, 0xFF, 0xE0}},
            R"({"touchBarPreview":{"title":"文稿 1","jpeg":"/9j/4A=="}})"),
      reply(R_::Supplemental{{}}, R"({"supplemental":{"_0":""}})"),
      reply(R_::Icon{KEY, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
            R"({"icon":{"key":")" KEY R"(","png":"iVBORw0KGgo="}})"),
      reply(R_::Thumbnail{B, {0xFF, 0xD8, 0xFF}}, R"({"thumbnail":{"target":")" UB R"(","jpeg":"/9j/"}})"),
      reply(R_::Displays{A, DisplayList({MacDisplay(1, "内建视网膜显示器", Rect::make(0, 0, 1512, 982), 3024, 1964,
                                                    true, true)},
                                        1u, std::nullopt)},
            R"({"displays":{"_0":")" UA R"(","_1":{"displays":[{"id":1,"name":"内建视网膜显示器",)"
            R"("frame":[[0,0],[1512,982]],"pixelWidth":3024,"pixelHeight":1964,"main":true,"builtIn":true}],)"
            R"("shared":1}}})"),
      reply(R_::DisplayPicture{1, {0xFF, 0xD8, 0xFF}}, R"({"displayPicture":{"_0":1,"jpeg":"/9j/"}})"),
  };
  return rows;
}

// Checks both directions for each row against the handwritten text. The ASSERT lines leave only
// this helper: the remaining rows are skipped, but the calling test goes on to count its kinds.
void checkGolden(const std::vector<Fixture>& rows) {
  for (const auto& row : rows) {
    const std::string expected = wrapped(row.json);
    const DesktopMessage message(kSession, kRegion, row.action);
    auto bytes = message.encoded();
    ASSERT_TRUE(bytes.has_value()) << row.json << ": " << bytes.error().message();
    EXPECT_EQ(*bytes, expected);
    // Reads the expected text, not the bytes just written, so a mistake shared by writer and
    // reader cannot cancel itself out.
    auto back = DesktopMessage::decode(expected);
    ASSERT_TRUE(back.has_value()) << row.json << ": " << back.error().message();
    EXPECT_EQ(back->session, kSession);
    EXPECT_EQ(back->region, kRegion);
    EXPECT_TRUE(back->action == row.action) << row.json;
    // A failed encoding turns into an empty string, which never equals the expected envelope, so
    // it counts as a failure here as well.
    EXPECT_EQ(back->encoded().value_or(""), expected) << "not byte-stable";
  }
}

TEST(DesktopMessageGolden, EveryAction) {
  checkGolden(actions());
  // Variant indexes go into a set, so two rows of the same kind count once. The wanted number
  // comes from the variant type itself, so adding an alternative without a fixture fails this test
  // and no count has to be kept by hand.
  std::set<std::size_t> kinds;
  for (const auto& row : actions()) kinds.insert(row.action.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<DesktopAction::Cases>);
}

TEST(DesktopMessageGolden, EveryLauncherCommand) {
  checkGolden(commands());
  std::set<std::size_t> kinds;
  for (const auto& row : commands()) {
    // The outer index would be the same for all rows, since command() always builds a launcher
    // action; the index of the command inside is the one to count.
    kinds.insert(std::get<A_::Launcher>(row.action).request.command.index());
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<Cmd::Cases>);
}

TEST(DesktopMessageGolden, EveryLauncherReply) {
  checkGolden(replies());
  std::set<std::size_t> kinds;
  // As with the commands, the reply inside is counted. std::get throws if a row holds some other
  // action, so a row built without reply() would fail the test.
  for (const auto& row : replies()) kinds.insert(std::get<A_::LauncherReply>(row.action).reply.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<LauncherReply::Cases>);
}

// Escaping slashes is a choice of the writer: encoded() leaves them bare, json::encode puts a
// backslash before each. The reader has to take both forms and give the same string, which the
// last part checks.
TEST(DesktopMessage, SlashesStayUnescapedOnlyInTheControlMessage) {
  const DesktopMessage message(kSession, kRegion, A_::Text{"https://a/b"});
  EXPECT_NE(message.encoded()->find(R"("_0":"https://a/b")"), std::string::npos);
  // The same action written by the default writer, as any other document.
  EXPECT_EQ(json::encode(message.action).value_or(""), R"({"text":{"_0":"https:\/\/a\/b"}})");
  auto escaped = DesktopMessage::decode(wrapped(R"({"text":{"_0":"https:\/\/a\/b"}})"));
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(std::get<A_::Text>(escaped->action).text, "https://a/b");
}

// Pins down what the reader forgives. Unknown keys are ignored, both beside the case key and
// inside a payload, but exactly one known case must be present. A wrong type or a missing member
// anywhere fails the whole message, so no partly filled action comes out.
TEST(DesktopMessage, ReadingFailuresRejectTheWholeMessage) {
  struct Row {
    const char* name;
    std::string action;
    bool reads;
    const char* description = nullptr;  // when the text is part of the contract
  };
  // The accepted form; the move rows after it each change one detail, so a rejection can be put
  // down to that detail.
  const std::string move = R"({"move":{"_0":")" UA R"(","_1":7,"_2":{"x":0.5,"y":0.5}}})";
  // Two known cases and no known case give the same text, and names are case-sensitive: "Move"
  // counts as unknown. A whole number may be written 7.0 where an integer is wanted, but 1.5 and
  // -1 fail for "_1". Form is checked, not meaning: a point at 1.7, -2 and a click count of -3
  // both read, so code that uses a decoded action cannot assume points within 0...1 or positive
  // counts.
  const Row rows[] = {
      {"release with {}", R"({"release":{}})", true},
      {"release with null", R"({"release":null})", false},
      {"release with a number", R"({"release":5})", false},
      {"release with an array", R"({"release":[]})", false},
      {"release with members", R"({"release":{"x":1}})", true},
      {"release and an unknown key", R"({"release":{},"bogus":{}})", true},
      {"heartbeat and finish", R"({"heartbeat":{},"finish":{}})", false, "Invalid number of keys found, expected one."},
      {"no case key", R"({"Move":{},"jump":{}})", false, "Invalid number of keys found, expected one."},
      {"empty", R"({})", false, "Invalid number of keys found, expected one."},
      {"move", move, true},
      {"move with an extra payload key", R"({"move":{"_0":")" UA R"(","_1":7,"_2":{"x":0.5,"y":0.5},"_3":1}})", true},
      {"move without _1", R"({"move":{"_0":")" UA R"(","_2":{"x":0.5,"y":0.5}}})", false},
      {"move with _1 -1", R"({"move":{"_0":")" UA R"(","_1":-1,"_2":{"x":0.5,"y":0.5}}})", false},
      {"move with _1 1.5", R"({"move":{"_0":")" UA R"(","_1":1.5,"_2":{"x":0.5,"y":0.5}}})", false},
      {"move with _1 7.0", R"({"move":{"_0":")" UA R"(","_1":7.0,"_2":{"x":0.5,"y":0.5}}})", true},
      {"move with a UUID without hyphens",
       R"({"move":{"_0":"AAAAAAAAAAAA4AAA8AAAAAAAAAAAAAAA","_1":7,"_2":{"x":0,"y":0}}})", false},
      {"key 70000", R"({"key":{"_0":70000,"_1":true}})", false},
      {"key down as 1", R"({"key":{"_0":4,"_1":1}})", false},
      {"point outside 0...1", R"({"hover":{"_0":{"x":1.7,"y":-2}}})", true},
      {"negative click count", R"({"click":{"_0":{"x":0,"y":0},"_1":"left","_2":-3}})", true},
      {"unknown button", R"({"click":{"_0":{"x":0,"y":0},"_1":"Left","_2":1}})", false},
      {"phase 6", R"({"magnify":{"_0":{"x":0,"y":0},"_1":1,"_2":6}})", false},
      {"command with two cases", R"({"launcher":{"_0":{"id":")" UA R"(","command":{"catalog":{},"displays":{}}}}})",
       false, "Invalid number of keys found, expected one."},
      {"reply with two cases", R"({"launcherReply":{"_0":{"page":{},"notice":{"_0":"x"}}}})", false,
       "Invalid number of keys found, expected one."},
  };
  for (const auto& row : rows) {
    auto got = DesktopMessage::decode(wrapped(row.action));
    EXPECT_EQ(got.has_value(), row.reads) << row.name;
    // The error may only be asked for when there is no value. Rows without a description leave the
    // wording open and check only that reading fails.
    if (!got && row.description) {
      EXPECT_EQ(got.error().description, row.description) << row.name;
    }
  }
  // The envelope is as strict as the action: here the region is missing, and below the text is not
  // JSON at all.
  EXPECT_FALSE(DesktopMessage::decode(R"({"session":")" UA R"(","action":{"finish":{}}})").has_value());
  EXPECT_FALSE(DesktopMessage::decode("not json").has_value());
}

// JSON has no literal for NaN or infinity, so encoding must report an error and not write a
// substitute. The values sit at different depths, down to a slider inside a list inside a reply,
// because the failure has to travel up from each of them.
TEST(DesktopMessage, NonFiniteNumbersMakeItUnsendable) {
  const double nan = std::nan("");
  const DesktopAction bad[] = {
      A_::Scroll{{0.5, 0.5}, nan, 0}, A_::Hover{{HUGE_VAL, 0}}, A_::Cursor{{{1}, 16, 16, nan, 0}},
      A_::LauncherReply{
          R_::TouchBar{1, {TouchBarItem::Slider{TouchBarSlider({0}, std::nullopt, std::nullopt, nan, {}, true)}}}}};
  for (const auto& action : bad) EXPECT_FALSE(DesktopMessage(kSession, kRegion, action).encoded().has_value());
}

// Only Move and Hover count as motion; Down, Up and the scrolling actions do not. The table has
// every kind of action, so a new one is checked here too. In the rectangle comparison at the end,
// x 10 with width -5 spans 5 to 10, the same as x 5 with width 5.
TEST(DesktopMessage, MotionActionsAndEquality) {
  for (const auto& row : actions()) {
    const bool motion = std::holds_alternative<A_::Move>(row.action) || std::holds_alternative<A_::Hover>(row.action);
    EXPECT_EQ(row.action.isMove(), motion) << row.json;
  }
  EXPECT_TRUE(DesktopAction(A_::Finish{}) == DesktopAction(A_::Finish{}));
  EXPECT_FALSE(DesktopAction(A_::Finish{}) == DesktopAction(A_::Heartbeat{}));
  // NaN is not equal to itself, and the comparison of actions keeps that rule: two actions built
  // alike are unequal if they hold one. A fixture with NaN could therefore never pass checkGolden.
  EXPECT_FALSE(DesktopAction(A_::Scroll{{0, 0}, std::nan(""), 0}) ==
               DesktopAction(A_::Scroll{{0, 0}, std::nan(""), 0}));
  // Rectangles compare by the area they cover.
  EXPECT_TRUE(LauncherReply(R_::CloseButton{Rect::make(10, 10, -5, 5)}) ==
              LauncherReply(R_::CloseButton{Rect::make(5, 10, 5, 5)}));
}

// Writing and reading are not symmetric for an empty optional: it is written by leaving the member
// out, while the reader takes both a missing member and an explicit null.
TEST(DesktopMessage, OptionalPayloadsAreLeftOutAndNullReadsAsAbsent) {
  struct Row {
    LauncherReply reply;
    std::string json;
  };
  const Row rows[] = {
      {R_::CloseButton{std::nullopt}, R"({"closeButton":{}})"},
      {R_::Awaiting{std::nullopt}, R"({"awaiting":{}})"},
      {R_::LockState{false, std::nullopt}, R"({"lockState":{"locked":false}})"},
      {R_::Image{A, B, std::nullopt}, R"({"image":{"_0":")" UA R"(","target":")" UB R"("}})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::encode(row.reply).value_or(""), row.json);
    // value() throws when reading fails, which the test framework reports as a failure of this
    // test.
    EXPECT_TRUE(json::decode<LauncherReply>(row.json).value() == row.reply) << row.json;
  }
  EXPECT_TRUE(json::decode<LauncherReply>(R"({"lockState":{"locked":true,"prompt":null}})").value() ==
              LauncherReply(R_::LockState{true, std::nullopt}));
  auto menu = json::decode<LauncherRequest>(R"({"id":")" UA R"(","command":{"menu":{"app":")" UB R"("}}})");
  ASSERT_TRUE(menu.has_value());
  EXPECT_FALSE(std::get<Cmd::Menu>(menu->command).parent.has_value());
  // The key must be gone altogether; "parent":null would read back the same but is not the form
  // written.
  EXPECT_EQ(json::encode(*menu).value_or("").find("parent"), std::string::npos);
}

// An error text may end up in a log, so a message that fails to read must not quote the password
// it carried. The failures lie around the password, not in it: a prompt of the wrong type, a bad
// request id, and a missing prompt.
TEST(DesktopMessage, TheUnlockPasswordStaysOutOfFailureTexts) {
  // A distinctive string, so that finding it in an error text can only mean that the password was
  // copied there.
  const std::string secret = "hunter2-secret";
  const std::string bad[] = {
      R"({"launcher":{"_0":{"id":")" UA R"(","command":{"unlock":{"password":")" + secret + R"(","prompt":"no"}}}}})",
      R"({"launcher":{"_0":{"id":"bad","command":{"unlock":{"password":")" + secret + R"(","prompt":false}}}}})",
      R"({"launcher":{"_0":{"id":")" UA R"(","command":{"unlock":{"password":")" + secret + R"("}}}}})",
  };
  for (const auto& action : bad) {
    auto got = DesktopMessage::decode(wrapped(action));
    // Reading must fail first, as only then is there an error text to search.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message().find(secret), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace brimlock::protocol
