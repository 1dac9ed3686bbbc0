// The reader that works straight from the text must give exactly what the
// document reader gives (the parsed document read by decodeValue): the same
// value, or the same failure with the same kind, text and path. Each row is
// one rule where the two could part: failure order, duplicates, numbers,
// strings, nesting, malformed text.
#include "protocol/Json.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "protocol/DesktopMessage.hpp"
#include "protocol/Route.hpp"

namespace brimlock::protocol {
namespace {

enum class Mood { calm, busy };

}  // namespace

template <>
struct json::RawValues<Mood> {
  static constexpr auto table =
      std::array{std::pair{Mood::calm, std::string_view("calm")}, std::pair{Mood::busy, std::string_view("busy")}};
};

namespace {

// A type whose coding reads only documents, as hand-written codings do.
struct Tally {
  std::map<std::string, std::int64_t> counts;
  friend bool operator==(const Tally&, const Tally&) = default;
};

}  // namespace

template <>
struct json::Coding<Tally> {
  static void write(Writer& w, const Tally& v) {
    w.beginObject();
    for (const auto& [k, n] : v.counts) writeMember(w, k, n);
    w.endObject();
  }
  static Tally read(const Value& v) {
    requireObject(v);
    Tally out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.counts[it.key()] = detail::underKey(it.key(), [&] { return Coding<std::int64_t>::read(it.value()); });
    }
    return out;
  }
};

namespace {

struct Inner {
  std::int32_t a = 0;
  std::string b;
  static constexpr auto jsonFields() { return std::tuple{json::field("a", &Inner::a), json::field("b", &Inner::b)}; }
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Probe {
  std::uint16_t n = 0;
  std::optional<std::int64_t> opt = 7;  // a missing key must still clear it
  Inner inner;
  std::vector<Inner> list;
  std::optional<Mood> mood;
  std::optional<Size> size;
  std::optional<Rect> frame;
  std::optional<Bytes> data;
  std::optional<Tally> tally;
  std::optional<double> real;
  std::optional<Route> route;  // no default value
  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("n", &Probe::n),         json::field("opt", &Probe::opt),    json::field("inner", &Probe::inner),
        json::field("list", &Probe::list),   json::field("mood", &Probe::mood),  json::field("size", &Probe::size),
        json::field("frame", &Probe::frame), json::field("data", &Probe::data),  json::field("tally", &Probe::tally),
        json::field("real", &Probe::real),   json::field("route", &Probe::route)};
  }
  friend bool operator==(const Probe&, const Probe&) = default;
};

template <class T>
void expectSameOutcome(std::string_view text) {
  const auto streamed = json::decode<T>(text);
  const auto document = json::parse(text);
  const auto walked = document ? json::decodeValue<T>(*document) : std::unexpected(document.error());
  ASSERT_EQ(streamed.has_value(), walked.has_value())
      << text << "\n streamed: " << (streamed ? "a value" : streamed.error().message())
      << "\n document: " << (walked ? "a value" : walked.error().message());
  if (streamed) {
    if constexpr (std::is_same_v<T, Probe>) {
      EXPECT_TRUE(*streamed == *walked) << text;
    }
    // Compared as text too, which keeps the sign of a zero in view.
    EXPECT_EQ(json::encode(*streamed).value_or("?"), json::encode(*walked).value_or("!")) << text;
  } else {
    EXPECT_EQ(streamed.error().message(), walked.error().message()) << text;
    EXPECT_EQ(streamed.error().kind, walked.error().kind) << text;
  }
}

