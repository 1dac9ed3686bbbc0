// The pairing records, session descriptions and envelopes: their JSON bytes,
// the decoding rules, the constructor's limits and the accepted shapes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ControlUpgrade.hpp"
#include "session/Description.hpp"
#include "session/Envelope.hpp"
#include "session/Invitation.hpp"
#include "session/NativeMedia.hpp"
#include "session/PairingStep.hpp"

namespace brimlock::session {
namespace {

using protocol::Date;
using protocol::Route;
using protocol::Uuid;

// Copies the text one char to one byte, so the rows below can write keys, nonces and secrets as
// short literals. bytes("P") is the single byte 0x50, which base64 writes as "UA==".
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A failed encode is recorded as a test failure here and returned as empty text. The caller's
// comparison with its expected JSON then fails too, and the test goes on to its next check.
template <class T>
std::string encoded(const T& value) {
  auto text = json::encode(value);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Counts the top-level keys by parsing the text again. Text that does not parse counts as 0, so a
// broken encoding shows up as a wrong count.
std::size_t keyCount(const std::string& text) {
  auto value = json::parse(text);
  return value ? value->size() : 0;
}

// Each row is checked in both directions against the literal JSON. Decoding starts from the
// literal and not from the encoder's output, so an error shared by encoder and decoder cannot
// cancel itself out.
TEST(PairingStep, WritesEachCaseAsOneKeyObject) {
  // The commit row is chosen for its base64 text: the bytes fb ff give the six-bit groups 62, 63
  // and 60, so "+/8=". It shows that the standard alphabet is used and that the encoder writes a
  // slash as \/ inside JSON strings.
  const struct {
    PairingStep step;
    std::string json;
  } rows[] = {
      {PairingStep::RequestCode{bytes("P"), bytes("E"), "iPhone"},
       R"({"requestCode":{"phone":"UA==","ephemeral":"RQ==","name":"iPhone"}})"},
      {PairingStep::HostKey{bytes("H"), bytes("E"), "Mac"},
       R"({"hostKey":{"host":"SA==","ephemeral":"RQ==","name":"Mac"}})"},
      {PairingStep::Commit{7, Bytes{0xfb, 0xff}}, R"({"commit":{"round":7,"commitment":"+\/8="}})"},
      {PairingStep::Reveal{19, bytes("n")}, R"({"reveal":{"round":19,"nonce":"bg=="}})"},
      {PairingStep::Password{bytes("s")}, R"({"password":{"sealed":"cw=="}})"},
      {PairingStep::Paired{}, R"({"paired":{}})"},
      {PairingStep::Refused{"配对码不对"}, R"({"refused":{"_0":"配对码不对"}})"},
      {PairingStep::AskApproval{bytes("P"), "iPad"}, R"({"askApproval":{"phone":"UA==","name":"iPad"}})"},
      {PairingStep::AwaitingApproval{bytes("H"), "Mac"}, R"({"awaitingApproval":{"host":"SA==","name":"Mac"}})"},
      {PairingStep::Approved{bytes("k")}, R"({"approved":{"secret":"aw=="}})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encoded(row.step), row.json);
    auto back = json::decode<PairingStep>(row.json);
    // Fatal for the test, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << row.json << ": " << back.error().message();
    EXPECT_EQ(*back, row.step) << row.json;
  }
  // The two constants are pinned as plain numbers, so changing either in the class means changing
  // it here as well.
  EXPECT_EQ(PairingStep::rounds, 20);
  EXPECT_EQ(PairingStep::nonceSize, 16u);
}

// The decoder counts the keys that name a known case and needs exactly one. Two known keys fail,
// and so does none, whether the object is empty or holds only unknown names. "Paired" counts as
// unknown because names match by exact case.
TEST(PairingStep, DecodingNeedsExactlyOneCaseKey) {
  const struct {
    std::string json;
    bool decodes;
    // Left empty where the row decodes, and where only the failure itself matters and not its
    // text.
    std::string_view error;  // description of the failure
  } rows[] = {
      {R"({"paired":{}})", true, ""},
      {R"({"paired":{"extra":1},"unknown":{}})", true, ""},  // keys naming no case are ignored
      {R"({"paired":{},"refused":{"_0":"x"}})", false, json::invalidCaseCount},
      {R"({})", false, json::invalidCaseCount},
      {R"({"pairing":{}})", false, json::invalidCaseCount},
      {R"({"Paired":{}})", false, json::invalidCaseCount},
      {R"({"commit":{"round":1}})", false, ""},  // a payload field is missing
      {R"({"commit":{"round":1.5,"commitment":""}})", false, ""},
      {R"({"refused":{"reason":"x"}})", false, ""},
      {R"([])", false, ""},
  };
  for (const auto& row : rows) {
    auto step = json::decode<PairingStep>(row.json);
    EXPECT_EQ(step.has_value(), row.decodes) << row.json;
    // The error may be read only when decoding failed. A row that decodes against expectation has
    // already been reported by the check above.
    if (!step && !row.error.empty()) {
      EXPECT_EQ(step.error().description, row.error) << row.json;
      EXPECT_EQ(step.error().kind, json::DecodeError::Kind::typeMismatch) << row.json;
    }
  }
}

// An absent port is left out of the object and not written as null. 65536 is one more than 16 bits
// can hold, so decoding it must fail and not wrap round to 0.
TEST(ControlUpgrade, LeavesAnAbsentPortOut) {
  EXPECT_EQ(encoded(ControlUpgrade{bytes("DER"), std::nullopt}), R"({"certificate":"REVS"})");
  EXPECT_EQ(encoded(ControlUpgrade{bytes("DER"), 49541}), R"({"certificate":"REVS","port":49541})");
  EXPECT_FALSE(json::decode<ControlUpgrade>(R"({"certificate":"REVS","port":65536})").has_value());
}

// The pin must be exactly 64 lower-case hex digits on every route, while the rule for ice depends
// on the route. Local may go without it, direct must have it, and the overlay must not have it.
// Where ice is allowed it holds 1 to 65536 bytes, so an empty value is not the same as an absent
// one. Without a route nothing is valid.
TEST(NativeMedia, IsValidOnlyForItsRoute) {
  const std::string pin(64, 'a');
  // The sixteen hex digits four times over, so that each permitted character occurs in a pin that
  // must be accepted.
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::optional<Bytes> none;
  // In UTF-8 "é" takes two bytes, so with 62 letters that pin has a size() of 64. A length check
  // alone would accept it; the characters have to be checked too. The 65536 and 65537 byte rows
  // stand on either side of the upper limit for ice.
  const struct {
    const char* name;
    std::string pin;
    std::optional<Bytes> ice;
    std::optional<Route> route;
    bool valid;
  } rows[] = {
      {"every hex digit on local", digits, none, Route::local, true},
      {"63 characters", std::string(63, 'a'), none, Route::local, false},
      {"65 characters", std::string(65, 'a'), none, Route::local, false},
      {"upper-case hex", "A" + std::string(63, 'a'), none, Route::local, false},
      {"a letter past f", "g" + std::string(63, 'a'), none, Route::local, false},
      {"64 bytes but not 64 digits", "é" + std::string(62, 'a'), none, Route::local, false},
      {"no route", pin, none, std::nullopt, false},
      {"no route, with ice", pin, Bytes(10, 1), std::nullopt, false},
      {"local without ice", pin, none, Route::local, true},
      {"local with empty ice", pin, Bytes{}, Route::local, false},
      {"local with ice", pin, Bytes(10, 1), Route::local, true},
      {"local with too much ice", pin, Bytes(65537, 1), Route::local, false},
      {"direct without ice", pin, none, Route::direct, false},
      {"direct with empty ice", pin, Bytes{}, Route::direct, false},
      {"direct with one byte", pin, Bytes(1, 1), Route::direct, true},
      {"direct with 65536 bytes", pin, Bytes(65536, 1), Route::direct, true},
      {"direct with 65537 bytes", pin, Bytes(65537, 1), Route::direct, false},
      {"overlay without ice", pin, none, Route::tailscale, true},
      {"overlay with ice", pin, Bytes(1, 1), Route::tailscale, false},
  };
  for (const auto& row : rows) {
    // The third member is the same in each row, so a different result can come only from the pin,
    // the ice or the route.
    const NativeMedia media{row.pin, row.ice, "100.64.0.1"};
    EXPECT_EQ(media.valid(row.route), row.valid) << row.name;
  }
}

// The expiry moment itself is already too late: with expires at 1000.5 the invitation is open at
// 1000.4 and closed at 1000.5.
TEST(Invitation, CodesItsThreeFieldsAndIsVoidFromItsExpiry) {
  const Invitation invitation{bytes("K"), bytes("S"), Date{1000.5}};
  EXPECT_EQ(encoded(invitation), R"({"hostKey":"Sw==","secret":"Uw==","expires":1000.5})");
  // Comparing the decode result directly with the value also covers failure, since a result that
  // holds an error is unequal to any invitation.
  EXPECT_EQ(json::decode<Invitation>(encoded(invitation)), invitation);
  EXPECT_TRUE(invitation.isOpen(Date{1000.4}));
  EXPECT_FALSE(invitation.isOpen(Date{1000.5}));
  EXPECT_FALSE(invitation.isOpen(Date{1001}));
}

// The proof is optional and its key is dropped when absent. The signature is required, so a body
// alone does not decode, while an unknown key such as "other" is ignored.
TEST(Envelope, LeavesAnAbsentProofOut) {
  EXPECT_EQ(encoded(Envelope{bytes("b"), bytes("s"), std::nullopt}), R"({"body":"Yg==","signature":"cw=="})");
  EXPECT_EQ(encoded(Envelope{bytes("b"), bytes("s"), bytes("p")}),
            R"({"body":"Yg==","signature":"cw==","invitationProof":"cA=="})");
  EXPECT_FALSE(json::decode<Envelope>(R"({"body":"Yg=="})").has_value());
  EXPECT_TRUE(json::decode<Envelope>(R"({"body":"Yg==","signature":"cw==","other":1})").has_value());
}

// Both constants are parsed and dereferenced at start-up, so their texts have to be valid UUIDs.
// The capital letters matter in this one: the encoding test expects the same text back in upper
// case.
const Uuid request = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid region = *Uuid::parse("00000000-0000-4000-8000-000000000001");
// The space after "sha-256" is part of what wellFormed() looks for in a WebRTC description. The
// shape test below removes it and expects a refusal.
const std::string sdpWithFingerprint = "v=0\r\na=fingerprint:sha-256 AB:CD\r\n";

// The common starting point: an offer with the required values and no optional ones. It is
// returned by value, so a test may change its copy without touching another's.
Description::Init offerInit() {
  return Description::Init{.kind = Description::Kind::offer,
                           .request = request,
                           .recipient = Bytes(32, 1),
                           .sender = Bytes(32, 2),
                           .name = "iPhone",
                           .sdp = sdpWithFingerprint};
}

// Covers what the constructor adds to its Init: the version, the time of issue and the shortened
// texts. These happen only on construction; fields assigned later keep what they are given.
TEST(Description, ConstructorSetsVersionAndIssuedAndKeepsTheLimits) {
  Description plain(offerInit(), Date{500});
  EXPECT_EQ(plain.version, 1);
  EXPECT_EQ(plain.issued, Date{500});

  // Media alone decides the version here. The same offer without it gets version 1, with it
  // version 2.
  Description::Init native = offerInit();
  native.media = NativeMedia{std::string(64, '0'), std::nullopt, std::nullopt};
  EXPECT_EQ(Description(native).version, 2);

  // With no date given the constructor reads the clock. Two readings taken around it bound the
  // result, since an exact match with a moving clock cannot be expected.
  const Date before = Date::now();
  const Description now(offerInit());
  EXPECT_GE(now.issued, before);
  EXPECT_LE(now.issued, Date::now());

  // Limits count grapheme clusters: a family emoji of seven code points is one.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
  // The name has 63 letters, one family emoji and four more letters, so 68 clusters. Cutting at 64
  // keeps the whole emoji and drops "tail". The kept text is 63 + 25 = 88 bytes long, so a limit
  // counted in bytes or code points would split the emoji or lose it.
  Description::Init limited = offerInit();
  limited.name = std::string(63, 'n') + family + "tail";
  limited.busy = std::string(70, 'b');
  limited.refused = std::string(250, 'r');
  limited.viewing = std::string(65, 'v');
  // Two limits meet in this list: 40 entries are cut to 32, and the 40 characters of the first
  // entry are cut to 32 as well. The second entry is short and must come through unchanged.
  limited.features = std::vector<std::string>(40, "feature");
  (*limited.features)[0] = std::string(40, 'f');
  const Description cut(limited);
  EXPECT_EQ(cut.name, std::string(63, 'n') + family);
  EXPECT_EQ(cut.busy, std::string(64, 'b'));
  EXPECT_EQ(cut.refused, std::string(200, 'r'));
  EXPECT_EQ(cut.viewing, std::string(64, 'v'));
  ASSERT_TRUE(cut.features.has_value());
  EXPECT_EQ(cut.features->size(), 32u);
  EXPECT_EQ((*cut.features)[0], std::string(32, 'f'));
  EXPECT_EQ((*cut.features)[1], "feature");

  // Decoding keeps what it reads.
  Description longName = plain;
  // Assigned after construction, so the limit of 64 is not applied. All 100 characters must
  // survive encoding and decoding, which shows that neither step shortens.
  longName.name = std::string(100, 'x');
  EXPECT_EQ(json::decode<Description>(encoded(longName))->name, std::string(100, 'x'));
}

// The literal text fixes the key order as well as the values, so moving a field in the encoder
// fails this test even though the JSON would mean the same.
TEST(Description, EncodesOnlyPresentFieldsInDeclarationOrder) {
  Description::Init init = offerInit();
  init.kind = Description::Kind::answer;
  init.sdp = "";
  init.refused = "no";
  const Description refusal(init, Date{12.5});
  const std::string text = encoded(refusal);
  // Nine is the eight required keys plus "refused". The sdp is one of the eight, so it is written
  // even when it is empty.
  EXPECT_EQ(keyCount(text), 9u);
  EXPECT_EQ(text,
            R"({"version":1,"kind":"answer","request":"6F9619FF-8B86-D011-B42D-00C04FC964FF","issued":12.5,)"
            R"("recipient":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
            R"("sender":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=","name":"iPhone","refused":"no","sdp":""})");

  // Fills in optional fields on top of the refusal for a full round trip. The mixture is not an
  // accepted shape, as a refusal may carry neither region nor quic, but that does not matter here:
  // decoding leaves shapes to wellFormed().
  Description full = refusal;
  full.route = Route::direct;
  full.quality = protocol::VideoQuality::smooth;
  full.viewport = protocol::PhoneViewport{390, 844};
  full.limits = protocol::VideoLimits{30, 4000000};
  full.quic = ControlUpgrade{bytes("c"), 4000};
  full.media = NativeMedia{std::string(64, 'f'), bytes("{}"), "100.64.0.2"};
  full.features = std::vector<std::string>(SessionFeature::supported.begin(), SessionFeature::supported.end());
  // The largest unsigned 32-bit number; a codec that went through a signed 32-bit integer would
  // not give it back.
  full.wantsDisplay = 4294967295u;
  full.phoneAspect = 0.4615;
  full.region = region;
  auto back = json::decode<Description>(encoded(full));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, full);
}

TEST(Description, DecodingNeedsTheRequiredFieldsAndKnownTexts) {
  const std::string good = encoded(Description(offerInit(), Date{1}));
  ASSERT_TRUE(json::decode<Description>(good).has_value());
  // Parses the good text afresh on each call, so only the named key is missing and earlier
  // removals do not add up.
  auto without = [&](std::string_view key) {
    auto value = *json::parse(good);
    value.erase(std::string(key));
    return value.dump();
  };
  // These are the keys without which decoding fails, tried one at a time.
  for (auto key : {"version", "kind", "request", "issued", "recipient", "sender", "name", "sdp"}) {
    EXPECT_FALSE(json::decode<Description>(without(key)).has_value()) << key;
  }
  // Replaces the key if the good text has it and adds it if not. "kind" is replaced, while "route"
  // and "control" are added, because the plain offer leaves them out.
  auto with = [&](std::string_view key, json::Value v) {
    auto value = *json::parse(good);
    value[std::string(key)] = v;
    return value.dump();
  };
  // An unknown text for kind or route, or a string where a boolean belongs, fails the whole
  // decode; it is not treated as an absent field. Only an unknown key is passed over.
  EXPECT_FALSE(json::decode<Description>(with("kind", "question")).has_value());
  EXPECT_FALSE(json::decode<Description>(with("route", "cloud")).has_value());
  EXPECT_FALSE(json::decode<Description>(with("control", "yes")).has_value());
  EXPECT_TRUE(json::decode<Description>(with("somethingNew", 1)).has_value());
}

// Needs control to be present and true, with none of viewing, pairedOnly, busy or refused set.
// Each marker row also sets control to true, so the marker alone must turn the answer to false.
TEST(Description, IsAControlSessionOnlyWithControlAndNoMarker) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one gets a new
    // description built for its row.
    void (*change)(Description&);
    bool control;
  } rows[] = {
      {"control true", [](Description& d) { d.control = true; }, true},
      {"control absent", [](Description&) {}, false},
      {"control false", [](Description& d) { d.control = false; }, false},
      {"viewing", [](Description& d) { d.control = true, d.viewing = "v"; }, false},
      {"pairedOnly", [](Description& d) { d.control = true, d.pairedOnly = true; }, false},
      {"busy", [](Description& d) { d.control = true, d.busy = "b"; }, false},
      {"refused", [](Description& d) { d.control = true, d.refused = "r"; }, false},
  };
  for (const auto& row : rows) {
    Description d(offerInit());
    row.change(d);
    EXPECT_EQ(d.isControlSession(), row.control) << row.name;
  }
}

