// The coding rules on small records of the test's own, so that every rule is
// seen once without the protocol's record zoo around it.
#include "protocol/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brimlock::protocol {
namespace {

// One of these is coded as text and the other as an integer, so both kinds of raw value are seen
// by the same coder. The mapping is by table, not by the enumerator's position.
enum class Tone { soft, loud };
enum class Level { low, high };

}  // namespace

// An explicit specialisation has to stand in a namespace that encloses the template, which an
// unnamed namespace does not. That is why the unnamed one is closed above and opened again below.
template <>
struct json::RawValues<Tone> {
  static constexpr auto table =
      std::array{std::pair{Tone::soft, std::string_view("soft")}, std::pair{Tone::loud, std::string_view("loud")}};
};
template <>
struct json::RawValues<Level> {
  // The values leave a gap between 0 and 5, so a number inside the span that names no case, such
  // as 1, can be tried later and must be refused.
  static constexpr auto table =
      std::array{std::pair{Level::low, std::int64_t{0}}, std::pair{Level::high, std::int64_t{5}}};
};

namespace {

struct Spot {
  double x = 0;
  double y = 0;
  // The tuple fixes both the key names and their order in the written text: a Spot of 0.5 and 0.25
  // comes out as {"x":0.5,"y":0.25}.
  static constexpr auto jsonFields() { return std::tuple{json::field("x", &Spot::x), json::field("y", &Spot::y)}; }
  friend bool operator==(const Spot&, const Spot&) = default;
};

// A class cannot name its own nested types in its base list, so the case types live in this
// separate struct, which is complete by the time Sample lists them as variant alternatives. Sample
// also inherits from it, which is how the bare names resolve inside Sample.
struct SampleCases {
  struct Release {
    static constexpr std::string_view caseName = "release";
    // An empty tuple means the case carries nothing; it is still written with an object as its
    // value, as in {"release":{}}.
    static constexpr auto jsonFields() { return std::tuple{}; }
    friend bool operator==(const Release&, const Release&) = default;
  };
  struct Heartbeat {
    static constexpr std::string_view caseName = "heartbeat";
    static constexpr auto jsonFields() { return std::tuple{}; }
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  };
  struct Finish {
    static constexpr std::string_view caseName = "finish";
    static constexpr auto jsonFields() { return std::tuple{}; }
    friend bool operator==(const Finish&, const Finish&) = default;
  };
  // Elements without a label take their position as key: _0, _1 and _2.
  struct Move {
    static constexpr std::string_view caseName = "move";
    Uuid gesture;
    std::uint64_t sequence = 0;
    Spot point;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Move::gesture), json::field("_1", &Move::sequence),
                        json::field("_2", &Move::point)};
    }
    friend bool operator==(const Move&, const Move&) = default;
  };
  // Mixed unlabelled and labelled elements, one optional.
  struct Page {
    static constexpr std::string_view caseName = "page";
    Uuid request;
    std::vector<std::string> items;
    bool last = false;
    // When unset, the key is left out of the text altogether. On reading, an explicit null counts
    // as unset too.
    std::optional<Bytes> extra;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("_0", &Page::request), json::field("_1", &Page::items),
                        json::field("last", &Page::last), json::field("extra", &Page::extra)};
    }
    friend bool operator==(const Page&, const Page&) = default;
  };
};

// Being a variant itself, Sample works with index() and std::get, and the inherited constructors
// let a case struct convert to it directly. The index follows the order of the list: Release is 0
// and Move is 3. Reordering the list shifts the numbers expected in CaseObjects and changes which
// case a default Sample holds.
struct Sample : SampleCases,
                std::variant<SampleCases::Release, SampleCases::Heartbeat, SampleCases::Finish, SampleCases::Move,
                             SampleCases::Page> {
  using Cases = std::variant<Release, Heartbeat, Finish, Move, Page>;
  using Cases::Cases;
};

