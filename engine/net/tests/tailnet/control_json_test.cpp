// The control JSON reader's rules as tables, over the records that use them
// (the /key and register answers, the map response, the DERP map); the
// request writers against golden bytes.
#include "brimlock_net/tailnet/control.hpp"
#include "brimlock_net/tailnet/derp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimlock_net::tailnet::control {
namespace {

// Checks the control JSON decoders and the request writers against literal text. The decoding
// tests pass tables to `run_table`, which decodes row by row and either runs the row's check on
// the record or looks for an expected fragment in the error text. `bytes` gives the decoders a
// view of the text without copying it, so the text must outlive the call. The nesting tests build
// deep input to probe where recursion is limited. The request tests go the other way: `host` fills
// a Hostinfo, `written` serialises the request, and the result is compared with golden text. The
// last test also feeds escaped text back through the register decoder, which ties the two
// directions together.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A case is accepted (with a check of what was read) or refused with an
// error that contains `error`.
template <class R>
struct Case {
  std::string input;
  std::string error;  // empty: accepted
  // Optional: a row without it only asserts that the input is accepted. It is run on accepted
  // input alone, so a check beside a non-empty `error` would never be called.
  std::function<void(const R&)> check = {};
};

// Callers name `R` explicitly because it cannot be deduced from a braced list of rows; `Decode` is
// deduced from the function passed in.
template <class R, class Decode>
void run_table(const std::vector<Case<R>>& cases, Decode decode) {
  for (const auto& c : cases) {
    // The trace names the failing row by its input. It is cut at 200 characters because the
    // nesting rows run to several hundred brackets.
    SCOPED_TRACE(c.input.size() > 200 ? c.input.substr(0, 200) + "..." : c.input);
    const auto got = decode(bytes(c.input));
    if (c.error.empty()) {
      // A failed ASSERT here returns from `run_table`, so the rows after it are not tried. An
      // ASSERT inside a row's check only leaves that lambda, and the loop goes on.
      ASSERT_TRUE(got) << got.error().text;
      // Calling an empty std::function throws, hence the test before the call.
      if (c.check) c.check(*got);
    } else {
      ASSERT_FALSE(got);
      // A substring match, so a row can leave out the "at line … column …" ending or pin it when
      // the position matters.
      EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
    }
  }
}

TEST(ControlJson, KeyAnswer) {
  run_table<ServerPubKeyResp>(
      {
          {R"({"publicKey":"mkey:ab","other":[1,{"x":null}],"more":"x"})", "",
           [](const auto& r) { EXPECT_EQ(r.public_key, "mkey:ab"); }},
          {"{}", "", [](const auto& r) { EXPECT_EQ(r.public_key, ""); }},
          {R"({"publicKey":null})", "invalid type: null, expected a string"},
          {R"({"PublicKey":"x","publickey":"y"})", "", [](const auto& r) { EXPECT_EQ(r.public_key, ""); }},
          {R"({"p\u0075blicKey":"\u006dkey:\u00e9"})", "", [](const auto& r) { EXPECT_EQ(r.public_key, "mkey:é"); }},
          {"{\"publicKey\":\"k\"}\n", "", [](const auto& r) { EXPECT_EQ(r.public_key, "k"); }},
          {"{\"publicKey\":\"k\"} {}", "trailing characters"},
          {"\xEF\xBB\xBF{}", "expected an object or an array"},
          {"", "EOF"},
          {" \t\r\n", "EOF"},
          {"\f{}", "expected an object or an array"},
          {R"("mkey:ab")", "expected an object or an array"},
          {R"({"publicKey":"a","publicKey":"a"})", "duplicate field `publicKey`"},
          {R"({"x":1,"x":2})", ""},
          {R"({"publicKey":"a",})", "trailing comma"},
          {R"({"publicKey" "a"})", "expected `:`"},
          {R"({publicKey:"a"})", "key must be a string"},
          {R"({"publicKey":"a")", "EOF while parsing an object"},
      },
      decode_server_pub_key);
}

// A record may also arrive as an array, its fields taken by position: AuthURL, MachineAuthorized,
// Error, Login. A short array leaves the remaining fields at their defaults, so `[]` equals
// `RegisterResp{}`, while a fifth element is refused. Login is itself a record and accepts no
// null.
TEST(ControlJson, RegisterAnswer) {
  run_table<RegisterResp>(
      {
          {R"({"AuthURL":"https://login.example/a"})", "",
           [](const auto& r) {
             EXPECT_EQ(r.auth_url, "https://login.example/a");
             EXPECT_FALSE(r.machine_authorized);
             EXPECT_EQ(r.error, "");
             EXPECT_EQ(r.login.login_name, "");
           }},
          {R"({"MachineAuthorized":true,"Login":{"ID":7,"LoginName":"a@b.c","DisplayName":"A","Logins":[]}})", "",
           [](const auto& r) {
             EXPECT_TRUE(r.machine_authorized);
             EXPECT_EQ(r.login.login_name, "a@b.c");
           }},
          {R"({"Login":null})", "invalid type: null, expected an object or an array for a record"},
          {R"({"MachineAuthorized":1})", "invalid type: a number, expected a boolean"},
          {R"({"MachineAuthorized":tru})", "expected `true`"},
          {R"({"AuthURL":"a","AuthURL":"b"})", "duplicate field `AuthURL`"},
          {R"({"authurl":"a"})", "", [](const auto& r) { EXPECT_EQ(r.auth_url, ""); }},
          {R"({"Login":{"LoginName":"\u0061\u00e9\ud83d\ude00"}})", "",
           [](const auto& r) { EXPECT_EQ(r.login.login_name, "aé😀"); }},
          {R"(["https://u",true,"",{"LoginName":"n"}])", "",
           [](const auto& r) {
             EXPECT_EQ(r.auth_url, "https://u");
             EXPECT_TRUE(r.machine_authorized);
             EXPECT_EQ(r.login.login_name, "n");
           }},
          {R"(["https://u",true,"",{"LoginName":"n"},5])", "too many elements"},
          {"[]", "", [](const auto& r) { EXPECT_EQ(r, RegisterResp{}); }},
          {R"(["u",null])", "invalid type: null, expected a boolean"},
          {R"(["u",])", "trailing comma"},
      },
      decode_register_response);
}

TEST(ControlJson, TextsAndNumbers) {
  // Every case is the value of "Error" (text) or of "HomeDERP" (u16) in a node.
  run_table<RegisterResp>(
      {
          {R"({"Error":"tab\there \"q\" \\ \/ \b\f\n\r"})", "",
           [](const auto& r) { EXPECT_EQ(r.error, "tab\there \"q\" \\ / \b\f\n\r"); }},
          {"{\"Error\":\"raw\ttab\"}", "control character"},
          {R"({"Error":"\x"})", "invalid escape"},
          {R"({"Error":"\u12"})", "invalid escape"},
          {R"({"Error":"\ud83d"})", "lone leading surrogate"},
          {R"({"Error":"\ud83dx"})", "lone leading surrogate"},
          {R"({"Error":"\ude00"})", "lone trailing surrogate"},
          {"{\"Error\":\"\xC3\"}", "invalid UTF-8"},
          {"{\"Error\":\"\xED\xA0\x80\"}", "invalid UTF-8"},
          {"{\"Error\":\"ok\",\"x\":\"\xC3\xff\\ud800\"}", ""},  // unknown: syntax only
          {"{\"x\":\"\x01\"}", "control character"},
          {R"({"x":"\q"})", "invalid escape"},
          {R"({"x":[1,{"a":[true,false,null,-0.5e+3,"s"]}],"y":{}})", ""},
          {R"({"x":[1,]})", "expected value"},
          {R"({"x":{"a":1,}})", "key must be a string"},
          {R"({"x":01})", "expected `,` or `}`"},
          {R"({"x":+1})", "expected value"},
          {R"({"x":-})", "invalid number"},
          {R"({"x":1.})", "invalid number"},
          {R"({"x":1e})", "invalid number"},
          {R"({"x":nul})", "expected `null`"},
          {R"({"x":[1 2]})", "expected `,` or `]`"},
      },
      decode_register_response);
  // Integers are checked against the width of their field: 65535 fits a u16 and 65536 does not,
  // and an i64 takes its minimum but not one past its maximum. A fraction or an exponent makes a
  // number floating point even when its value is whole, so `1.0` and `1e2` are refused.
  run_table<WireMapResponse>(
      {
          {R"({"Node":{"HomeDERP":65535}})", "", [](const auto& r) { EXPECT_EQ(r.node->home_derp, 65535); }},
          {R"({"Node":{"HomeDERP":65536}})", "invalid value: integer `65536`, expected u16"},
          {R"({"Node":{"HomeDERP":-1}})", "expected u16"},
          {R"({"Node":{"HomeDERP":1.0}})", "invalid type: floating point `1.0`, expected u16"},
          {R"({"Node":{"HomeDERP":1e2}})", "floating point"},
          {R"({"Node":{"HomeDERP":"1"}})", "invalid type: a string, expected u16"},
          {R"({"Node":{"ID":-5}})", "", [](const auto& r) { EXPECT_EQ(r.node->id, -5); }},
          {R"({"Node":{"ID":-9223372036854775808}})", "",
           [](const auto& r) { EXPECT_EQ(r.node->id, std::numeric_limits<std::int64_t>::min()); }},
          {R"({"Node":{"ID":9223372036854775808}})", "expected i64"},
          {R"({"Node":{"ID":-0}})", "", [](const auto& r) { EXPECT_EQ(r.node->id, 0); }},
      },
      decode_map_response);
}

