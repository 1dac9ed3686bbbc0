// The records' limits: what their initialisers keep, what `valid` accepts,
// and that reading from JSON keeps values as they arrive.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "protocol/AppCommand.hpp"
#include "protocol/DisplayList.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/LaunchItem.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/PhoneViewport.hpp"
#include "protocol/Route.hpp"
#include "protocol/StatusRecords.hpp"
#include "protocol/TextCut.hpp"
#include "protocol/TouchBar.hpp"
#include "protocol/VideoQuality.hpp"
#include "protocol/XText.hpp"

namespace brimlock::protocol {
namespace {

// Ordered comparisons with NaN are false, so a limit phrased as "too small or too large" would let
// it pass. The NaN rows in the tables below pin down that it is refused.
const double nan = std::nan("");
const Uuid kA = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const Uuid kB = *Uuid::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB");

// Whole pieces are repeated, so a multi-byte character is never split and n counts characters: 64
// flags are 512 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(StatusRecords, CursorImageValidity) {
  // Exactly the largest picture data accepted; one row below has a single byte more.
  const Bytes full(40000, 1);
  struct Row {
    const char* name;
    CursorImage image;
    bool valid;
  };
  // Each image lists its data, width, height and hot spot. Sides run from 1 to 128, and the hot
  // spot from 0 up to the side itself, both ends included: 128 in a picture of 128 passes, 16.5 in
  // one of 16 does not.
  const Row rows[] = {
      {"largest, hot spot on the far corner", {full, 128, 128, 128, 128}, true},
      {"smallest", {{1}, 1, 1, 0, 0}, true},
      {"128.5 wide", {{1}, 128.5, 16, 0, 0}, false},
      {"below 1 high", {{1}, 16, 0.5, 0, 0}, false},
      {"PNG of 40001 bytes", {Bytes(40001, 1), 16, 16, 0, 0}, false},
      {"empty PNG", {{}, 16, 16, 0, 0}, false},
      {"hot spot left of the picture", {{1}, 16, 16, -0.5, 0}, false},
      {"hot spot below the picture", {{1}, 16, 16, 0, 16.5}, false},
      {"NaN width", {{1}, nan, 16, 0, 0}, false},
      {"NaN hot spot", {{1}, 16, 16, nan, 0}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.image.valid(), row.valid) << row.name;
}

TEST(StatusRecords, ControllerNameIsCutByCharacters) {
  const std::string flag = "🇨🇳";             // one character, 8 bytes
  const std::string accented = "e\xCC\x81";  // one character, two scalars
  // The constructor keeps 64 characters as a reader sees them, not bytes or code points.
  EXPECT_EQ(ControllerState(repeat("a", 70), true).name, repeat("a", 64));
  // These are 512 bytes and 128 scalars but 64 characters, so nothing is cut.
  EXPECT_EQ(ControllerState(repeat(flag, 64), false).name, repeat(flag, 64));
  // The cut falls between characters, so the last e keeps its accent.
  EXPECT_EQ(ControllerState(repeat(accented, 65), false).name, repeat(accented, 64));
  EXPECT_FALSE(ControllerState(std::nullopt, true).name.has_value());
  EXPECT_EQ(json::encode(ControllerState(std::nullopt, true)).value_or(""), R"({"you":true})");
  // Reading does not cut.
  auto read = json::decode<ControllerState>(R"({"name":")" + repeat("a", 70) + R"(","you":false})");
  EXPECT_EQ(read->name->size(), 70u);
}

TEST(RoutesAndQuality, RawValuesCodesAndTitles) {
  EXPECT_EQ(json::encode(Route(Route::tailscale)).value_or(""), R"("tailscale")");
  // Raw values match exactly: a capital letter or a trailing space is enough to refuse the text.
  for (const char* bad : {R"("Local")", R"("local ")", R"("overlay")"}) {
    EXPECT_FALSE(json::decode<Route>(bad).has_value()) << bad;
  }
  // Codes run from 1 to 3, for local, direct and tailscale; 0 and 4 lie just outside and give no
  // route.
  EXPECT_EQ(Route::fromCode(1), Route::local);
  EXPECT_EQ(Route::fromCode(3), Route::tailscale);
  EXPECT_FALSE(Route::fromCode(0).has_value());
  EXPECT_FALSE(Route::fromCode(4).has_value());
  EXPECT_EQ(Route(Route::direct).code(), 2);
  // Positions are not route codes: tailscale is at position 2 here, while its code as a Route is
  // 3.
  EXPECT_EQ(RouteMode(RouteMode::tailscale).position(), 2);
  // The raw value of a mode is this Chinese text; the enumerator's own name is not accepted.
  EXPECT_EQ(RouteMode::fromRawValue("只用直连"), RouteMode::direct);
  EXPECT_FALSE(RouteMode::fromRawValue("direct").has_value());
  EXPECT_FALSE(VideoQuality::fromRawValue("Clear").has_value());

  // The language lives in one shared object, and titles are looked up when asked for, so the same
  // route gives another title after each select. The order of this list matters: the loop leaves
  // Japanese selected, and the two literal titles after it depend on that.
  for (auto language : {AppLanguage::english, AppLanguage::japanese}) {
    LanguagePreference::shared().select(language);
    // This title is a name and stays the same in both languages.
    EXPECT_EQ(Route(Route::tailscale).title(), "Tailscale");
    EXPECT_EQ(Route(Route::local).title(), XText::text("局域网"));
    EXPECT_EQ(RouteMode(RouteMode::automatic).title(), XText::text("自动"));
  }
  EXPECT_EQ(Route(Route::local).title(), "ローカルネットワーク");
  EXPECT_EQ(VideoQuality(VideoQuality::saver).title(), "データ節約");
  // Puts the shared choice back, since tests that run later in the same process would otherwise
  // see Japanese.
  LanguagePreference::shared().select(AppLanguage::system);
}

TEST(RoutesAndQuality, FrameRatesAndCeilings) {
  const std::optional<VideoLimits> none;
  struct Row {
    VideoQuality quality;
    std::optional<VideoLimits> limits;
    std::int64_t native, webrtc, ceiling;
  };
  // A preset's rate is lowered by the limits but never raised: clear with a limit of 24 gives 24
  // on both paths, smooth with 60 stays at 30. The bit rate works differently, since the limit
  // takes the preset's place even when it is higher. Limits that are not valid are dropped as a
  // whole, so the row with 4 frames also loses its usable 2000000.
  const Row rows[] = {
      {VideoQuality::clear, none, 60, 30, 16000000},
      {VideoQuality::smooth, none, 30, 30, 4000000},
      {VideoQuality::saver, none, 15, 15, 900000},
      {VideoQuality::clear, VideoLimits{24, 2000000}, 24, 24, 2000000},
      {VideoQuality::clear, VideoLimits{4, 2000000}, 60, 30, 16000000},    // invalid: ignored
      {VideoQuality::smooth, VideoLimits{60, 1000000}, 30, 30, 1000000},   // the preset bounds the rate
      {VideoQuality::saver, VideoLimits{60, 50000000}, 15, 15, 50000000},  // limits replace the ceiling
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.quality.frameRate(true, row.limits), row.native) << row.quality.rawValue();
    EXPECT_EQ(row.quality.frameRate(false, row.limits), row.webrtc) << row.quality.rawValue();
    EXPECT_EQ(row.quality.ceiling(row.limits), row.ceiling) << row.quality.rawValue();
  }
  struct Limits {
    VideoLimits limits;
    bool valid;
  };
  // Rates from 5 to 60 and bit rates from 300000 to 50000000 pass, ends included. Each refused row
  // breaks one bound by one and keeps the other value in range.
  const Limits limits[] = {{{60, 300000}, true},   {{5, 50000000}, true}, {{4, 1000000}, false},
                           {{61, 1000000}, false}, {{30, 299999}, false}, {{30, 50000001}, false}};
  for (const auto& row : limits)
    EXPECT_EQ(row.limits.valid(), row.valid) << row.limits.fps << " " << row.limits.bitrate;
  // Whatever pair is formed from the two offered lists has to pass the check, so an entry added to
  // either must stay within those ranges.
  for (auto fps : VideoLimits::frameRates) {
    for (auto bitrate : VideoLimits::bitrates) EXPECT_TRUE((VideoLimits{fps, bitrate}.valid()));
  }
  // Both numbers are required when reading; a missing one has no default.
  EXPECT_FALSE(json::decode<VideoLimits>(R"({"fps":30})").has_value());
}

TEST(RoutesAndQuality, PictureSizes) {
  using P = std::pair<std::int64_t, std::int64_t>;
  struct Row {
    VideoQuality quality;
    std::int64_t w, h;
    P capture, hevc;
  };
  // Captures shrink to fit 1920x1200, 1280x800 or 960x600 by preset, keep their shape and round
  // down to even sides. For 3024x1964 on clear the height decides: 1200/1964 of 3024 is 1847.7, so
  // 1846. A small picture is not enlarged: 1367x769 just loses the odd pixel. The capture box is
  // landscape, so a turned picture shrinks to 388x600, while the HEVC result merely swaps its
  // sides.
  const Row rows[] = {
      {VideoQuality::clear, 2560, 1600, {1920, 1200}, {2560, 1600}},
      {VideoQuality::clear, 3024, 1964, {1846, 1200}, {3024, 1964}},
      {VideoQuality::clear, 5120, 2880, {1920, 1080}, {3840, 2160}},
      {VideoQuality::clear, 1367, 769, {1366, 768}, {1366, 768}},
      {VideoQuality::smooth, 1366, 768, {1280, 718}, {1366, 768}},
      {VideoQuality::smooth, 2560, 1600, {1280, 800}, {2048, 1280}},
      {VideoQuality::smooth, 3024, 1964, {1230, 800}, {2008, 1304}},
      {VideoQuality::saver, 1920, 1080, {960, 540}, {960, 540}},
      {VideoQuality::saver, 3024, 1964, {922, 600}, {940, 610}},
      {VideoQuality::saver, 1964, 3024, {388, 600}, {610, 940}},  // the HEVC rule is symmetric
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.quality.captureSize(row.w, row.h), row.capture) << row.quality.rawValue() << " " << row.w;
    EXPECT_EQ(row.quality.hevcSize(row.w, row.h), row.hevc) << row.quality.rawValue() << " " << row.w;
  }
  // The smallest result is 2x2. One unusable side is enough to bring both down to it, as 1600x-1
  // shows, and 3x3 gets there by rounding down to even.
  for (auto [w, h] : {P{0, 900}, P{1600, -1}, P{1, 1}, P{3, 3}}) {
    for (auto q : VideoQuality::allCases) {
      EXPECT_EQ(VideoQuality(q).captureSize(w, h), (P{2, 2}));
      EXPECT_EQ(VideoQuality(q).hevcSize(w, h), (P{2, 2}));
    }
  }
}