// The smallest accepted native answer. Setting media makes the constructor choose version 2, the
// sdp stays empty, and the local route lets the media do without ice. Region is required for this
// shape.
Description nativeAnswer() {
  Description::Init init = offerInit();
  init.kind = Description::Kind::answer;
  init.sdp = "";
  init.route = Route::local;
  init.region = region;
  init.media = NativeMedia{std::string(64, 'a'), std::nullopt, std::nullopt};
  return Description(init);
}

// The smallest accepted refusal: a version 1 answer with an empty sdp and busy as its single
// marker.
Description refusalAnswer() {
  Description::Init init = offerInit();
  init.kind = Description::Kind::answer;
  init.sdp = "";
  init.busy = "busy";
  return Description(init);
}

// Three shapes are accepted: WebRTC, native and refusal. The rows take an accepted base of one
// shape and mostly change one or two fields, so a refused row points to the rule it breaks.
TEST(Description, AcceptsOnlyItsShapes) {
  using Change = void (*)(Description&);
  // For several optional fields presence counts and not just the value: pairedOnly, launcher or
  // takeOver set to false still spoils a refusal. Control is finer in a native answer that is
  // viewing, where absent and false are both accepted and only true is refused. A refusal needs
  // exactly one marker among busy, refused and a true pairedOnly, and may also carry route and
  // features.
  const struct {
    const char* name;
    // Held as a function and called in the loop, so each row gets its own description and no
    // change carries over to the next.
    Description (*base)();
    Change change;
    bool accepted;
  } rows[] = {
      {"WebRTC offer", [] { return Description(offerInit()); }, [](Description&) {}, true},
      {"WebRTC without the trailing space", [] { return Description(offerInit()); },
       [](Description& d) { d.sdp = "a=fingerprint:sha-256"; }, false},
      {"WebRTC with media", [] { return Description(offerInit()); },
       [](Description& d) { d.media = NativeMedia{std::string(64, 'a'), std::nullopt, std::nullopt}; }, false},
      {"WebRTC with pairedOnly false", [] { return Description(offerInit()); },
       [](Description& d) { d.pairedOnly = false; }, false},
      {"version 3", [] { return Description(offerInit()); }, [](Description& d) { d.version = 3; }, false},
      {"native answer", nativeAnswer, [](Description&) {}, true},
      {"native without region", nativeAnswer, [](Description& d) { d.region.reset(); }, false},
      {"native with resumes", nativeAnswer, [](Description& d) { d.resumes = region; }, false},
      {"native with sdp", nativeAnswer, [](Description& d) { d.sdp = "x"; }, false},
      {"native with quic", nativeAnswer, [](Description& d) { d.quic = ControlUpgrade{}; }, false},
      {"native with media invalid for the route", nativeAnswer, [](Description& d) { d.route = Route::direct; }, false},
      {"native without route", nativeAnswer, [](Description& d) { d.route.reset(); }, false},
      {"native without media", nativeAnswer, [](Description& d) { d.media.reset(); }, false},
      {"native answer viewing, control absent", nativeAnswer, [](Description& d) { d.viewing = "v"; }, true},
      {"native answer viewing, control false", nativeAnswer, [](Description& d) { d.viewing = "v", d.control = false; },
       true},
      {"native answer viewing, control true", nativeAnswer, [](Description& d) { d.viewing = "v", d.control = true; },
       false},
      {"native offer viewing", nativeAnswer, [](Description& d) { d.viewing = "v", d.kind = Description::Kind::offer; },
       false},
      {"WebRTC answer viewing", [] { return Description(offerInit()); },
       [](Description& d) { d.viewing = "v", d.kind = Description::Kind::answer; }, false},
      {"busy answer", refusalAnswer, [](Description&) {}, true},
      {"busy with pairedOnly false", refusalAnswer, [](Description& d) { d.pairedOnly = false; }, false},
      {"busy and refused", refusalAnswer, [](Description& d) { d.refused = "r"; }, false},
      {"busy and pairedOnly", refusalAnswer, [](Description& d) { d.pairedOnly = true; }, false},
      {"pairedOnly answer", refusalAnswer, [](Description& d) { d.busy.reset(), d.pairedOnly = true; }, true},
      {"pairedOnly false alone", refusalAnswer, [](Description& d) { d.busy.reset(), d.pairedOnly = false; }, false},
      {"refusal as an offer", refusalAnswer, [](Description& d) { d.kind = Description::Kind::offer; }, false},
      {"refusal of version 2", refusalAnswer, [](Description& d) { d.version = 2; }, false},
      {"refusal with sdp", refusalAnswer, [](Description& d) { d.sdp = sdpWithFingerprint; }, false},
      {"refusal with region", refusalAnswer, [](Description& d) { d.region = region; }, false},
      {"refusal with control", refusalAnswer, [](Description& d) { d.control = false; }, false},
      {"refusal with launcher", refusalAnswer, [](Description& d) { d.launcher = false; }, false},
      {"refusal with resumes", refusalAnswer, [](Description& d) { d.resumes = region; }, false},
      {"refusal with takeOver", refusalAnswer, [](Description& d) { d.takeOver = false; }, false},
      {"refusal with quic", refusalAnswer, [](Description& d) { d.quic = ControlUpgrade{}; }, false},
      {"refusal with viewing", refusalAnswer, [](Description& d) { d.viewing = "v"; }, false},
      {"refusal with route and features", refusalAnswer,
       [](Description& d) { d.route = Route::local, d.features = std::vector<std::string>{"buttons"}; }, true},
  };
  for (const auto& row : rows) {
    Description d = row.base();
    // The change comes after construction, so the version is not worked out again. Adding media to
    // the WebRTC offer leaves it at version 1, and that combination must be refused.
    row.change(d);
    EXPECT_EQ(d.wellFormed(), row.accepted) << row.name;
  }
}

// The vectors are compared element by element, so a feature added, removed or moved in the
// supported list fails here.
TEST(SessionFeature, SupportsElevenFeaturesInOrder) {
  const std::vector<std::string_view> expected{"pairingOnly", "buttons",       "maxBitrate",  "fitsContent",
                                               "link",        "inPlace",       "videoPaused", "cursor",
                                               "keyRepeat",   "launcherIcons", "displays"};
  EXPECT_EQ(std::vector<std::string_view>(SessionFeature::supported.begin(), SessionFeature::supported.end()),
            expected);
  // This name exists as a constant but is not one of the eleven supported features listed above.
  EXPECT_EQ(SessionFeature::viewModes, "viewModes");
}

}  // namespace
}  // namespace brimlock::session