TEST(JsonReader, RecordsFailAtTheirFirstFieldInDeclarationOrderAndLastDuplicateWins) {
  const char* rows[] = {
      R"({"n":1,"inner":{"a":1,"b":"x"},"list":[]})",
      R"({"list":[],"inner":{"a":1,"b":"x"},"n":1,"opt":null})",
      // Failures in document order differ from declaration order.
      R"({"list":[{"a":"no"}],"inner":{"a":true,"b":"x"},"n":-1})",
      R"({"list":[],"inner":{"b":"x"}})",
      R"({"inner":{"a":1,"b":"x"},"list":[]})",
      // Duplicates: a later good value repairs an earlier bad one and the
      // reverse; a later partial record replaces a complete one.
      R"({"n":"bad","n":3,"inner":{"a":1,"b":"x"},"list":[]})",
      R"({"n":3,"n":"bad","inner":{"a":1,"b":"x"},"list":[]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"inner":{"a":2},"list":[]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"opt":4,"opt":null})",
      // Arrays report their first failing element.
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[{"a":1,"b":""},{"a":1},{"b":2}]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":{"a":1}})",
      R"({"n":3,"inner":[1,2],"list":[]})",
      R"({"n":3,"inner":"text","list":[]})",
      R"({"n":3,"inner":null,"list":[]})",
      R"([{"n":3}])",
      R"("just text")",
      R"(null)",
      // Raw values, sizes, rectangles, Base64, a document-only coding.
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"mood":"busy","size":[1.5,2],"frame":[[0,1],[2,3]],"data":"AAEC","tally":{"z":1,"a":2,"z":3}})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"mood":"sleepy"})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"route":"direct"})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"route":"nowhere"})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"route":{"direct":1}})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"mood":5})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"mood":["calm"]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"size":[1]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"size":[1,"x",3]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"size":{"w":1,"h":2}})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"frame":[[0],[2,3]]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"frame":[[0,1],[2,"3"]]})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"data":"not base64!"})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"tally":{"b":"x","a":"y"}})",
      R"({"n":3,"inner":{"a":1,"b":"x"},"list":[],"tally":[{"a":[{}]}]})",
      // Keys and strings with escapes; unknown keys with deep values.
      R"({"\u006e":3,"inner":{"a":1,"b":"\u00e9\ud83d\ude00\"\\\/\n"},"list":[],"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{"y":1}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
  };
  for (const char* text : rows) expectSameOutcome<Probe>(text);
}

TEST(JsonReader, NumbersReadFromTheirLiteral) {
  const char* literals[] = {"0",
                            "-0",
                            "-0.0",
                            "1.0",
                            "1e2",
                            "12.50e1",
                            "65535",
                            "65536",
                            "1.5",
                            "-1",
                            "1e400",
                            "-1e400",
                            "1e-400",
                            "18446744073709551616",
                            "0.1e1",
                            "2.5e-1",
                            "123456789012345678901234567890",
                            "-9223372036854775809",
                            "1E+2",
                            "100e-2"};
  for (const char* literal : literals) {
    for (const char* field : {"n", "opt", "real"}) {
      expectSameOutcome<Probe>(std::string(R"({"inner":{"a":1,"b":""},"list":[],"n":1,")") + field + "\":" + literal +
                               "}");
    }
  }
}

TEST(JsonReader, MalformedTextWinsOverEveryOtherFailure) {
  const char* rows[] = {
      "",
      " ",
      R"({"n":"bad","inner":{"a":1,"b":"x"},"list":[]} x)",
      R"({"n":"bad",)",
      R"({"n":1,"inner":{"a":1,"b":"x"},"list":[],})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":"\ud800"})",
      R"({"n":"\udc00x"})",
      "{\"n\":\"\xC3\x28\"}",
      "{\"n\":\"\xED\xA0\x80\"}",
      "{\"n\":\"\xF4\x90\x80\x80\"}",
      "{\"n\":\"tab\there\"}",
      R"({"n":NaN})",
      R"({"n":1} // note)",
      " {\"n\":1,\"inner\":{\"a\":1,\"b\":\"x\"},\"list\":[]} \n\t",
  };
  for (const char* text : rows) expectSameOutcome<Probe>(text);
}