// Button i has the path {0, i}. With 0 buttons the result is an empty row, which the tests below
// use for its missing id and its failed validity.
TouchBarItem row(std::size_t buttons) {
  TouchBarItem::Buttons item;
  for (std::size_t i = 0; i < buttons; ++i)
    item.buttons.push_back(TouchBarButton({0, static_cast<std::int64_t>(i)}, {}, {}, {}, true, false));
  return item;
}

TEST(TouchBar, ListValidity) {
  // The members are assigned one by one because the constructor would clamp the value, and rows
  // such as 1.5 and infinity could not be built.
  auto slider = [](double value, TouchBarPath path = {3}) {
    TouchBarSlider s;
    s.path = std::move(path);
    s.value = value;  // as decoded: not clamped
    return TouchBarItem(TouchBarItem::Slider{s});
  };
  // The copies share the same path, and 64 of them still pass, so the check does not ask for
  // unique paths.
  auto many = [](std::size_t n, const TouchBarItem& item) { return std::vector<TouchBarItem>(n, item); };
  struct Row {
    const char* name;
    std::vector<TouchBarItem> items;
    bool valid;
  };
  // At most 64 items and 256 buttons in total are accepted. Scrubber entries count towards the
  // 256, sliders do not: four rows of 64 plus a slider pass, plus one more button they fail. Paths
  // have 1 to 16 entries, each from 0 to 4095. A slider's value just has to be finite. An empty
  // row is refused although an empty scrubber is not, because a scrubber brings its own id.
  const Row rows[] = {
      {"empty", {}, true},
      {"64 items", many(64, slider(0.5)), true},
      {"65 items", many(65, slider(0.5)), false},
      {"256 buttons", many(4, row(64)), true},
      {"257 buttons",
       [] {
         auto v = std::vector<TouchBarItem>(4, row(64));
         v.push_back(row(1));
         return v;
       }(),
       false},
      {"257 with a scrubber entry",
       [] {
         // The scrubber has a usable id and path, so the 257th button alone makes this list fail.
         auto v = std::vector<TouchBarItem>(4, row(64));
         v.push_back(TouchBarItem::Scrubber{{9}, {TouchBarButton({9, 0}, {}, {}, {}, true, false)}});
         return v;
       }(),
       false},
      {"sliders never count",
       [&] {
         auto v = std::vector<TouchBarItem>(4, row(64));
         v.push_back(slider(0.5));
         return v;
       }(),
       true},
      {"empty row of buttons", {row(0)}, false},
      {"scrubber without entries", {TouchBarItem::Scrubber{{1}, {}}}, true},
      {"scrubber with an empty id", {TouchBarItem::Scrubber{{}, {}}}, false},
      {"path of 16 entries", {slider(0, TouchBarPath(16, 1))}, true},
      {"path of 17 entries", {slider(0, TouchBarPath(17, 1))}, false},
      {"entry 4095", {slider(0, {4095})}, true},
      {"entry 4096", {slider(0, {4096})}, false},
      {"entry -1", {slider(0, {-1})}, false},
      {"slider at 1.5 (decoded)", {slider(1.5)}, true},
      {"slider at infinity", {slider(HUGE_VAL)}, false},
      {"slider at NaN", {slider(nan)}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(TouchBar::valid(r.items), r.valid) << r.name;
  // Titles are not looked at.
  TouchBarButton longTitle;
  longTitle.path = {0};
  longTitle.title = repeat("x", 100);
  // The title was assigned past the constructor, so it is longer than the 64 characters the
  // constructor keeps.
  EXPECT_TRUE(TouchBar::valid({TouchBarItem::Buttons{{longTitle}}}));
}

TEST(TouchBar, InitialisersAndIdentity) {
  // The limit is in characters: what remains of this title is 64 characters and 192 bytes.
  EXPECT_EQ(TouchBarButton({1}, repeat("标", 100), "play", 0x00FF00, true, true).title, repeat("标", 64));
  struct Row {
    double in, out;
  };
  // The constructor pulls the value into 0 to 1: -0.2 becomes 0 and 7 becomes 1, while 0.3 and
  // both ends stay.
  for (auto [in, out] : {Row{-0.2, 0}, Row{0, 0}, Row{0.3, 0.3}, Row{1, 1}, Row{7, 1}}) {
    EXPECT_EQ(TouchBarSlider({0}, {}, {}, in, {}, true).value, out) << in;
  }
  // Clamping does not remove NaN. It is stopped later instead, by the validity check and by the
  // encoder, which has no text for it.
  const TouchBarSlider kept({0}, {}, {}, nan, {}, true);
  EXPECT_TRUE(std::isnan(kept.value));
  EXPECT_FALSE(TouchBar::valid({TouchBarItem::Slider{kept}}));
  EXPECT_FALSE(json::encode(TouchBarItem(TouchBarItem::Slider{kept})).has_value());

  // A row has no id of its own and takes the path of its first button, so an empty row has an
  // empty one. A scrubber returns the id it was given.
  EXPECT_EQ(row(0).id(), TouchBarPath{});
  EXPECT_EQ(row(2).id(), (TouchBarPath{0, 0}));
  EXPECT_EQ(TouchBarItem(TouchBarItem::Scrubber{{5, 1}, {}}).id(), (TouchBarPath{5, 1}));

  // Decoding keeps a long title and an out-of-range value.
  auto decoded = json::decode<TouchBarItem>(R"({"slider":{"_0":{"path":[1],"title":")" + repeat("t", 80) +
                                            R"(","value":1.5,"isEnabled":true}},"other":{}})");
  // The unknown key "other" beside the slider is ignored, as with other case objects.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(std::get<TouchBarItem::Slider>(*decoded).slider.value, 1.5);
  EXPECT_EQ(std::get<TouchBarItem::Slider>(*decoded).slider.title->size(), 80u);
  // The next three refusals are an object naming two cases, one naming no known case, and a
  // scrubber without its entries.
  EXPECT_FALSE(json::decode<TouchBarItem>(R"({"buttons":{"_0":[]},"slider":{"_0":{}}})").has_value());
  EXPECT_FALSE(json::decode<TouchBarItem>(R"({"knob":{}})").has_value());
  EXPECT_FALSE(json::decode<TouchBarItem>(R"({"scrubber":{"id":[1]}})").has_value());
  // A colour must fit 32 bits.
  EXPECT_FALSE(json::decode<TouchBarButton>(R"({"path":[0],"color":4294967296,"isEnabled":true,"isSelected":false})")
                   .has_value());
}