// Every field type once.
struct Everything {
  // Each member's default can be encoded, so a test may set just the fields it is about and still
  // get a full text.
  bool flag = false;
  std::int64_t big = 0;
  std::int32_t mid = 0;
  std::uint16_t small = 0;
  std::uint32_t word = 0;
  std::uint64_t huge = 0;
  double real = 0;
  std::string text;
  Uuid id;
  Bytes data;
  Date when;
  Size size;
  Rect frame;
  Tone tone = Tone::soft;
  Level level = Level::low;
  std::vector<std::int64_t> list;
  std::optional<std::string> note;
  Sample sample;
  static constexpr auto jsonFields() {
    using E = Everything;
    // The keys are written in this order, and the first test compares the complete text. A field
    // added or moved here has to be added or moved in that expected string as well.
    return std::tuple{
        json::field("flag", &E::flag),   json::field("big", &E::big),   json::field("mid", &E::mid),
        json::field("small", &E::small), json::field("word", &E::word), json::field("huge", &E::huge),
        json::field("real", &E::real),   json::field("text", &E::text), json::field("id", &E::id),
        json::field("data", &E::data),   json::field("when", &E::when), json::field("size", &E::size),
        json::field("frame", &E::frame), json::field("tone", &E::tone), json::field("level", &E::level),
        json::field("list", &E::list),   json::field("note", &E::note), json::field("sample", &E::sample)};
  }
  friend bool operator==(const Everything&, const Everything&) = default;
};

// The dereference needs a well-formed literal. Its upper-case digits are also the written form, so
// expected texts can contain it unchanged.
const Uuid kId = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// A failed encoding is reported with EXPECT because ASSERT can be used just in functions returning
// void. The test then goes on with an empty string, so its own comparison will normally fail too
// and show which text was expected.
std::string encoded(const auto& value, json::Slashes slashes = json::Slashes::escaped) {
  auto out = json::encode(value, slashes);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out.value_or("");
}

TEST(JsonCoding, EveryFieldTypeHasItsExactFormAndRoundTrips) {
  Everything e;
  e.flag = true;
  // The literal 9223372036854775808 does not fit a signed 64-bit type, and the minus sign is
  // applied after the literal is read. The smallest value is therefore built by subtraction.
  e.big = -9223372036854775807 - 1;
  e.mid = -5;
  // This and the next two are the largest values of their unsigned widths, which must come out as
  // full digits and not pass through a double.
  e.small = 65535;
  e.word = 4294967295u;
  e.huge = 18446744073709551615ull;
  e.real = 0.25;
  e.text = "a/b \"q\" \\ \n é 日本";
  e.id = kId;
  // Five bytes give eight characters with one pad. The last two, 250 and 251, become "+vs=", and
  // the plus sign shows the standard alphabet, not the URL variant.
  e.data = {0, 1, 2, 250, 251};
  e.when = Date{-1.5};
  e.size = {3, 4};
  // The rectangle is written as a pair of pairs, origin then size. The negative height is kept,
  // not normalised.
  e.frame = Rect::make(1, 2, 3.5, -4);
  e.tone = Tone::loud;
  e.level = Level::high;
  e.list = {1, -2};
  e.sample = SampleCases::Release{};
  // The note is never set, so its key is missing between "list" and "sample" in the expected text.
  const std::string text = encoded(e);
  EXPECT_EQ(text, R"({"flag":true,"big":-9223372036854775808,"mid":-5,"small":65535,"word":4294967295,)"
                  R"("huge":18446744073709551615,"real":0.25,"text":"a\/b \"q\" \\ \n é 日本",)"
                  R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","data":"AAEC+vs=","when":-1.5,"size":[3,4],)"
                  R"("frame":[[1,2],[3.5,-4]],"tone":"loud","level":5,"list":[1,-2],"sample":{"release":{}}})");
  auto back = json::decode<Everything>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, e);
  // Encoding the copy again also catches differences that equality does not see, such as the sign
  // of a zero.
  EXPECT_EQ(encoded(*back), text);
}

