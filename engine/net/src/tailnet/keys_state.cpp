#include "brimlock_net/tailnet/keys_state.hpp"

#include "brimlock/bytes.hpp"
#include "brimlock/openssl.hpp"
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <array>
#include <bitset>
#include <cstdlib>
#include <format>
#include <utility>
#include <vector>

namespace brimlock_net::tailnet::keys {

namespace {

// Hashed with the machine public key into the log identifier; identifiers
// already stored never change, so neither may this.
constexpr std::string_view kLogIdLabel = "brimlock backend log id";
static_assert(kLogIdLabel.size() == 23);

// ---- Code points -------------------------------------------------------------

// The code point that starts at byte `i` and its length in bytes; a byte
// that starts no valid sequence is U+FFFD, one byte long.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (n == 1) return {b, 1};
  if (n == 0 || i + n > text.size()) return {0xfffd, 1};
  char32_t c = n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (next & 0x3f);
  }
  const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {0xfffd, 1};
  return {c, n};
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text with white space trimmed from both ends.
std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, n] = decode_at(text, i);
    if (!is_space(c)) {
      begin = std::min(begin, i);
      end = i + n;
    }
    i += n;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string trim_char(std::string s, char c) {
  const auto first = s.find_first_not_of(c);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(c) - first + 1);
}

// ---- Fresh record ------------------------------------------------------------

Key32 network_lock_public() {
  const brimlock::openssl::UniqueEvpPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Key32 out{};
  std::size_t length = out.size();
  // Without a working random source no node can be made at all.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) std::abort();
  return out;
}

// ---- Reading -----------------------------------------------------------------

constexpr std::array<std::string_view, 11> kKeys = {
    "control_url", "hostname",       "machine_key_hex", "node_key_hex",
    "nl_pub_hex",  "backend_log_id", "login_name",      "tailnet_name",
    "ipv4",        "ipv6",           "host_peers",
};
enum Field : int { kIpv4 = 8, kIpv6 = 9, kHostPeers = 10, kUnknown = -2, kNone = -1 };