TEST(ViewportAndOffers, ValidityAndMatching) {
  struct Row {
    PhoneViewport viewport;
    bool valid;
  };
  // Both sides have to lie between 120 and 4096, ends included; one side outside is enough to
  // fail.
  for (auto [v, valid] : {Row{{120, 120}, true}, Row{{4096, 4096}, true}, Row{{119, 800}, false},
                          Row{{800, 4097}, false}, Row{{0, 0}, false}}) {
    EXPECT_EQ(v.valid(), valid) << v.width << "x" << v.height;
  }
  EXPECT_EQ(PhoneViewport({390, 844}).size(), (Size{390, 844}));

  // The offer is for region kB at 1280x720 pixels; the rows below are measured against these two.
  // The optional after the request stays unset.
  PresentationOffer offer{kA, std::nullopt, AppContext{}, kB, {390, 844}, {1280, 720}, "v=0"};
  struct Match {
    std::optional<Uuid> region;
    Size pixels;
    bool matches;
  };
  // The region must be present and equal, and each side may differ by up to 2 pixels: 1282x718
  // matches, 1283 is 3 away and does not. Sizes with a zero, negative or NaN side never match.
  const Match rows[] = {
      {kB, {1282, 718}, true},
      {kB, {1278, 722}, true},
      {kB, {1283, 720}, false},
      {kA, {1280, 720}, false},
      {std::nullopt, {1280, 720}, false},
      {kB, {0, 720}, false},
      {kB, {1280, -1}, false},
      {kB, {nan, 720}, false},
  };
  for (const auto& m : rows) EXPECT_EQ(offer.matches(m.region, m.pixels), m.matches) << m.pixels.width;

  const std::string text = json::encode(offer).value();
  // An unset target leaves no key behind, and reading such a text still gives back an equal offer.
  EXPECT_EQ(text.find("target"), std::string::npos);
  EXPECT_EQ(json::decode<PresentationOffer>(text).value(), offer);
  EXPECT_FALSE(json::decode<PresentationOffer>(R"({"request":"x"})").has_value());
}