TEST(JsonCoding, SlashRuleBelongsToTheWriterAndReadersAcceptBothForms) {
  Everything e;
  e.text = "https://a/b";
  e.sample = SampleCases::Finish{};
  const std::string escaped = encoded(e);
  const std::string plain = encoded(e, json::Slashes::unescaped);
  // Searching for the one member keeps the test independent of how the other fields are written.
  EXPECT_NE(escaped.find(R"("text":"https:\/\/a\/b")"), std::string::npos) << escaped;
  EXPECT_NE(plain.find(R"("text":"https://a/b")"), std::string::npos) << plain;
  // JSON allows a slash both bare and as \/, so the choice changes the bytes but not the value
  // read.
  EXPECT_EQ(json::decode<Everything>(escaped)->text, "https://a/b");
  EXPECT_EQ(json::decode<Everything>(plain)->text, "https://a/b");
}

TEST(JsonCoding, CaseObjects) {
  const std::string move = R"({"_0":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","_1":12,"_2":{"x":0.5,"y":0.25}})";
  struct Row {
    const char* name;
    std::string json;
    std::optional<std::size_t> index;  // none: the read fails with the case-count text
  };
  // A read counts the keys that name a known case and needs exactly one. {"release":{},"other":1}
  // has one, so the stranger is ignored; {"heartbeat":{},"finish":{}} has two and fails. Names are
  // compared with case, so "Move" is a stranger as well, which leaves a count of zero.
  const Row rows[] = {
      {"empty object", "{}", std::nullopt},
      {"only unknown keys", R"({"jump":{},"Move":{}})", std::nullopt},
      {"two cases", R"({"heartbeat":{},"finish":{}})", std::nullopt},
      {"release and an unknown key", R"({"release":{},"other":1})", 0},
      {"release with members", R"({"release":{"a":1}})", 0},
      {"move", R"({"move":)" + move + "}", 3},
      {"capital M is no case", R"({"Move":)" + move + "}", std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = json::decode<Sample>(row.json);
    // This asks whether an index is expected at all, not whether it is nonzero: release has index
    // 0 and still belongs in this branch.
    if (row.index) {
      ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error().message();
      EXPECT_EQ(got->index(), *row.index) << row.name;
    } else {
      ASSERT_FALSE(got.has_value()) << row.name;
      EXPECT_EQ(got.error().description, json::invalidCaseCount) << row.name;
      EXPECT_EQ(got.error().kind, json::DecodeError::Kind::typeMismatch) << row.name;
    }
  }
  // Even a case without elements needs an object as its payload; null, a number, an array and a
  // string are refused.
  for (const char* bad : {R"({"release":null})", R"({"release":1})", R"({"release":[]})", R"({"release":"x"})"}) {
    EXPECT_FALSE(json::decode<Sample>(bad).has_value()) << bad;
  }
  // The moved point: lower-case UUID digits read, and are written upper-case.
  auto m = json::decode<Sample>(R"({"move":)" + move + "}");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(encoded(*m), R"({"move":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":12,"_2":{"x":0.5,"y":0.25}}})");
  EXPECT_EQ(encoded(Sample(SampleCases::Heartbeat{})), R"({"heartbeat":{}})");
}

TEST(JsonCoding, PayloadsAndFieldsMissingOrExtra) {
  const Uuid id = kId;
  Sample page = SampleCases::Page{id, {"a", "b"}, true, std::nullopt};
  const std::string text = encoded(page);
  EXPECT_EQ(text, R"({"page":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":["a","b"],"last":true}})");
  // Two rules in one text: null for an optional element reads as unset, and the unknown key "more"
  // is passed over. Writing the result again drops "extra".
  auto withNull = json::decode<Sample>(
      R"({"page":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":[],"last":false,"extra":null,"more":7}})");
  ASSERT_TRUE(withNull.has_value()) << withNull.error().message();
  EXPECT_FALSE(std::get<SampleCases::Page>(*withNull).extra.has_value());
  EXPECT_EQ(encoded(*withNull).find("extra"), std::string::npos);

  auto missing = json::decode<Sample>(R"({"move":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_2":{"x":0,"y":0}}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, json::DecodeError::Kind::keyNotFound);
  // For a missing key the path stops at the object that lacks it, and the key itself is named in
  // the description.
  EXPECT_EQ(missing.error().path, (std::vector<std::string>{"move"}));
  EXPECT_NE(missing.error().description.find("\"_1\""), std::string::npos);

  // No conversion between strings and numbers takes place, even when the string spells a number.
  auto wrongType = json::decode<Spot>(R"({"x":"0.5","y":0})");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().kind, json::DecodeError::Kind::typeMismatch);
  EXPECT_FALSE(json::decode<Spot>("[0.5,0]").has_value());
  // Decoding checks no ranges.
  EXPECT_EQ(json::decode<Spot>(R"({"x":1.7,"y":-3})")->x, 1.7);
}