// Whether null is allowed depends on the field. For Peers, PingRequest, Node, DERPMap and
// PacketFilter it equals leaving the field out; for PeersChanged, PeersRemoved, UserProfiles and
// OnlineChange it is an error. A repeated field is caught by its having been seen, not by its
// value, so `"Key":null` followed by a real Key is still a duplicate. Integer map keys must be in
// plain decimal form: `07` and ` 7` are refused.
TEST(ControlJson, MapResponse) {
  run_table<WireMapResponse>(
      {
          {"{}", "", [](const auto& r) { EXPECT_EQ(r, WireMapResponse{}); }},
          {R"({"Peers":null,"PingRequest":null,"Node":null,"DERPMap":null,"PacketFilter":null})", "",
           [](const auto& r) { EXPECT_EQ(r, WireMapResponse{}); }},
          {R"({"Peers":[]})", "",
           [](const auto& r) {
             // An empty list is present and empty, unlike null, which leaves `peers` unset. The
             // ASSERT keeps the next line from dereferencing an unset optional.
             ASSERT_TRUE(r.peers);
             EXPECT_TRUE(r.peers->empty());
           }},
          {R"({"PeersChanged":null})", "expected a sequence"},
          {R"({"PeersRemoved":null})", "expected a sequence"},
          {R"({"PeersChangedPatch":null})", "expected a sequence"},
          {R"({"UserProfiles":null})", "expected a sequence"},
          {R"({"OnlineChange":null})", "expected a map"},
          {R"({"Domain":null})", "expected a string"},
          {R"({"Peers":[{"Hostinfo":null}]})", "expected an object or an array for a record"},
          {R"({"Peers":[{"ID":1}]})", "",
           [](const auto& r) {
             EXPECT_EQ((*r.peers)[0].hostinfo, WireNodeHostinfo{});
             EXPECT_EQ((*r.peers)[0].online, std::nullopt);
           }},
          {R"({"Node":{"Online":null,"MachineAuthorized":false}})", "",
           [](const auto& r) {
             // Null leaves the optional unset, whereas an explicit false sets it, so the two stay
             // distinguishable.
             EXPECT_EQ(r.node->online, std::nullopt);
             EXPECT_EQ(r.node->machine_authorized, std::optional<bool>(false));
           }},
          {R"({"Node":{"Expired":null}})", "expected a boolean"},
          {R"({"PeersChangedPatch":[{"Key":null,"Key":"nodekey:1"}]})", "duplicate field `Key`"},
          {R"({"Node":{"Key":"nodekey:1","Key":"nodekey:1"}})", "duplicate field `Key`"},
          {R"({"OnlineChange":{"42":true,"7":false,"7":true}})", "",
           [](const auto& r) {
             // Unlike record fields, map keys may repeat and the last value wins: 7 arrives as
             // false, then as true, and true remains.
             const std::map<std::int64_t, bool> want{{7, true}, {42, true}};
             EXPECT_EQ(r.online_change, want);
           }},
          {R"({"OnlineChange":{"x":true}})", "invalid map key `x`, expected i64"},
          {R"({"OnlineChange":{"07":true}})", "invalid map key"},
          {R"({"OnlineChange":{" 7":true}})", "invalid map key"},
          {R"({"OnlineChange":{"7":null}})", "expected a boolean"},
          {R"({"PeersRemoved":[3,"4"]})", "invalid type: a string, expected i64 at line 1 column 20"},
          {R"({"keepalive":true})", "", [](const auto& r) { EXPECT_FALSE(r.keep_alive); }},
          {R"({"PingRequest":{"URL":"https://x/p","Types":["a"]}})", "expected a string"},
          {R"({"PingRequest":["u","t","three"]})", "too many elements"},
          {R"({"PingRequest":{"URL":"https://x/p","Types":""}})", "",
           [](const auto& r) { EXPECT_EQ(r.ping_request->url, "https://x/p"); }},
          {"[true]", "",
           [](const auto& r) {
             // KeepAlive is the record's first positional field. Comparing whole records also
             // shows that the other fields kept their defaults.
             WireMapResponse want;
             want.keep_alive = true;
             EXPECT_EQ(r, want);
           }},
          {R"({"PacketFilter":[{"SrcIPs":["*"],"CapGrant":[{"Dsts":["100.64.0.1"],"CapMap":{"b":[{"x":1},{"y":2.5}],"a":null}}]}]})",
           "",
           [](const auto& r) {
             // CapMap values are kept as generic JSON, so null is a value here and not an absent
             // key. The map is ordered by key, which puts "a" first although "b" came first in the
             // input.
             const auto& map = (*r.packet_filter)[0].cap_grant[0].cap_map;
             ASSERT_EQ(map.size(), 2u);
             EXPECT_EQ(map.begin()->first, "a");
             EXPECT_EQ(map.at("a"), JsonValue{nullptr});
             const auto& list = std::get<JsonValue::Array>(map.at("b").value);
             // Generic numbers keep their kind: 1 is held as an int64 and 2.5 as a double.
             // `std::get` throws if the other alternative is held, which also fails the test.
             EXPECT_EQ(std::get<std::int64_t>(std::get<JsonValue::Object>(list[0].value).at("x").value), 1);
             EXPECT_EQ(std::get<double>(std::get<JsonValue::Object>(list[1].value).at("y").value), 2.5);
           }},
          {R"({"PacketFilter":[{"CapGrant":[{"CapMap":{"big":18446744073709551615,"huge":1e400}}]}]})",
           "number out of range"},
          {R"({"PeersChangedPatch":[{"NodeID":5,"Cap":null,"Endpoints":[],"Online":true}]})", "",
           [](const auto& r) {
             // In a patch, an unset field must differ from an emptied one: Cap is null and Key is
             // absent, so both are nullopt, while `"Endpoints":[]` yields a set optional holding
             // an empty list.
             const auto& patch = r.peers_changed_patch[0];
             EXPECT_EQ(patch.node_id, 5);
             EXPECT_EQ(patch.cap, std::nullopt);
             EXPECT_EQ(patch.endpoints, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
             EXPECT_EQ(patch.key, std::nullopt);
             EXPECT_EQ(patch.online, std::optional<bool>(true));
           }},
          {R"({"PeersChangedPatch":[{"DERPRegion":null}]})", "expected u16"},
          {R"({"UserProfiles":[{"ID":3,"LoginName":"u@x"}]})", "",
           [](const auto& r) { EXPECT_EQ(r.user_profiles[0].login_name, "u@x"); }},
      },
      decode_map_response);
}

// Region keys must fit a u16, and a repeated region key replaces the earlier region. STUNPort may
// be negative, while DERPPort is limited to a u16.
TEST(ControlJson, DerpMap) {
  run_table<WireMapResponse>(
      {
          {R"({"DERPMap":{}})", "", [](const auto& r) { EXPECT_EQ(r.derp_map, derp::DerpMap{}); }},
          {R"({"DERPMap":{"Regions":{"900":{"RegionID":901,"RegionCode":"x","Nodes":[{"HostName":"h","STUNPort":-1,"x":{"y":[]}}]}}}})",
           "",
           [](const auto& r) {
             // The region is filed under its map key, 900, even though its own RegionID says 901;
             // the two are not reconciled.
             const auto& region = r.derp_map->regions.at(900);
             EXPECT_EQ(region.region_id, 901);
             EXPECT_EQ(region.nodes.at(0).stun_port, -1);
             EXPECT_EQ(region.nodes.at(0).ipv4, "");
           }},
          {R"({"DERPMap":{"Regions":{"abc":{}}}})", "invalid map key `abc`, expected u16"},
          {R"({"DERPMap":{"Regions":{"70000":{}}}})", "expected u16"},
          {R"({"DERPMap":{"Regions":{"1":{"Nodes":[{"STUNPort":1.5}]}}}})", "floating point"},
          {R"({"DERPMap":{"Regions":{"1":{"Nodes":[{"DERPPort":65536}]}}}})", "expected u16"},
          {R"({"DERPMap":{"Regions":{"1":{"Nodes":[{"IPv4":null}]}}}})", "expected a string"},
          {R"({"DERPMap":{"Regions":{"1":{"Nodes":null}}}})", "expected a sequence"},
          {R"({"DERPMap":{"Regions":{"1":[7,"seven"]}}})", "",
           [](const auto& r) {
             const auto& region = r.derp_map->regions.at(1);
             EXPECT_EQ(region.region_id, 7);
             EXPECT_EQ(region.region_code, "seven");
             EXPECT_FALSE(region.avoid);
             EXPECT_TRUE(region.nodes.empty());
           }},
          {R"({"DERPMap":{"Regions":{"1":{"RegionID":1},"1":{"RegionID":2}}}})", "",
           [](const auto& r) { EXPECT_EQ(r.derp_map->regions.at(1).region_id, 2); }},
          {R"({"DERPMap":"none"})", "expected an object or an array for a record"},
      },
      decode_map_response);
}

// A region is homeable when it is not marked avoid and has at least one node that is more than
// STUN-only. An empty node list therefore gives false.
TEST(ControlJson, HomeableRegions) {
  const derp::DerpNode relay{};
  derp::DerpNode stun_only{};
  stun_only.stun_only = true;
  struct Case {
    bool avoid;
    std::vector<derp::DerpNode> nodes;
    bool homeable;
  };
  const Case cases[] = {
      {false, {relay}, true}, {false, {stun_only, relay}, true}, {false, {stun_only}, false}, {false, {}, false},
      {true, {relay}, false},
  };
  for (const auto& c : cases) {
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces. On failure the flag and node count print side by side: `02` is avoid false with two
    // nodes.
    EXPECT_EQ((derp::DerpRegion{1, "r", c.avoid, c.nodes}.homeable()), c.homeable) << c.avoid << c.nodes.size();
  }
}

// `nested(3)` is `[[[]]]`. The depth must not be negative, since the cast would turn it into a
// huge length.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ControlJson, NestingBudget) {
  // Counting the response object, the filter list, a rule, the grant list,
  // a grant and the CapMap: six open before the value.
  const auto in_cap_map = [](const std::string& value) {
    // The tail closes the same six containers in reverse: CapMap, grant, grant list, rule, filter
    // list, response.
    return R"({"PacketFilter":[{"CapGrant":[{"CapMap":{"c":)" + value + "}}]}]}";
  };
  // With six already open, 121 more make 127 and pass, while 122 make 128 and are refused. Values
  // under an unknown key do not count against this budget, so 200 levels are skipped there. The
  // last row shows that reading resumes at the right place after such a skip, because the fault in
  // KeepAlive is still found.
  run_table<WireMapResponse>(
      {
          {in_cap_map(nested(121)), ""},
          {in_cap_map(nested(122)), "recursion limit exceeded"},
          {R"({"unknown":)" + nested(200) + "}", ""},
          {in_cap_map(nested(200)), "recursion limit exceeded"},
          {R"({"unknown":)" + nested(200) + R"(,"KeepAlive":1})", "expected a boolean"},
      },
      decode_map_response);
}

TEST(ControlJson, ThirtyTwoMebibytesOfBracketsAreRefused) {
  // 33,554,432 opening brackets and no closing one. A reader that used a stack frame for each
  // bracket would overflow here instead of returning an error.
  const std::string run(32u << 20, '[');
  // The first bracket opens the response in its array form, and the second stands where
  // KeepAlive's boolean belongs, so decoding stops at once.
  const auto record = decode_map_response(bytes(run));
  ASSERT_FALSE(record);
  EXPECT_NE(record.error().text.find("expected a boolean"), std::string::npos) << record.error().text;
  // Under an unknown key the skipper goes through the whole run and fails only when the input
  // ends. The concatenated temporary lives until the end of the full expression, which covers the
  // decode call that views it.
  const auto skipped = decode_map_response(bytes(R"({"unknown":)" + run));
  ASSERT_FALSE(skipped);
  EXPECT_NE(skipped.error().text.find("EOF while parsing a value"), std::string::npos) << skipped.error().text;
  // Inside a CapMap the value is built rather than skipped, so the nesting limit ends it early.
  const auto generic = decode_map_response(bytes(R"({"PacketFilter":[{"CapGrant":[{"CapMap":{"c":)" + run));
  ASSERT_FALSE(generic);
  EXPECT_NE(generic.error().text.find("recursion limit exceeded"), std::string::npos) << generic.error().text;
}

TEST(ControlJson, FirstFaultWinsWithItsPosition) {
  // Both MachineAuthorized and Error have the wrong type, and only the first is reported. Lines
  // and columns count from 1, and the position is where the offending value starts: two spaces,
  // the 19-character quoted name, a colon and a space put the `1` at column 24.
  const auto got =
      decode_register_response(bytes("{\n  \"AuthURL\": \"a\",\n  \"MachineAuthorized\": 1,\n  \"Error\": 2\n}"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "invalid type: a number, expected a boolean at line 3 column 24");
}

// --- writers -------------------------------------------------------------------

std::string written(const auto& request) {
  brimlock::Bytes out;
  // Reserving changes the capacity, not the size, so the returned text holds just what `write`
  // appended.
  out.reserve(128);
  write(request, out);
  return {out.begin(), out.end()};
}

// Sets only the two fields that the tests vary or need fixed; the default name must agree with
// `kHostinfo`.
Hostinfo host(std::string_view name = "mac") {
  Hostinfo info;
  info.backend_log_id = "log1";
  info.hostname = name;
  return info;
}

// The expected text for `host()` with its default name and no NetInfo. It includes the closing
// brace, so a test that adds NetInfo has to spell the object out.
constexpr std::string_view kHostinfo =
    R"("Hostinfo":{"BackendLogID":"log1","Hostname":"mac","OS":"macOS","App":"brimlock","Package":"tsnet","Userspace":true,"NoLogsNoSupport":true})";

TEST(ControlRequests, RegisterRequestGoldenBytes) {
  // Auth and Followup are left unset here and do not appear in the output, while the empty NLKey
  // is still written.
  RegisterRequest plain;
  plain.version = 121;
  plain.node_key = "nodekey:01";
  plain.nl_key = "";
  plain.expiry = "0001-01-01T00:00:00Z";
  plain.hostinfo = host();
  EXPECT_EQ(written(plain), R"({"Version":121,"NodeKey":"nodekey:01","NLKey":"","Expiry":"0001-01-01T00:00:00Z",)" +
                                std::string(kHostinfo) + "}");

  // The auth key is wrapped in an object of its own, and the optional fields have fixed places:
  // Auth before Expiry, Followup after it.
  RegisterRequest full = plain;
  full.auth = "tskey-auth-1";
  full.followup = "https://login.example/f";
  full.expiry = "1970-01-01T00:02:03Z";
  EXPECT_EQ(written(full), R"({"Version":121,"NodeKey":"nodekey:01","NLKey":"","Auth":{"AuthKey":"tskey-auth-1"},)"
                           R"("Expiry":"1970-01-01T00:02:03Z","Followup":"https://login.example/f",)" +
                               std::string(kHostinfo) + "}");
}

TEST(ControlRequests, MapRequestGoldenBytes) {
  MapRequest plain;
  plain.version = 121;
  plain.keep_alive = true;
  plain.node_key = "nodekey:01";
  plain.disco_key = "discokey:02";
  plain.stream = true;
  plain.hostinfo = host();
  // The part shared by the requests below, ending just before the place where ReadOnly may be
  // inserted. Compress and OmitPeers are written even though they are empty and false.
  const std::string head =
      R"({"Version":121,"Compress":"","KeepAlive":true,"NodeKey":"nodekey:01","DiscoKey":"discokey:02","Stream":true,"OmitPeers":false,)";
  EXPECT_EQ(written(plain), head + std::string(kHostinfo) + "}");

  // ReadOnly appears only when true, between OmitPeers and Hostinfo. Endpoints without types
  // produce no EndpointTypes field.
  MapRequest read_only = plain;
  read_only.read_only = true;
  read_only.endpoints = {"192.0.2.1:41641"};
  EXPECT_EQ(written(read_only),
            head + R"("ReadOnly":true,)" + std::string(kHostinfo) + R"(,"Endpoints":["192.0.2.1:41641"]})");

  MapRequest typed = plain;
  typed.endpoints = {"192.0.2.1:41641", "[2001:db8::1]:41641"};
  // Three types against two endpoints: the writer emits both lists as given and does not match
  // their lengths.
  typed.endpoint_types = {1, 0, -2};
  // A preferred region of 0 is left out, while a false WorkingUDP is still written.
  typed.hostinfo.net_info = NetInfo{false, 0};
  EXPECT_EQ(written(typed),
            head + R"("Hostinfo":{"BackendLogID":"log1","Hostname":"mac","OS":"macOS","App":"brimlock",)"
                   R"("Package":"tsnet","Userspace":true,"NoLogsNoSupport":true,"NetInfo":{"WorkingUDP":false}},)"
                   R"("Endpoints":["192.0.2.1:41641","[2001:db8::1]:41641"],"EndpointTypes":[1,0,-2]})");

  MapRequest preferred = plain;
  preferred.hostinfo.net_info = NetInfo{true, 12};
  // The two closing braces end NetInfo and then Hostinfo, which pins PreferredDERP as the last
  // field of both.
  EXPECT_NE(written(preferred).find(R"("NetInfo":{"WorkingUDP":true,"PreferredDERP":12}})"), std::string::npos);
}

TEST(ControlRequests, TextsAreEscapedByteByByte) {
  struct Case {
    // A std::string and not a C string, because one row contains a NUL byte and needs its explicit
    // length of 4.
    std::string name;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\"b\\c", R"(a\"b\\c)"},
      {"t\tn\nr\rb\bf\f", R"(t\tn\nr\rb\bf\f)"},
      {std::string("\x01\x1f\x00z", 4), R"(\u0001\u001f\u0000z)"},
      {"Zoë/\x7f", "Zoë/\x7f"},
  };
  for (const auto& c : cases) {
    RegisterRequest request;
    request.version = 121;
    request.expiry = "e";
    request.hostinfo = host(c.name);
    const auto text = written(request);
    // The search includes the neighbouring field names, so the escaped text has to match the
    // entire value and not merely part of it.
    EXPECT_NE(text.find(R"("Hostname":")" + c.escaped + R"(","OS")"), std::string::npos) << text;
    // What we write, our reader reads back.
    const auto back = decode_register_response(bytes(R"({"Error":")" + c.escaped + R"("})"));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->error, c.name);
  }
}

}  // namespace
}  // namespace brimlock_net::tailnet::control