// Assigns the members directly, so the values reach valid just as given, without the shortening
// that the constructor does.
MacDisplay display(std::uint32_t id, Rect frame = Rect::make(0, 0, 1920, 1080), std::int64_t px = 3840) {
  MacDisplay d;
  d.id = id;
  d.name = "Display";
  d.frame = frame;
  d.pixelWidth = px;
  d.pixelHeight = 2160;
  return d;
}

TEST(Displays, DisplayValidity) {
  struct Row {
    const char* name;
    MacDisplay d;
    bool valid;
  };
  // The frame is standardised before it is judged: x 1920 with width -1920 covers 0 to 1920 and
  // passes, while x -99000 with the same width reaches -100920 and falls outside the bound of
  // 100000. Sides need at least 1 point, pixel counts 1 to 32768, and the name must not be empty.
  const Row rows[] = {
      {"plain", display(1), true},
      {"0.5 points wide", display(1, Rect::make(0, 0, 0.5, 10)), false},
      {"exactly 1 point wide", display(1, Rect::make(0, 0, 1, 1)), true},
      {"x at -100000", display(1, Rect::make(-100000, 0, 100, 100)), true},
      {"x at -100000.5", display(1, Rect::make(-100000.5, 0, 100, 100)), false},
      {"NaN x", display(1, Rect::make(nan, 0, 100, 100)), false},
      {"infinite height", display(1, Rect::make(0, 0, 100, HUGE_VAL)), false},
      {"width -1920 standardized", display(1, Rect::make(1920, 0, -1920, 1080)), true},
      {"width -1920 reaching past the bound", display(1, Rect::make(-99000, 0, -1920, 1080)), false},
      {"32768 pixels", display(1, Rect::make(0, 0, 10, 10), 32768), true},
      {"32769 pixels", display(1, Rect::make(0, 0, 10, 10), 32769), false},
      {"0 pixels", display(1, Rect::make(0, 0, 10, 10), 0), false},
      {"negative pixels", display(1, Rect::make(0, 0, 10, 10), -5), false},
      {"empty name",
       [] {
         auto d = display(1);
         d.name.clear();
         return d;
       }(),
       false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.d.valid(), r.valid) << r.name;

  const std::string name85 = repeat("显", 85);
  const MacDisplay built(7, name85, Rect::make(0, 0, 10, 10), 10, 10, false, true);
  // The constructor keeps 80 scalars. Reading keeps all 85, and validity accepts them, so the
  // length is no part of that check.
  EXPECT_EQ(scalarCount(built.name), 80u);
  const std::string text = R"({"id":7,"name":")" + name85 +
                           R"(","frame":[[0,0],[10,10]],"pixelWidth":10,"pixelHeight":10,"main":false,"builtIn":true})";
  auto read = json::decode<MacDisplay>(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(scalarCount(read->name), 85u);
  EXPECT_TRUE(read->valid());
}

