/*
 * Exercises the stored tailnet record: creating it, writing it as JSON, reading it back and
 * refusing damaged texts. Most reading tests start from one complete text and change a single
 * piece, so a result can be put down to that piece. Key texts are held as hex and decoded by
 * accessors, which is why a record can be read and still give an error when a key is asked for.
 * The expected error texts are exact, so rewording a message means changing them here too.
 */
#include "brimlock_net/tailnet/keys_state.hpp"

#include "brimlock/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brimlock_net::tailnet;
using keys::TailnetState;

// A stored text with every key, built from pieces so a row can change one.
std::string stored(const std::string& ipv4 = "\"100.64.0.7\"", const std::string& extra = "",
                   const std::string& peers = R"({"nodekey:ab":"100.64.0.9","nodekey:cd":"fd7a:115c:a1e0::9"})") {
  // The arguments go in as raw JSON: an address brings its own quotes, which lets a row pass null
  // or a number, and extra has to end in a comma. The text holds no line break, which the position
  // check for damaged texts relies on.
  return R"({"control_url":"https://control.example","hostname":"studio-brimlock",)"
         R"("machine_key_hex":")" +
         std::string(64, '1') + R"(","node_key_hex":")" + std::string(64, '2') + R"(","nl_pub_hex":")" +
         std::string(64, '3') + R"(","backend_log_id":")" + std::string(64, '4') +
         R"(","login_name":"zoe@example.com","tailnet_name":"example.com","ipv4":)" + ipv4 +
         R"(,"ipv6":"fd7a:115c:a1e0::7",)" + extra + R"("host_peers":)" + peers + "}";
}

TEST(TailnetState, HostNames) {
  // The rows fix these rules: outer white space goes, then one ending of .local or .lan, so
  // "studio.lan.local" keeps its "lan". Apostrophes, straight or curly, vanish; other runs outside
  // letters, digits and "-" become one "-", which is lost at either end. The suffix is not added
  // twice, and when no usable name is left "mac" stands in.
  const struct {
    const char* given;
    const char* hostname;
  } cases[] = {
      {"Home Office's MacBook Pro.local", "home-offices-macbook-pro-brimlock"},
      {"Home Office\u2019s Mac", "home-offices-mac-brimlock"},
      {"Studio-brimlock", "studio-brimlock"},
      {"  Studio.lan  ", "studio-brimlock"},
      {"studio.lan.local", "studio-lan-brimlock"},
      {"", "mac-brimlock"},
      {"localhost", "mac-brimlock"},
      {"LOCALHOST.local", "mac-brimlock"},
      {"brimlock", "mac-brimlock"},
      {"--", "mac-brimlock"},
      {"Zo\u00eb", "zo-brimlock"},
      {"\u00e9t\u00e9 caf\u00e9", "t-caf-brimlock"},
      {"a__b..c", "a-b-c-brimlock"},
      {"\u00a0Studio.local\u2003", "studio-brimlock"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys::clean_host_name(c.given), c.hostname) << c.given;

  const std::string letters(70, 'q');
  EXPECT_EQ(keys::clean_host_name(letters), std::string(55, 'q') + "-brimlock");
  // A cut that ends on a "-" loses it.
  EXPECT_EQ(keys::clean_host_name(std::string(54, 'q') + " tail"), std::string(54, 'q') + "-brimlock");
}

TEST(TailnetState, FreshRecordWrittenAtOnce) {
  const auto state = TailnetState::create(std::nullopt, "Studio", "");
  const auto text = state.to_json();
  ASSERT_TRUE(text);
  // Compared as text, so member order and the lack of spaces count as well. The random keys are
  // taken from the record itself. Absent addresses are written as null, not left out.
  const std::string expected = R"({"control_url":"https://controlplane.tailscale.com","hostname":"studio-brimlock",)"
                               R"("machine_key_hex":")" +
                               state.machine_key_hex + R"(","node_key_hex":")" + state.node_key_hex +
                               R"(","nl_pub_hex":")" + state.nl_pub_hex + R"(","backend_log_id":")" +
                               state.backend_log_id +
                               R"(","login_name":"","tailnet_name":"","ipv4":null,"ipv6":null,"host_peers":{}})";
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(state.machine_key_hex.size(), 64u);
  // The two keys must be generated separately.
  EXPECT_NE(state.machine_key_hex, state.node_key_hex);
  ASSERT_TRUE(state.nl_public());
  EXPECT_EQ(brimlock::to_hex(*state.nl_public()), state.nl_pub_hex);

  const auto back = TailnetState::from_json(*text);
  // gtest evaluates what follows << only when the check fails, so error() is not called on a good
  // result.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, state);
  // A failed write becomes an empty text and so fails the comparison instead of being
  // dereferenced.
  EXPECT_EQ(back->to_json().value_or(""), *text);
}