TEST(JsonCoding, IntegersReadOnlyWhenWholeAndInRange) {
  struct Row {
    const char* number;
    bool asInt64, asUInt16, asUInt64;
    // Rows that do not read as Int64 carry a 0 here that is never compared.
    std::int64_t value;  // when read as Int64
  };
  // The value decides, not the spelling: 12.50e1 is 125 and reads as an integer, while 1.5 does
  // not. As doubles, -9223372036854775809 and -9223372036854775808 are the same number, yet one is
  // refused and the other accepted, so the check has to work on the digits and not on a double.
  const Row rows[] = {
      {"1", true, true, true, 1},
      {"1.0", true, true, true, 1},
      {"1e2", true, true, true, 100},
      {"12.50e1", true, true, true, 125},
      {"-0.0", true, true, true, 0},
      {"0.0", true, true, true, 0},
      {"1.5", false, false, false, 0},
      {"-1", true, false, false, -1},
      {"65535", true, true, true, 65535},
      {"70000", true, false, true, 70000},
      {"9223372036854775807", true, false, true, 9223372036854775807},
      {"-9223372036854775808", true, false, false, -9223372036854775807 - 1},
      {"-9223372036854775809", false, false, false, 0},
      {"-9.223372036854775808e18", true, false, false, -9223372036854775807 - 1},
      {"18446744073709551615", false, false, true, 0},
      {"18446744073709551616", false, false, false, 0},
      {"true", false, false, false, 0},
      {"\"1\"", false, false, false, 0},
  };
  for (const auto& row : rows) {
    // The text is parsed once and the same document is decoded as three types, so a refusal below
    // comes from the conversion and not from the parser.
    auto doc = json::parse(row.number);
    ASSERT_TRUE(doc.has_value()) << row.number;
    auto i64 = json::decodeValue<std::int64_t>(*doc);
    EXPECT_EQ(i64.has_value(), row.asInt64) << row.number;
    if (i64) {
      EXPECT_EQ(*i64, row.value) << row.number;
    }
    EXPECT_EQ(json::decodeValue<std::uint16_t>(*doc).has_value(), row.asUInt16) << row.number;
    EXPECT_EQ(json::decodeValue<std::uint64_t>(*doc).has_value(), row.asUInt64) << row.number;
  }
  // A Double field takes any number, and keeps negative zero both ways.
  EXPECT_TRUE(std::signbit(*json::decode<double>("-0.0")));
  // The two zeros compare equal, so the sign bit is checked instead of the value.
  EXPECT_TRUE(std::signbit(*json::decode<double>(json::encode(-0.0).value())));
  EXPECT_EQ(*json::decode<double>("7"), 7.0);
  EXPECT_FALSE(json::decode<bool>("1").has_value());
}

TEST(JsonCoding, TextFormsOfUuidBase64SizeAndRawValues) {
  struct Row {
    const char* json;
    bool reads;
  };
  // The text must have its hyphens in place, no braces and the full number of hex digits; either
  // letter case reads.
  const Row uuids[] = {
      {R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")", true},  {R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")", true},
      {R"("E621E1F8C36C495A93FC0C247A3E6E5F")", false},     {R"("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")", false},
      {R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5G")", false}, {R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5")", false},
  };
  for (const auto& row : uuids) EXPECT_EQ(json::decode<Uuid>(row.json).has_value(), row.reads) << row.json;

  // The length has to be a multiple of four, with padding just at the end, and no white space or
  // URL-safe characters. The \n in the last row is a JSON escape, so the decoder sees a real line
  // feed.
  const Row bytes[] = {{R"("")", true},      {R"("AA==")", true},  {R"("AAE=")", true},   {R"("AAEC")", true},
                       {R"("AA")", false},   {R"("AA=")", false},  {R"("A===")", false},  {R"("AA==AA==")", false},
                       {R"("AA E")", false}, {R"("AA-_")", false}, {R"("AAEC\n")", false}};
  for (const auto& row : bytes) EXPECT_EQ(json::decode<Bytes>(row.json).has_value(), row.reads) << row.json;

  // A size is an array of exactly two numbers; an object with named sides is refused.
  const Row sizes[] = {
      {"[1,2]", true}, {"[1]", false}, {"[1,2,3]", false}, {R"({"width":1,"height":2})", false}, {R"([1,"2"])", false}};
  for (const auto& row : sizes) EXPECT_EQ(json::decode<Size>(row.json).has_value(), row.reads) << row.json;
  EXPECT_TRUE(json::decode<Rect>("[[0,0],[1,2]]").has_value());
  EXPECT_FALSE(json::decode<Rect>("[0,0,1,2]").has_value());

  const Row tones[] = {{R"("soft")", true}, {R"("Soft")", false}, {R"("soft ")", false}, {"0", false}};
  for (const auto& row : tones) EXPECT_EQ(json::decode<Tone>(row.json).has_value(), row.reads) << row.json;
  // The integer rule applies to raw values as well: 5.0 is whole and reads as 5, while 1 is whole
  // but not in the table.
  const Row levels[] = {{"5", true}, {"5.0", true}, {"1", false}, {R"("5")", false}};
  for (const auto& row : levels) EXPECT_EQ(json::decode<Level>(row.json).has_value(), row.reads) << row.json;
}