TEST(Displays, ListValidityAndSharing) {
  std::vector<MacDisplay> twenty;
  for (std::uint32_t i = 1; i <= 20; ++i) twenty.push_back(display(i));
  // The constructor cuts a longer list to 16 displays.
  EXPECT_EQ(DisplayList(twenty, {}, {}).displays.size(), 16u);

  // Assigning the member avoids that cut. Both writing and reading keep all 17 displays, and it is
  // left to valid to refuse the list.
  DisplayList seventeen;
  seventeen.displays.assign(twenty.begin(), twenty.begin() + 17);
  auto read = json::decode<DisplayList>(json::encode(seventeen).value());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->displays.size(), 17u);
  EXPECT_FALSE(read->valid());

  struct Row {
    const char* name;
    DisplayList list;
    bool valid;
  };
  // Ids must be unique, each display must pass its own check, and the shared and home ids, when
  // set, must be among the displays. An empty list is fine as long as neither is set.
  const Row rows[] = {
      {"empty", DisplayList({}, {}, {}), true},
      {"shared and home listed", DisplayList({display(1), display(2)}, 2u, 1u), true},
      {"same id twice", DisplayList({display(1), display(1)}, {}, {}), false},
      {"shared not listed", DisplayList({display(1)}, 5u, {}), false},
      {"home not listed", DisplayList({display(1)}, {}, 5u), false},
      {"an invalid display", DisplayList({display(1, Rect::make(0, 0, 0, 0))}, {}, {}), false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.list.valid(), r.valid) << r.name;

  const DisplayList list({display(1), display(2)}, 1u, 2u);
  // An id that is not in the list changes nothing. A listed one gives a changed copy in which just
  // the shared id moves; home stays at 2.
  EXPECT_EQ(list.sharing(9), list);
  EXPECT_EQ(list.sharing(2).shared, 2u);
  EXPECT_EQ(list.sharing(2).home, 2u);
  EXPECT_EQ(json::encode(DisplayList({display(1)}, {}, {})).value().find("shared"), std::string::npos);
  EXPECT_EQ(json::encode(DisplayList({display(1)}, {}, {})).value().find("home"), std::string::npos);
}