TEST(JsonReader, ControlMessagesAndTheirCases) {
  const std::string session = R"("session":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
  const std::string region = R"("region":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
  const std::string move = R"("move":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":7,"_2":{"x":0.25,"y":-0.0}})";
  const std::string rows[] = {
      "{" + session + "," + region + R"(,"action":{)" + move + "}}",
      "{" + session + "," + region + R"(,"action":{)" + move + "," + move + "}}",
      "{" + session + "," + region + R"(,"action":{)" + move + R"(,"heartbeat":{}}})",
      "{" + session + "," + region + R"(,"action":{"move":{"_0":"bad"},"heartbeat":{}}})",
      "{" + session + "," + region + R"(,"action":{"move":{"_0":"bad"},"other":{}}})",
      "{" + session + "," + region + R"(,"action":{"other":{}}})",
      "{" + session + "," + region + R"(,"action":{"heartbeat":[]}})",
      "{" + session + "," + region + R"(,"action":[]})",
      "{" + session + R"(,"region":"E621E1F8C36C495A93FC0C247A3E6E5F","action":{"heartbeat":{}}})",
      "{" + session + R"(,"region":"G621E1F8-C36C-495A-93FC-0C247A3E6E5F","action":{"heartbeat":{}}})",
      "{" + session + "," + region + "}",
      // A misplaced dash in a UUID nested in a launcher command (found by the fuzzer).
  };
  for (const auto& text : rows) expectSameOutcome<DesktopMessage>(text);
  // A whole message followed by NUL bytes (found by the fuzzer).
  expectSameOutcome<DesktopMessage>("{" + session + "," + region + R"(,"action":{"heartbeat":{}}})" +
                                    std::string("\0\0\0 ", 4));
  expectSameOutcome<DesktopMessage>(std::string("\0", 1) + "{" + session + "}");
  expectSameOutcome<DesktopMessage>(R"({"session":"E621E1F8)" + std::string("\0", 1) +
                                    R"(-C36C-495A-93FC-0C247A3E6E5F"})");
}

// Nesting as deep as a frame of 512 KiB can carry must end in the decoder's
// error, never in the thread's stack: every nesting kind, at the limit's
// edge and far beyond it, in a known field, in a skipped one, and alone.
TEST(JsonReader, DeepNestingIsInvalidJsonUpToTheFrameLimit) {
  constexpr std::size_t frameLimit = 512 * 1024;
  constexpr std::size_t maxDepth = 128;  // the readers' limit
  struct Kind {
    const char* name;
    std::string open, close;  // one level
  };
  const Kind kinds[] = {
      {"arrays", "[", "]"},
      {"objects", R"({"a":)", "}"},
      {"mixed", R"([{"a":)", "}]"},
  };
  // The text with `levels` levels of a kind at the place of `@`.
  const auto nested = [](const Kind& kind, std::size_t levels, std::string_view around) {
    std::string inner;
    inner.reserve(levels * (kind.open.size() + kind.close.size()) + 1);
    for (std::size_t i = 0; i < levels; ++i) inner += kind.open;
    inner += kind.open == "[" ? "" : "1";
    for (std::size_t i = 0; i < levels; ++i) inner += kind.close;
    std::string text(around);
    text.replace(text.find('@'), 1, inner);
    return text;
  };
  struct Place {
    const char* name;
    const char* around;
    std::size_t outer;  // levels the place itself adds
  };
  const Place places[] = {
      {"alone", "@", 0},
      {"in a known field", R"({"n":1,"inner":{"a":1,"b":"x"},"list":@})", 1},
      {"in a skipped field", R"({"zz":@,"n":1,"inner":{"a":1,"b":"x"},"list":[]})", 1},
  };
  for (const auto& kind : kinds) {
    const std::size_t perLevel = kind.open.size() + kind.close.size();
    const std::size_t levelsPerKind = kind.name == std::string_view("mixed") ? 2 : 1;
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(kind.name) + " " + place.name);
      const std::size_t mostLevels = (frameLimit - std::strlen(place.around)) / perLevel;
      for (std::size_t levels : {maxDepth / levelsPerKind + 1, std::size_t{50'000}, mostLevels}) {
        const auto text = nested(kind, std::min(levels, mostLevels), place.around);
        ASSERT_LE(text.size(), frameLimit);
        const auto streamed = json::decode<Probe>(text);
        ASSERT_FALSE(streamed) << levels;
        EXPECT_EQ(streamed.error().message(), json::invalidJson().message());
        const auto document = json::parse(text);
        ASSERT_FALSE(document) << levels;
        EXPECT_EQ(document.error().kind, json::DecodeError::Kind::dataCorrupted);
        EXPECT_FALSE(DesktopMessage::decode(text));
      }
      // At the limit itself the readers still agree with each other.
      const std::size_t atLimit = (maxDepth - place.outer) / levelsPerKind;
      expectSameOutcome<Probe>(nested(kind, atLimit, place.around));
    }
  }
  // Within the limit a document of any kind reads whole.
  EXPECT_TRUE(json::parse(nested(kinds[0], maxDepth, "@")));
  EXPECT_FALSE(json::parse(nested(kinds[0], maxDepth + 1, "@")));
}

}  // namespace
}  // namespace brimlock::protocol
