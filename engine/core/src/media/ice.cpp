/*
 * Exchanges ICE credentials and candidates with a peer as a JSON signal, then spends one gathered
 * agent on either dialing that peer or answering it. The peer's signal goes through a strict
 * reader and then the limits before the agent leaves its slot; whoever comes later finds the slot
 * empty. A dial with LAN addresses races them against the ICE way, and without them it waits for
 * the ICE way first. A LAN answer that binds a socket also fills in the tcp addresses, so an offer
 * written afterwards can differ from an earlier one.
 */
#include "brimlock_core/media/ice.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "brimlock_core/paths/address.hpp"
#include "brimlock_net/async/notify.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connect.hpp"
#include "brimlock_net/transport/ice/ice_server.hpp"
#include "brimlock_net/transport/ice/select_candidates.hpp"

namespace brimlock_core::media {

using namespace boost::asio::experimental::awaitable_operators;
namespace ice = brimlock_net::transport::ice;
namespace tls = brimlock_net::tls;
using brimlock_net::transport::Connection;
using brimlock_net::transport::Listener;

namespace {

// Leaves out the vertical tab, which std::isspace accepts, and does not depend on the locale.
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Runs of white space count as one separator, so no field is empty. The views point into text,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool private_v4(const boost::asio::ip::address& a) {
  return a.is_v4() && paths::is_local_network(a);
}

// The SAX reader of IceDetails: one top-level object, its known members
// typed, unknown members skipped whatever they hold, no key twice in any
// object.
class DetailsReader {
 public:
  using json = nlohmann::json;
  enum class Field { Unknown, Ufrag, Pwd, Candidates, Tcp, Mapping };
  enum class Kind { Null, String, Other };