TEST(UuidText, EveryDigitPositionTakesHexOfEitherCaseAndNothingElse) {
  const std::string canonical = "0123ABCD-EF45-6789-abcd-ef0123456789";
  const auto base = Uuid::parse(canonical);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->string(), "0123ABCD-EF45-6789-ABCD-EF0123456789");
  // Works on an int, so bytes from 128 up stay positive. A result of -1 marks a byte that parse
  // has to refuse.
  auto digitValue = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t at = 0; at < canonical.size(); ++at) {
    if (canonical[at] == '-') continue;
    // Subtracts the hyphens already passed to get the digit's number among the 32. The last
    // character, at 35, has four before it and is digit 31, the low half of byte 15.
    const std::size_t digit = at - (at > 8) - (at > 13) - (at > 18) - (at > 23);
    // All byte values are tried, NUL included; std::string carries its length, so a NUL does not
    // shorten the text.
    for (int c = 0; c < 256; ++c) {
      std::string text = canonical;
      text[at] = static_cast<char>(c);
      const auto id = Uuid::parse(text);
      const int value = digitValue(c);
      ASSERT_EQ(id.has_value(), value >= 0) << "byte " << c << " at " << at;
      if (!id) continue;
      // Even digits are the high half of a byte, odd ones the low half; the other half must stay
      // as in the base value. With 'f' at position 0, the first byte 0x01 becomes 0xF1.
      const auto want = static_cast<std::uint8_t>(digit % 2 == 0 ? (value << 4) | (base->bytes()[digit / 2] & 0x0F)
                                                                 : (base->bytes()[digit / 2] & 0xF0) | value);
      ASSERT_EQ(id->bytes()[digit / 2], want) << "byte " << c << " at " << at;
    }
  }
  // The length stays right and the replacement is a hex digit, so it is the missing hyphen that
  // gets refused.
  for (std::size_t dash : {8, 13, 18, 23}) {
    std::string text = canonical;
    text[dash] = '0';
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(JsonCoding, NonFiniteNumbersMakeTheWholeValueUnencodable) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Sample s = SampleCases::Move{kId, 1, Spot{0.5, bad}};
    auto out = json::encode(s, json::Slashes::unescaped);
    ASSERT_FALSE(out.has_value());
    // The path leads through the case name and the element key down to the member that failed. The
    // x beside it is finite and is not blamed.
    EXPECT_EQ(out.error().path, (std::vector<std::string>{"move", "_2", "y"}));
    Everything e;
    e.frame = Rect::make(0, 0, bad, 1);
    EXPECT_FALSE(json::encode(e).has_value());
  }
}

TEST(JsonCoding, MalformedTextFailsAsDataCorrupted) {
  // A number beyond the range of a Double ("1e400") is refused as well.
  for (const char* bad : {"", "{", "1e400", R"({"x":1,"y":2} x)", "{'x':1}", "[1,]", "\"\xff\"", "nul"}) {
    // Text that does not parse is reported this way whatever type was asked for. The broken byte
    // \xff is refused on reading, whereas the writer replaces such bytes.
    auto got = json::decode<Spot>(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().kind, json::DecodeError::Kind::dataCorrupted) << bad;
  }
}

TEST(JsonCoding, WriterEscapesControlsAndRepairsBrokenUtf8) {
  json::Writer w;
  // After the six control characters come a valid é, a lead byte cut off by the x, and an encoded
  // surrogate. The cut-off byte becomes one U+FFFD and the x survives; the surrogate's three bytes
  // become one U+FFFD each.
  w.string(std::string("\x01\x1f\t\b\f\r", 6) + "\xC3\xA9" + "\xC3" + "x" + "\xED\xA0\x80");
  EXPECT_EQ(w.text(), "\"\\u0001\\u001f\\t\\b\\f\\r\xC3\xA9\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // A parsed document written back keeps the slash rule; its keys come out sorted.
  auto doc = json::parse(R"({"b":"/","a":[1,2.5,null,true]})");
  ASSERT_TRUE(doc.has_value());
  json::Writer plain(json::Slashes::unescaped);
  json::writeValue(plain, *doc);
  EXPECT_EQ(plain.text(), R"({"a":[1,2.5,null,true],"b":"/"})");
}

}  // namespace
}  // namespace brimlock::protocol