TEST(Catalog, LaunchItemLimitsAndIconKeys) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // Varies the four values with limits and keeps the rest fixed. The arguments are positional, so
  // a parameter added to the constructor has to be matched here.
  auto item = [&](std::string name, std::optional<std::string> file, std::optional<std::string> badge,
                  std::optional<std::string> icon) {
    return LaunchItem(kA, LaunchItem::Kind::installed, std::move(name), std::nullopt, true, std::nullopt,
                      std::move(file), std::nullopt, std::move(badge), std::move(icon));
  };
  EXPECT_EQ(scalarCount(item(repeat("é", 130), {}, {}, {}).name), 128u);
  EXPECT_EQ(item(repeat("a", 128), {}, {}, {}).name, repeat("a", 128));
  // The cut counts from the front, so the extension is lost: of 130 letters and ".app", the first
  // 128 letters remain.
  EXPECT_EQ(item("x", repeat("f", 130) + ".app", {}, {}).fileName, repeat("f", 128));
  EXPECT_EQ(item("x", {}, repeat("9", 17), {}).badge, repeat("9", 16));
  struct Key {
    std::string key;
    bool kept;
  };
  // A key is exactly 32 lower-case hex digits. The wrong ones are one digit short, one too long,
  // partly upper-case, or start with a g. An item drops a wrong key and does not try to repair it.
  const Key keys[] = {{key, true},
                      {key.substr(1), false},
                      {key + "0", false},
                      {"0123456789ABCDEF0123456789abcdef", false},
                      {"g123456789abcdef0123456789abcdef", false}};
  for (const auto& k : keys) {
    EXPECT_EQ(item("x", {}, {}, k.key).iconKey.has_value(), k.kept) << k.key;
    EXPECT_EQ(LauncherIcons::valid(k.key).has_value(), k.kept) << k.key;
  }
  // Reading keeps what arrives.
  auto read = json::decode<LaunchItem>(R"({"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","kind":"installed","name":")" +
                                       repeat("n", 200) + R"(","onDisplay":true,"iconKey":"BAD"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name.size(), 200u);
  EXPECT_EQ(read->iconKey, "BAD");
  // The required members are all present, so it is the text of the kind, matched with its letter
  // case, that is refused.
  EXPECT_FALSE(json::decode<LaunchItem>(R"({"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","kind":"Running","name":"x",)"
                                        R"("onDisplay":true})")
                   .has_value());

  // The icon key names a bundle's path and its modification time.
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path bundle = fs::temp_directory_path() / ("brimlock-icon-" + std::to_string(::getpid())) / "Notes.app";
  fs::create_directories(bundle);
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{1700000000}};
  // The file clock may count from another epoch than the system clock, so the time has to be
  // converted before it is set.
  fs::last_write_time(bundle, std::chrono::file_clock::from_sys(when));
  const std::string expectedMaterial = bundle.string() + "|1700000000";
  // The key is worked out here independently of the code under test: the path, a bar and the
  // seconds go through SHA-256, and the first 16 of its 32 bytes become 32 hex digits, high half
  // first.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(expectedMaterial.data(), expectedMaterial.size(), digest, &length, EVP_sha256(), nullptr);
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    static constexpr char hex[] = "0123456789abcdef";
    expected += hex[digest[i] >> 4];
    expected += hex[digest[i] & 15];
  }
  EXPECT_EQ(LaunchItem::iconKeyFor(bundle), expected);
  // A trailing slash must not change the key, or one bundle would be cached under two names.
  EXPECT_EQ(LaunchItem::iconKeyFor(bundle.string() + "/"), expected);
  EXPECT_TRUE(LauncherIcons::valid(LaunchItem::iconKeyFor(bundle)).has_value());
  // One second is the smallest step that changes the key, as the cases below show for fractions.
  fs::last_write_time(bundle, std::chrono::file_clock::from_sys(when + std::chrono::seconds{1}));
  EXPECT_NE(LaunchItem::iconKeyFor(bundle), expected);
  // Whole seconds cut toward zero: a fraction never rounds, and a date
  // 5.5 s before 1970 counts as -5 (flooring would make it -6).
  const auto keyOf = [](const std::string& material) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(material.data(), material.size(), d, &n, EVP_sha256(), nullptr);
    std::string text;
    for (int i = 0; i < 16; ++i) {
      static constexpr char hex[] = "0123456789abcdef";
      text += hex[d[i] >> 4];
      text += hex[d[i] & 15];
    }
    return text;
  };
  struct Dated {
    std::chrono::nanoseconds sinceEpoch;
    const char* seconds;
  };
  // The first two times differ by half a second and give the same key. -5.5 s gives -5, and -0.5 s
  // gives 0 without a minus sign.
  for (const auto& [since, seconds] :
       {Dated{std::chrono::milliseconds(1'700'000'000'700), "1700000000"},
        Dated{std::chrono::milliseconds(1'700'000'000'200), "1700000000"},
        Dated{std::chrono::milliseconds(-5'500), "-5"}, Dated{std::chrono::milliseconds(-500), "0"}}) {
    fs::last_write_time(bundle,
                        std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since)));
    EXPECT_EQ(LaunchItem::iconKeyFor(bundle), keyOf(bundle.string() + "|" + seconds)) << seconds;
  }
  // The folder has to go before the last two checks, which need a path whose time cannot be read.
  fs::remove_all(bundle.parent_path());
  // Unreadable: the time counts as 0.
  EXPECT_NE(LaunchItem::iconKeyFor(bundle), expected);
  // The path still takes part, so a bundle that has gone keeps a key of its own and gets no error.
  EXPECT_EQ(LaunchItem::iconKeyFor(bundle), keyOf(bundle.string() + "|0"));
}