  // A callback that returns false stops the parse, so one wrongly typed or misplaced value rejects
  // the whole signal.
  bool null() { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) { return scalar(Kind::Other, nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(Kind::Other, nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(Kind::Other, nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::Other, nullptr); }
  bool string(json::string_t& value) { return scalar(Kind::String, &value); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (!open()) return false;
    levels_.push_back({true, {}, Field::Unknown});
    return true;
  }
  // Each object keeps its own key set, so the same name may occur at different depths. The current
  // member changes at the top level alone: in {"x":{"ufrag":1}} the inner key leaves member_ at
  // Unknown, and the 1 is skipped.
  bool key(json::string_t& name) {
    auto& level = levels_.back();
    if (!level.keys.insert(name).second) return false;  // a duplicated key
    if (levels_.size() == 1) member_ = field_of(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!open()) return false;
    const Field array = levels_.size() == 1 ? member_ : Field::Unknown;
    // Set when the array starts, so an empty list counts as present; details_within_limits decides
    // later whether empty is acceptable.
    if (array == Field::Candidates) seen_candidates_ = true;
    levels_.push_back({false, {}, array});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // tcp and mapping may be missing; the other three members must have been seen and the top object
  // closed.
  std::optional<IceDetails> result() const {
    if (!done_ || !seen_ufrag_ || !seen_pwd_ || !seen_candidates_) return std::nullopt;
    return details_;
  }

 private:
  struct Level {
    bool object;
    std::set<std::string> keys;
    Field array;  // for an array that is a member of the top object
  };

  static Field field_of(std::string_view name) {
    if (name == "ufrag") return Field::Ufrag;
    if (name == "pwd") return Field::Pwd;
    if (name == "candidates") return Field::Candidates;
    if (name == "tcp") return Field::Tcp;
    if (name == "mapping") return Field::Mapping;
    return Field::Unknown;
  }

  // True directly inside a candidates or tcp array: level 0 is the top object and level 1 the
  // array.
  bool in_known_array() const {
    return levels_.size() == 2 && !levels_[1].object && levels_[1].array != Field::Unknown;
  }

  // Whether a container may start here.
  bool open() const {
    // Nothing is open yet, so this is the top-level value itself.
    if (levels_.empty()) return !done_;
    if (levels_.size() == 1) return member_ == Field::Candidates || member_ == Field::Tcp || member_ == Field::Unknown;
    return !in_known_array();  // anything inside an unknown member
  }

  bool close() {
    // Only an object sets the mark, so a signal of "[]" parses but gives no result.
    if (levels_.size() == 1) done_ = levels_.front().object;
    levels_.pop_back();
    return true;
  }

  // value is null unless kind is String. The parser hands over its own buffer by non-const
  // reference, so the text can be moved out.
  bool scalar(Kind kind, json::string_t* value) {
    if (levels_.empty()) return false;  // the signal must be an object
    if (levels_.size() == 1) {
      switch (member_) {
        case Field::Ufrag:
          if (kind != Kind::String) return false;
          details_.ufrag = std::move(*value);
          seen_ufrag_ = true;
          return true;
        case Field::Pwd:
          if (kind != Kind::String) return false;
          details_.pwd = std::move(*value);
          seen_pwd_ = true;
          return true;
        case Field::Mapping:
          // A null mapping is accepted and leaves the field unset, as if the member were absent;
          // numbers, for example, are refused.
          if (kind == Kind::String) details_.mapping = std::move(*value);
          return kind != Kind::Other;  // null: unknown
        case Field::Candidates:
        case Field::Tcp: return false;  // must be arrays
        case Field::Unknown: return true;
      }
    }
    if (in_known_array()) {
      if (kind != Kind::String) return false;
      (levels_[1].array == Field::Candidates ? details_.candidates : details_.tcp).push_back(std::move(*value));
    }
    return true;
  }

  std::vector<Level> levels_;
  Field member_ = Field::Unknown;
  IceDetails details_;
  bool seen_ufrag_ = false, seen_pwd_ = false, seen_candidates_ = false, done_ = false;
};

// dump adds the quotes and escapes, and throws on text that is not UTF-8; Ice::offer catches that.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += quoted(items[i]);
  }
  return out + "]";
}

// No one else can reach this Notify, so the wait ends by cancellation alone.
boost::asio::awaitable<void> never() {
  brimlock_net::async::Notify none;
  co_await none.notified();
}

// If this branch returned, the race in Ice::dial would take it as the winner and cancel the
// connect that may still succeed over a LAN address.
boost::asio::awaitable<void> ice_branch(ice::IceAgent agent, std::string ufrag, std::string pwd, Paths paths) {
  co_await Ice::add_way(std::move(agent), std::move(ufrag), std::move(pwd), std::move(paths));
  co_await never();  // its end does not end the dial
}

}  // namespace

// Unknown gives nothing, so write_details leaves the member out.
std::optional<std::string> mapping_name(NatMapping mapping) {
  switch (mapping) {
    case NatMapping::Independent: return "independent";
    case NatMapping::Dependent: return "dependent";
    case NatMapping::Unknown: break;
  }
  return std::nullopt;
}

// An empty optional equals neither text, so a missing or unfamiliar name ends up as Unknown.
NatMapping mapping_from(const std::optional<std::string>& text) {
  if (text == "independent") return NatMapping::Independent;
  if (text == "dependent") return NatMapping::Dependent;
  return NatMapping::Unknown;
}

// The candidates are written even when empty, because read_details demands the member: ufrag "a"
// and pwd "b" alone give {"ufrag":"a","pwd":"b","candidates":[]}. tcp and mapping are left out
// when they hold nothing.
std::string write_details(const IceDetails& details) {
  std::string out = "{\"ufrag\":" + quoted(details.ufrag) + ",\"pwd\":" + quoted(details.pwd) +
                    ",\"candidates\":" + quoted_list(details.candidates);
  if (!details.tcp.empty()) out += ",\"tcp\":" + quoted_list(details.tcp);
  if (details.mapping) out += ",\"mapping\":" + quoted(*details.mapping);
  return out + "}";
}

std::optional<IceDetails> read_details(std::string_view signal) {
  if (signal.size() > kLongestSignal) return std::nullopt;  // before parsing
  DetailsReader reader;
  // The last argument makes the parse strict, so text after the closing brace fails it.
  const bool ok =
      nlohmann::json::sax_parse(signal.begin(), signal.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return reader.result();
}

// One candidate that is too long or not allowed refuses the whole signal; the bad line is not just
// dropped. An empty candidate list passes in LAN mode alone.
bool details_within_limits(const IceDetails& d, bool lan) {
  const auto credential = [](const std::string& s) { return !s.empty() && s.size() <= kLongestCredential; };
  if (!credential(d.ufrag) || !credential(d.pwd)) return false;
  if (d.candidates.size() > kMostCandidates || (d.candidates.empty() && !lan)) return false;
  if (d.tcp.size() > kMostTcp) return false;
  if (std::ranges::any_of(d.tcp, [](const std::string& t) { return t.size() > kLongestTcp; })) return false;
  return std::ranges::all_of(d.candidates, [lan](const std::string& line) {
    return line.size() <= kLongestCandidate && allowed_candidate(line, lan);
  });
}

bool allowed_candidate(std::string_view line, bool lan) {
  constexpr std::string_view prefix = "candidate:";
  if (line.size() < 10 || !line.starts_with(prefix)) return false;
  const auto f = fields(line.substr(prefix.size()));
  if (f.size() < 8 || f[6] != "typ" || !iequals(f[2], "udp")) return false;
  // A zone such as in "fe80::1%en0" has meaning on the sender's machine alone, and make_address
  // could accept it.
  if (f[4].find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  // Takes literal addresses; a host name in this field fails and the line is refused.
  const auto address = boost::asio::ip::make_address(std::string(f[4]), ec);
  if (ec) return false;
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    if (b[0] == 127 || address.is_unspecified() || (b[0] >= 224 && b[0] <= 239)) return false;
  } else {
    const auto v6 = address.to_v6();
    if (v6.is_unspecified() || v6.is_loopback() || v6.to_bytes()[0] == 0xff) return false;
  }
  // LAN mode wants host candidates with a local address; otherwise srflx is accepted too, and
  // other types such as relay are refused.
  if (lan) return f[7] == "host" && paths::is_local_network(address);
  return f[7] == "host" || f[7] == "srflx";
}

std::vector<std::string> stream_addresses(const std::vector<std::string>& lines, std::uint16_t port) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const auto f = fields(line);  // "candidate:foundation" is field 0
    if (f.size() < 5) continue;
    const auto address = paths::parse_ip(f[4]);
    if (!address || !private_v4(*address)) continue;
    std::string text = address->to_string() + ":" + std::to_string(port);
    if (std::ranges::find(out, text) != out.end()) continue;
    out.push_back(std::move(text));
    if (out.size() == kMostTcp) break;
  }
  return out;
}

// Entries that do not parse or are not local are skipped, so the result may be shorter than the
// input or empty.
std::vector<SocketAddr> lan_addresses(const std::vector<std::string>& texts) {
  std::vector<SocketAddr> out;
  for (const auto& text : texts) {
    const auto parts = split_host_port(text);
    if (!parts) continue;
    // An IPv6 address must come in brackets.
    if (parts->first.find(':') != std::string::npos && !text.starts_with("[")) continue;
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(parts->first, ec);
    if (ec || parts->second.empty() || parts->second.size() > 5 ||
        !std::ranges::all_of(parts->second, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // At most five digits get here, so the value is at most 99999 and stoul cannot throw; the
    // range check then refuses 0 and anything above 65535.
    const unsigned long port = std::stoul(parts->second);
    if (port == 0 || port > 65535) continue;
    const auto address = paths::parse_ip(ip.to_string());
    if (!address || !paths::is_local_network(*address)) continue;
    out.emplace_back(*address, static_cast<std::uint16_t>(port));
  }
  return out;
}

boost::asio::awaitable<std::optional<Connection>> MediaAnswer::accept() {
  const auto runtime = brimlock_net::async::Runtime::current().value();
  // Held during the whole wait, so callers accept one after another, and the time limit of a
  // waiting caller starts once it has the lock.
  auto held = co_await lock_.lock();
  auto next = co_await (listener_.accept() || runtime.sleep(kAcceptLimit));
  if (next.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(next));
}

Ice::Ice(ice::IceAgent agent, IceDetails details, bool lan)
    : slot_(std::move(agent)), details_(std::move(details)), lan_(lan) {}

boost::asio::awaitable<std::shared_ptr<Ice>> Ice::prepare(bool lan, std::vector<std::string> stun,
                                                          std::vector<std::string> overlay) {
  auto gathered = co_await ice::IceAgent::gather(ice::stun_servers(stun, lan));
  if (!gathered) co_return nullptr;
  auto agent = std::move(*gathered);
  IceDetails details;
  // In LAN mode the mapping stays unset, so it does not appear in the offer and nat returns empty
  // text.
  if (!lan) details.mapping = media::mapping_name(agent.mapping());
  const auto credentials = agent.agent()->credentials();
  details.ufrag = credentials.ufrag;
  details.pwd = credentials.password;
  // The filter is the rule a peer in the same mode applies to the signal, so one unsuitable line
  // cannot make it refuse the offer.
  details.candidates = ice::select_candidates(
      co_await agent.candidates(), kMostCandidates,
      [lan](std::string_view line) { return allowed_candidate(line, lan); }, overlay);
  // Outside LAN mode the peer refuses details without candidates, so such an offer would be
  // useless.
  if (details.candidates.empty() && !lan) co_return nullptr;
  co_return std::make_shared<Ice>(std::move(agent), std::move(details), lan);
}

std::string Ice::offer() const {
  // answer may be replacing the tcp list at the same time.
  std::lock_guard lock(details_mutex_);
  try {
    return write_details(details_);
  } catch (const nlohmann::json::exception&) {
    return {};  // text that is not UTF-8
  }
}

std::string Ice::nat() const {
  std::lock_guard lock(details_mutex_);
  return details_.mapping.value_or("");
}

// The signal is checked before the slot is touched, so a bad one leaves the agent for another try.
// Once the agent is taken it is not put back, even when add_peer fails.
boost::asio::awaitable<std::optional<std::pair<ice::IceAgent, IceDetails>>> Ice::take_for(std::string_view signal) {
  auto peer = read_details(signal);
  if (!peer || !details_within_limits(*peer, lan_)) co_return std::nullopt;  // the agent stays
  std::optional<ice::IceAgent> agent;
  {
    auto held = co_await slot_lock_.lock();
    // The exchange leaves the slot empty. A plain move would leave the optional engaged with a
    // moved-from agent, and the next caller would take that.
    agent = std::exchange(slot_, std::nullopt);
  }
  if (!agent) co_return std::nullopt;
  const NatMapping peer_mapping = lan_ ? NatMapping::Unknown : mapping_from(peer->mapping);
  if (!co_await agent->add_peer(peer->candidates, peer_mapping)) co_return std::nullopt;
  co_return std::pair{std::move(*agent), std::move(*peer)};
}

// False when the agent's dial fails; otherwise the outcome of waiting for the one way added here.
boost::asio::awaitable<bool> Ice::add_way(ice::IceAgent agent, std::string ufrag, std::string pwd, Paths paths) {
  auto dialed = co_await ice::IceAgent::dial(std::move(agent), std::move(ufrag), std::move(pwd));
  if (!dialed) co_return false;
  auto& [selected, way] = *dialed;
  const auto id = paths.add("ICE", "ice " + selected.text, way, false);
  co_return co_await paths.wait_for_ways({id});
}

boost::asio::awaitable<std::optional<std::pair<Connection, Paths>>> Ice::dial(const tls::Identity& id, std::string pin,
                                                                              std::string_view signal,
                                                                              std::optional<std::string> via,
                                                                              Resolver resolve) {
  // signal is a view and this coroutine starts when it is awaited, so the caller's text must stay
  // alive until take_for has parsed it.
  auto taken = co_await take_for(signal);
  if (!taken) co_return std::nullopt;
  auto& [agent, peer] = *taken;
  auto set = paths(id, {std::move(pin)});
  if (!set) co_return std::nullopt;

  std::vector<SocketAddr> lan_list;
  if (lan_) {
    lan_list = lan_addresses(peer.tcp);
    // Becomes the port of the first tcp entry with a literal address and a port from 1 to 65535;
    // via brings a host without a port and borrows this one.
    std::optional<std::string> port;
    for (const auto& entry : peer.tcp) {
      const auto parts = split_host_port(entry);
      boost::system::error_code ec;
      if (!parts || parts->second.find_first_not_of("0123456789") != std::string::npos || parts->second.size() > 5)
        continue;
      const unsigned long number = std::stoul(parts->second);
      boost::asio::ip::make_address(parts->first, ec);
      if (ec || number == 0 || number > 65535) continue;
      port = parts->second;
      break;
    }
    if (via && !via->empty() && via->size() <= kLongestVia && port) {
      std::string_view host = *via;
      while (host.starts_with('[')) host.remove_prefix(1);
      while (host.ends_with(']')) host.remove_suffix(1);
      const auto runtime = brimlock_net::async::Runtime::current().value();
      auto found = co_await (resolve(std::string(host), *port) || runtime.sleep(kViaLookupLimit));
      // A late or failed lookup of via is no error; the addresses the peer listed remain.
      if (found.index() == 0 && std::get<0>(found)) {
        for (const auto& address : brimlock_net::transport::paths::usable_ipv4_addresses(*std::get<0>(found), 4)) {
          const bool known = std::ranges::any_of(lan_list, [&](const SocketAddr& a) { return a == address; });
          if (!known) lan_list.push_back(address);
        }
      }
    }
  }
  for (const auto& address : lan_list) co_await set->add_address("LAN", address);

  if (lan_list.empty()) {
    // With no LAN address the ICE way is the sole route, so it must be up before connecting, and
    // its failure ends the dial.
    if (!co_await add_way(std::move(agent), peer.ufrag, peer.pwd, *set)) co_return std::nullopt;
    auto connection = co_await brimlock_net::transport::connect(*set);
    if (!connection) co_return std::nullopt;
    co_return std::pair{std::move(*connection), std::move(*set)};
  }
  // Here connecting starts at once over the LAN addresses while the ICE way is prepared beside it.
  // Index 0 is the connect; when it finishes, the ICE branch is cancelled.
  auto raced =
      co_await (brimlock_net::transport::connect(*set) || ice_branch(std::move(agent), peer.ufrag, peer.pwd, *set));
  if (raced.index() != 0 || !std::get<0>(raced)) co_return std::nullopt;
  co_return std::pair{std::move(*std::get<0>(raced)), std::move(*set)};
}

boost::asio::awaitable<std::shared_ptr<MediaAnswer>> Ice::answer(const tls::Identity& id, std::string pin,
                                                                 std::string_view signal) {
  auto taken = co_await take_for(signal);
  if (!taken) co_return nullptr;
  auto& [agent, peer] = *taken;
  std::optional<Listener> bound;
  if (lan_) {
    if (auto config = tls::server_config(id, tls::Only{{pin}})) {
      // Shared because the second bind needs the same configuration when the first fails.
      auto shared = std::make_shared<const tls::ServerConfig>(std::move(*config));
      const auto any = boost::asio::ip::address_v4::any();
      auto listener = Listener::bind({any, kLocalMediaPort}, shared);
      // Port 0 lets the system pick a free port when the fixed one cannot be bound.
      if (!listener) listener = Listener::bind({any, 0}, shared);
      if (listener) bound.emplace(std::move(*listener));
    }
  }
  std::optional<Listener> listening = std::move(bound);
  // Noted before the fallback below fills listening as well; tcp addresses are published just for
  // a socket bound here.
  const bool stream_capable = listening.has_value();
  if (!listening) listening = media::listener(id, {pin});
  if (!listening) co_return nullptr;
  if (stream_capable) {
    std::lock_guard lock(details_mutex_);
    // The port is read back from the listener, so it is right after a bind to port 0 too.
    details_.tcp = stream_addresses(details_.candidates, listening->address().port());
  }
  // The answer is started before the listener moves into the MediaAnswer, since listening must not
  // be used after that move.
  auto outcome = listening->answerer().answer(std::move(agent), peer.ufrag, peer.pwd);
  co_return std::make_shared<MediaAnswer>(std::move(*listening), std::move(outcome));
}

}  // namespace brimlock_core::media