TEST(TailnetState, ControlUrls) {
  // White space is trimmed before the slashes, or the space at the end of the third row would
  // shield its slash. The default is chosen only for a missing or blank text, so slashes alone end
  // up empty.
  const struct {
    const char* name;
    std::optional<std::string_view> given;
    const char* url;
  } cases[] = {
      {"none", std::nullopt, "https://controlplane.tailscale.com"},
      {"blank", std::string_view(" \t\n"), "https://controlplane.tailscale.com"},
      {"trimmed", std::string_view(" https://hs.example/ "), "https://hs.example"},
      {"three slashes", std::string_view("https://hs.example///"), "https://hs.example"},
      {"slashes alone", std::string_view("///"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TailnetState::create(c.given, "x", "").control_url, c.url) << c.name;
  }
}

TEST(TailnetState, MachineKeyKeptOrReplaced) {
  const std::string machine = keys::generate_machine_key();
  const auto first = TailnetState::create(std::nullopt, "x", machine);
  // White space around a kept key is ignored, and the record stores the trimmed form.
  const auto second = TailnetState::create(std::nullopt, "y", "  " + machine + "\n");
  ASSERT_TRUE(first.machine_key());
  EXPECT_EQ(brimlock::to_hex(first.machine_key()->secret()), machine);
  EXPECT_EQ(second.machine_key_hex, machine);
  // Equal although the host names differ: the log id follows from the machine key, so a kept
  // machine key keeps it. The node key is new for each record.
  EXPECT_EQ(first.backend_log_id, second.backend_log_id);
  EXPECT_EQ(first.backend_log_id.size(), 64u);
  EXPECT_NE(first.node_key_hex, second.node_key_hex);

  // No digits, wrong digits and an odd count: none is an error. A new machine key is made, and
  // with it comes another log id.
  for (const char* damaged : {"", "zz", "abc"}) {
    const auto state = TailnetState::create(std::nullopt, "x", damaged);
    EXPECT_EQ(state.machine_key_hex.size(), 64u) << damaged;
    EXPECT_NE(state.backend_log_id, first.backend_log_id) << damaged;
  }
}

TEST(TailnetState, ReadsStoredTexts) {
  const auto state = TailnetState::from_json(stored());
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->control_url, "https://control.example");
  EXPECT_EQ(state->ipv4->to_string(), "100.64.0.7");
  EXPECT_EQ(state->ipv6->to_string(), "fd7a:115c:a1e0::7");
  ASSERT_EQ(state->host_peers.size(), 2u);
  EXPECT_EQ(state->host_peers.at("nodekey:cd").to_string(), "fd7a:115c:a1e0::9");
  // Key texts are not decoded when read.
  EXPECT_TRUE(TailnetState::from_json(stored())->nl_public().has_value());

  const struct {
    const char* name;
    std::string text;
  } accepted[] = {
      {"null ipv4 is absent", stored("null")},
      {"white space around", "\n " + stored() + " \t"},
      {"an extra member of any value", stored("\"100.64.0.7\"", R"("extra":[1,{"a":[null]},"x"],)")},
      {"a repeated host peer, the later kept", stored("\"100.64.0.7\"", "", R"({"k":"1.2.3.4","k":"::1"})")},
  };
  for (const auto& c : accepted) {
    const auto read = TailnetState::from_json(c.text);
    EXPECT_TRUE(read) << c.name << ": " << read.error().message();
  }
  // A null address reads the same as one that is not there.
  EXPECT_FALSE(TailnetState::from_json(stored("null"))->ipv4);
  // Only inside host_peers does a repeated name replace the earlier one; a repeated member of the
  // record itself is refused, as the next test shows. The later address may be of the other
  // family.
  EXPECT_EQ(TailnetState::from_json(stored("\"100.64.0.7\"", "", R"({"k":"1.2.3.4","k":"::1"})"))
                ->host_peers.at("k")
                .to_string(),
            "::1");

  // Without the addresses at all.
  std::string without = stored();
  // The length is counted from a copy of the two members as stored() writes them, so changing an
  // address there means changing it here. The comma at the end goes too, which leaves valid JSON.
  without.erase(without.find(R"("ipv4")"), std::string(R"("ipv4":"100.64.0.7","ipv6":"fd7a:115c:a1e0::7",)").size());
  const auto bare = TailnetState::from_json(without);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_FALSE(bare->ipv4);
  EXPECT_FALSE(bare->ipv6);

  // An extra member is gone once the record is written again.
  const auto extra = TailnetState::from_json(stored("\"100.64.0.7\"", R"("extra":[1],)"));
  // Unknown members are skipped on reading, not kept.
  EXPECT_EQ(extra->to_json()->find("extra"), std::string::npos);
}