std::optional<boost::asio::ip::address_v4> parse_v4(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v4(text, ec);
  if (ec) return std::nullopt;
  return a;
}
std::optional<boost::asio::ip::address_v6> parse_v6(std::string_view text) {
  // A scope ("%eth0") is no tailnet address.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v6(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// Builds the record from the parser's events and stops at the first fault
// with its description.
class StateHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  TailnetState state;
  std::string fault;
  bool ended = false;  // the value is complete: what follows is trailing text
  bool late = false;   // the fault was seen one byte after its value (a number)

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) {
    ended = true;
    return true;
  }

  bool on_object_begin(boost::system::error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0) return depth_ = 1, true;
    if (in_peers_) return fail(ec, "invalid type: map, expected an IP address string");
    if (field_ == kUnknown) return skip_ = 1, true;
    if (field_ == kHostPeers) return in_peers_ = true, true;
    return mismatch(ec, "map");
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    if (skip_ > 0) {
      if (--skip_ == 0) field_ = kNone;
      return true;
    }
    if (in_peers_) {
      in_peers_ = false;
      field_ = kNone;
      return true;
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!seen_[i] && i != kIpv4 && i != kIpv6) return fail(ec, std::format("missing field `{}`", kKeys[i]));
    }
    depth_ = 0;
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0) return fail(ec, "invalid type: sequence, expected a tailnet state object");
    if (in_peers_) return fail(ec, "invalid type: sequence, expected an IP address string");
    if (field_ == kUnknown) return skip_ = 1, true;
    return mismatch(ec, "sequence");
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    if (--skip_ == 0) field_ = kNone;
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (skip_ > 0) return true;
    text_.append(s.data(), s.size());
    std::string key = std::move(text_);
    text_.clear();
    if (in_peers_) {
      peer_ = std::move(key);
      return true;
    }
    field_ = kUnknown;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key == kKeys[i]) {
        if (seen_[i]) return fail(ec, std::format("duplicate field `{}`", kKeys[i]));
        seen_[i] = true;
        field_ = static_cast<int>(i);
      }
    }
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (skip_ > 0) return true;
    text_.append(s.data(), s.size());
    std::string value = std::move(text_);
    text_.clear();
    if (depth_ == 0) return fail(ec, "invalid type: string, expected a tailnet state object");
    if (in_peers_) {
      if (auto v4 = parse_v4(value)) {
        state.host_peers.insert_or_assign(peer_, boost::asio::ip::address(*v4));
      } else if (auto v6 = parse_v6(value)) {
        state.host_peers.insert_or_assign(peer_, boost::asio::ip::address(*v6));
      } else {
        return fail(ec, "invalid IP address syntax");
      }
      return true;
    }
    const int field = std::exchange(field_, kNone);
    switch (field) {
      case kUnknown: return true;
      case 0: state.control_url = std::move(value); return true;
      case 1: state.hostname = std::move(value); return true;
      case 2: state.machine_key_hex = std::move(value); return true;
      case 3: state.node_key_hex = std::move(value); return true;
      case 4: state.nl_pub_hex = std::move(value); return true;
      case 5: state.backend_log_id = std::move(value); return true;
      case 6: state.login_name = std::move(value); return true;
      case 7: state.tailnet_name = std::move(value); return true;
      case kIpv4:
        if (!(state.ipv4 = parse_v4(value))) return fail(ec, "invalid IPv4 address syntax");
        return true;
      case kIpv6:
        if (!(state.ipv6 = parse_v6(value))) return fail(ec, "invalid IPv6 address syntax");
        return true;
      default: field_ = field; return mismatch(ec, "string");
    }
  }

  // A number is complete only at the byte after it.
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
    late = true;
    return scalar(ec, std::format("integer `{}`", i));
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
    late = true;
    return scalar(ec, std::format("integer `{}`", u));
  }
  bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
    late = true;
    return scalar(ec, std::format("floating point `{}`", d));
  }
  bool on_bool(bool b, boost::system::error_code& ec) { return scalar(ec, std::format("boolean `{}`", b)); }
  bool on_null(boost::system::error_code& ec) {
    if (skip_ == 0 && depth_ == 1 && !in_peers_ && (field_ == kIpv4 || field_ == kIpv6)) {
      field_ = kNone;  // null is absent
      return true;
    }
    return scalar(ec, "null");
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  bool fail(boost::system::error_code& ec, std::string text) {
    fault = std::move(text);
    ec = boost::json::error::exception;
    return false;
  }
  // A value of the wrong type for the member (or the document) it stands for.
  bool mismatch(boost::system::error_code& ec, std::string_view found) {
    if (depth_ == 0) return fail(ec, std::format("invalid type: {}, expected a tailnet state object", found));
    if (in_peers_) return fail(ec, std::format("invalid type: {}, expected an IP address string", found));
    const std::string_view expected = field_ == kIpv4        ? "an IPv4 address string"
                                      : field_ == kIpv6      ? "an IPv6 address string"
                                      : field_ == kHostPeers ? "a map"
                                                             : "a string";
    return fail(ec, std::format("invalid type: {}, expected {}", found, expected));
  }
  bool scalar(boost::system::error_code& ec, std::string_view found) {
    if (skip_ > 0) return true;
    if (depth_ == 1 && !in_peers_ && field_ == kUnknown) {
      field_ = kNone;
      return true;
    }
    return mismatch(ec, found);
  }

  int depth_ = 0;      // 1 inside the record's object
  int field_ = kNone;  // the member whose value comes next
  int skip_ = 0;       // nesting inside an unknown member's value
  bool in_peers_ = false;
  std::bitset<11> seen_;
  std::string text_;  // a key or string arriving in parts
  std::string peer_;  // the host peer whose address comes next
};

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return std::format(" at line {} column {}", line, column);
}

}  // namespace