TEST(Catalog, MenuEntriesAndContexts) {
  // Titles are cut to 96 scalars and shortcuts to 16.
  const AppCommand plain(kA, repeat("菜", 100), true, false, false, repeat("⌘", 20), false);
  EXPECT_EQ(scalarCount(plain.title), 96u);
  EXPECT_EQ(scalarCount(*plain.shortcut), 16u);
  // A false given to the constructor is stored as unset, which keeps the key out of the text; true
  // is stored as it is.
  EXPECT_FALSE(plain.separated.has_value());
  const std::string text = json::encode(plain).value();
  EXPECT_EQ(text.find("separated"), std::string::npos);
  EXPECT_FALSE(json::decode<AppCommand>(text)->separated.has_value());
  EXPECT_EQ(AppCommand(kA, "x", true, false, false, std::nullopt, true).separated, true);

  auto entry = [](bool separated) { return AppCommand(kA, "x", true, false, false, std::nullopt, separated); };
  auto sizes = [](const std::vector<std::vector<AppCommand>>& sections) {
    std::vector<std::size_t> out;
    for (const auto& s : sections) out.push_back(s.size());
    return out;
  };
  // An entry marked as separated opens a new section and belongs to it: plain, plain, marked,
  // plain, marked gives sections of 2, 2 and 1.
  const std::vector<AppCommand> five{entry(false), entry(false), entry(true), entry(false), entry(true)};
  EXPECT_EQ(sizes(AppCommand::sections(five)), (std::vector<std::size_t>{2, 2, 1}));
  std::vector<AppCommand> leading = five;
  // A mark on the first entry opens nothing extra, so no empty section appears in front.
  leading[0] = entry(true);
  EXPECT_EQ(sizes(AppCommand::sections(leading)), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_TRUE(AppCommand::sections({}).empty());

  // Without focus the constructor drops the field and caret rectangles, even though both are
  // passed in. The focused context below keeps its field.
  const AppContext unfocused(kA, "Notes", kB, std::nullopt, false, Rect::make(0, 0, 1, 1), Rect::make(0, 0, 1, 1));
  EXPECT_FALSE(unfocused.field.has_value());
  EXPECT_FALSE(unfocused.caret.has_value());
  const std::string context = json::encode(unfocused).value();
  EXPECT_EQ(context.find("field"), std::string::npos);
  EXPECT_EQ(context.find("caret"), std::string::npos);
  const AppContext focused(kA, "Notes", kB, std::nullopt, true, Rect::make(0, 0, 1, 1), std::nullopt);
  EXPECT_TRUE(focused.field.has_value());
}

TEST(LauncherReplies, PagingAndPictureFitting) {
  // Random ids make the items distinguishable, so the loop below can prove their order and not
  // just their number.
  auto items = [](std::size_t n) {
    std::vector<LaunchItem> out(n);
    for (auto& i : out) i.id = Uuid::random();
    return out;
  };
  struct Row {
    std::size_t batch;
    bool finalBatch;
    std::vector<std::size_t> pages;
    std::vector<bool> last;
  };
  // Pages hold up to 20 items: 45 become 20, 20 and 5. The last mark goes to the final page alone,
  // and just when the batch is the final one. An empty batch still gives one empty page, which
  // lets an empty final batch carry the mark.
  const Row rows[] = {
      {45, true, {20, 20, 5}, {false, false, true}},
      {45, false, {20, 20, 5}, {false, false, false}},
      {0, true, {0}, {true}},
      {0, false, {0}, {false}},
      {20, true, {20}, {true}},
      {21, true, {20, 1}, {false, true}},
  };
  for (const auto& row : rows) {
    const auto batch = items(row.batch);
    const auto pages = LauncherReply::pages(kA, batch, row.finalBatch);
    // This has to stop the test on a mismatch, because the loop uses the same index for the
    // expected lists.
    ASSERT_EQ(pages.size(), row.pages.size()) << row.batch;
    // Runs on across the pages and is not reset, so an item lost or repeated at a page border
    // shows up.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto& page = std::get<LauncherReply::Page>(pages[i]);
      EXPECT_EQ(page.request, kA);
      EXPECT_EQ(page.items.size(), row.pages[i]);
      EXPECT_EQ(page.last, row.last[i]);
      for (const auto& item : page.items) EXPECT_EQ(item.id, batch[offset++].id);  // in order
    }
  }

  std::vector<std::size_t> tried;
  // Clears the record first, so it describes the latest call. Each size stands for what one step
  // of the rendering would produce.
  auto render = [&](std::vector<std::size_t> sizes) {
    tried.clear();
    return LauncherReply::fitted(sizes.size(), [&, sizes](std::size_t step) -> std::optional<Bytes> {
      tried.push_back(step);
      return Bytes(sizes[step], 0);
    });
  };
  EXPECT_EQ(render({36864})->size(), 36864u);
  // The first picture is one byte too large, the second fits and is taken. The third is smaller
  // still but is never rendered, as the recorded steps 0 and 1 show.
  EXPECT_EQ(render({36865, 36000, 100})->size(), 36000u);
  EXPECT_EQ(tried, (std::vector<std::size_t>{0, 1}));
  // When no step fits, there is no picture at all; the smallest oversized one is not returned in
  // its place.
  EXPECT_FALSE(render({36865, 40000}).has_value());
  // 0x9000 is 36864, the size that just fitted above.
  EXPECT_EQ(LauncherReply::maxImageBytes, 0x9000u);
  EXPECT_EQ(LauncherReply::pageSize, 20u);
}

}  // namespace
}  // namespace brimlock::protocol