TEST(TailnetState, RefusesDamagedTexts) {
  std::string no_peers = stored();
  // Cuts from the comma to the end of the text, closing brace included, so the brace is put back
  // on the next line.
  no_peers.erase(no_peers.find(R"(,"host_peers")"));
  no_peers += "}";
  std::string no_hostname = stored();
  no_hostname.erase(no_hostname.find(R"("hostname")"), std::string(R"("hostname":"studio-brimlock",)").size());

  const struct {
    const char* name;
    std::string text;
    const char* fault;  // the reader's description, before the position
  } cases[] = {
      {"missing host_peers", no_peers, "missing field `host_peers`"},
      {"missing hostname", no_hostname, "missing field `hostname`"},
      {"repeated key", stored("\"100.64.0.7\"", R"("hostname":"again",)"), "duplicate field `hostname`"},
      {"octet of 256", stored("\"100.64.0.256\""), "invalid IPv4 address syntax"},
      {"an IPv6 address as ipv4", stored("\"fd7a::1\""), "invalid IPv4 address syntax"},
      {"a number as ipv4", stored("7"), "invalid type: integer `7`, expected an IPv4 address string"},
      {"bad host peer", stored("null", "", R"({"k":"100.64.0.300"})"), "invalid IP address syntax"},
      {"host peer with a scope", stored("null", "", R"({"k":"fe80::1%eth0"})"), "invalid IP address syntax"},
      {"host peers as a list", stored("null", "", "[]"), "invalid type: sequence, expected a map"},
      {"text after the value", stored() + " {}", "trailing characters"},
      {"not an object", "[1]", "invalid type: sequence, expected a tailnet state object"},
      {"cut short", stored().substr(0, 40), "incomplete JSON"},
      {"empty", "", "incomplete JSON"},
  };
  for (const auto& c : cases) {
    const auto read = TailnetState::from_json(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind(), Error::Kind::State) << c.name;
    const std::string text = read.error().text();
    // Only the start is compared, since the position follows the fault.
    EXPECT_TRUE(text.starts_with(std::string("invalid tailnet state JSON: ") + c.fault)) << c.name << ": " << text;
    // The line is 1 in every row, the empty text included. The column varies with the text and is
    // left open.
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << c.name << ": " << text;
  }

  // A string field of null, alone.
  std::string null_name = stored();
  // Null stands for absence only in the address fields; in a string field it is a fault of type.
  null_name.replace(null_name.find(R"("zoe@example.com")"), std::string(R"("zoe@example.com")").size(), "null");
  const auto read = TailnetState::from_json(null_name);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().text().starts_with("invalid tailnet state JSON: invalid type: null, expected a string"))
      << read.error().text();
}

TEST(TailnetState, FaultPositionCountsLines) {
  // Columns count from 1 and start again on each line: two spaces, 13 characters of quoted name, a
  // colon and a space put the digit at column 18.
  const auto read = TailnetState::from_json("{\n  \"control_url\": 1\n}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "invalid tailnet state JSON: invalid type: integer `1`, expected a string at line 2 column 18");
}

TEST(TailnetState, KeyAccessorsNameTheirFields) {
  auto state = TailnetState::create(std::nullopt, "x", "");
  // Each field gets a different fault. "g" is also no hex digit, but the odd count is reported
  // first; 62 digits decode well but give 31 bytes; the last text has the right length, so its
  // first character is what fails.
  state.machine_key_hex = "g";
  state.node_key_hex = std::string(62, 'a');
  state.nl_pub_hex = "x" + std::string(63, 'a');
  EXPECT_EQ(state.machine_key().error().text(), "machine_key: Odd number of digits");
  EXPECT_EQ(state.node_key().error().text(), "node_key: expected 32 bytes");
  EXPECT_EQ(state.nl_public().error().text(), "nl_pub: Invalid character 'x' at position 0");
  // message() puts the error's kind in front, while text() gives the bare description.
  EXPECT_EQ(state.machine_key().error().message(), "Tailscale state error: machine_key: Odd number of digits");
}

TEST(TailnetState, LoginNameAndAccount) {
  auto state = TailnetState::create(std::nullopt, "x", "");
  state.tailnet_name = "example.com";
  // The tailnet name stands in as long as no login name is known.
  EXPECT_EQ(state.account_display(), "example.com");
  state.set_login_name("zoe@example.com");
  // An empty name is ignored, so an answer without one does not wipe the name already stored.
  state.set_login_name("");
  EXPECT_EQ(state.login_name, "zoe@example.com");
  EXPECT_EQ(state.account_display(), "zoe@example.com");
}

}  // namespace