std::string clean_host_name(std::string_view host_name) {
  const std::string_view trimmed = trim(host_name);
  std::vector<char32_t> name;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto [c, n] = decode_at(trimmed, i);
    name.push_back(c);
    i += n;
  }
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  }
  const auto ends_with = [&](std::u32string_view end) {
    return name.size() >= end.size() && std::equal(end.begin(), end.end(), name.end() - end.size());
  };
  if (ends_with(U".local")) {
    name.resize(name.size() - 6);
  } else if (ends_with(U".lan")) {
    name.resize(name.size() - 4);
  }
  std::string out;
  for (const char32_t c : name) {
    if (c == U'\'' || c == 0x2018 || c == 0x2019) continue;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  out = trim_char(std::move(out), '-');
  if (out.ends_with("-brimlock")) out = trim_char(out.substr(0, out.size() - 9), '-');
  if (out.empty() || out == "localhost" || out == "brimlock") {
    out = "mac";
  } else if (out.size() > 55) {
    out.resize(55);
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out + "-brimlock";
}

TailnetState TailnetState::create(std::optional<std::string_view> control_url, std::string_view host_name,
                                  std::string_view machine_key_hex) {
  TailnetState state;
  const std::string_view url = control_url ? trim(*control_url) : std::string_view{};
  state.control_url = url.empty() ? std::string(kDefaultControlUrl) : std::string(url);
  while (!state.control_url.empty() && state.control_url.back() == '/') state.control_url.pop_back();

  auto given = decode_key_hex(trim(machine_key_hex), "machine_key");
  const PrivateKey machine = given ? PrivateKey::from_bytes(*given) : PrivateKey::generate();
  if (given) OPENSSL_cleanse(given->data(), given->size());
  const PrivateKey node = PrivateKey::generate();

  const std::span label(reinterpret_cast<const std::uint8_t*>(kLogIdLabel.data()), kLogIdLabel.size());
  state.backend_log_id = brimlock::to_hex(blake2s_hash(label, machine.public_key()));
  state.hostname = clean_host_name(host_name);
  state.machine_key_hex = brimlock::to_hex(machine.secret());
  state.node_key_hex = brimlock::to_hex(node.secret());
  state.nl_pub_hex = brimlock::to_hex(network_lock_public());
  return state;
}

std::expected<TailnetState, Error> TailnetState::from_json(std::string_view text) {
  boost::json::parse_options options;  // strict JSON, UTF-8 checked, nesting at most 32
  boost::json::basic_parser<StateHandler> parser(options);
  boost::system::error_code ec;
  // One byte a call, so a fault's position is known: the text is small.
  std::size_t at = 0;
  for (; at < text.size() && !ec; ++at) parser.write_some(true, text.data() + at, 1, ec);
  if (!ec) parser.write_some(false, nullptr, 0, ec);
  if (ec) {
    const StateHandler& h = parser.handler();
    const std::string fault = !h.fault.empty() ? h.fault : h.ended ? "trailing characters" : ec.message();
    const std::size_t where = !h.fault.empty() && h.late && at > 0 ? at - 1 : at;
    return std::unexpected(Error::state("invalid tailnet state JSON: " + fault + position(text, where)));
  }
  return std::move(parser.handler().state);
}

std::expected<std::string, Error> TailnetState::to_json() const {
  try {
    boost::json::object peers;
    for (const auto& [key, address] : host_peers) peers[key] = address.to_string();
    boost::json::object o;
    o.reserve(11);
    o["control_url"] = control_url;
    o["hostname"] = hostname;
    o["machine_key_hex"] = machine_key_hex;
    o["node_key_hex"] = node_key_hex;
    o["nl_pub_hex"] = nl_pub_hex;
    o["backend_log_id"] = backend_log_id;
    o["login_name"] = login_name;
    o["tailnet_name"] = tailnet_name;
    o["ipv4"] = ipv4 ? boost::json::value(ipv4->to_string()) : boost::json::value(nullptr);
    o["ipv6"] = ipv6 ? boost::json::value(ipv6->to_string()) : boost::json::value(nullptr);
    o["host_peers"] = std::move(peers);
    return boost::json::serialize(o);
  } catch (const std::exception& e) {
    return std::unexpected(Error::state(e.what()));
  }
}

std::expected<PrivateKey, Error> TailnetState::machine_key() const {
  auto bytes = decode_key_hex(machine_key_hex, "machine_key");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  PrivateKey key = PrivateKey::from_bytes(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

std::expected<PrivateKey, Error> TailnetState::node_key() const {
  auto bytes = decode_key_hex(node_key_hex, "node_key");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  PrivateKey key = PrivateKey::from_bytes(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

std::expected<Key32, Error> TailnetState::nl_public() const {
  return decode_key_hex(nl_pub_hex, "nl_pub");
}

void TailnetState::set_login_name(std::string_view name) {
  if (!name.empty()) login_name = std::string(name);
}

std::string TailnetState::account_display() const {
  return login_name.empty() ? tailnet_name : login_name;
}

}  // namespace brimlock_net::tailnet::keys
