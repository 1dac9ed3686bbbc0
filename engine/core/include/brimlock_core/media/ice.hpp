#pragma once
// ICE for a native media session on the local or direct route: preparing one
// side (gathering, its NAT mapping), the IceDetails signal it sends the
// peer, the rules for acceptable candidate lines and addresses, and the
// dial (controlling) or answer (controlled) that turns the exchange into a
// peer-transport connection. An Ice serves one dial or one answer: the
// first whose peer details pass the checks takes its agent.
//
// IceDetails JSON, written compact in this key order:
//   "ufrag", "pwd"   strings, 1..256 bytes
//   "candidates"     array of "candidate:..." lines, at most 64 (at least 1
//                    unless the reading side is on the local route), each at
//                    most 1024 bytes and allowed by allowed_candidate
//   "tcp"            the answering side's stream listener as IPv4
//                    "a.b.c.d:port" texts, at most 8 of at most 64 bytes;
//                    written only when not empty
//   "mapping"        "independent" or "dependent", written only when known
//                    and off the local route; null or any other text reads
//                    as unknown
// The reader ignores unknown keys and refuses duplicated keys, missing
// required keys, wrong JSON types, anything but white space after the object
// and a signal over 65536 bytes. Failures are absent results and are not
// logged.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/media/dial.hpp"
#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/transport/ice/ice_agent.hpp"
#include "brimlock_net/transport/ice/mapping.hpp"

namespace brimlock_core::media {

using NatMapping = brimlock_net::transport::ice::Mapping;

inline constexpr std::size_t kLongestSignal = 65'536;
inline constexpr std::size_t kMostCandidates = 64;
inline constexpr std::size_t kLongestCandidate = 1024;
inline constexpr std::size_t kLongestCredential = 256;
inline constexpr std::size_t kMostTcp = 8;
inline constexpr std::size_t kLongestTcp = 64;
inline constexpr std::size_t kLongestVia = 253;
inline constexpr std::chrono::seconds kViaLookupLimit{3};
inline constexpr std::uint16_t kLocalMediaPort = 49542;
inline constexpr std::chrono::seconds kAcceptLimit{21};

struct IceDetails {
  std::string ufrag;
  std::string pwd;
  std::vector<std::string> candidates;
  std::vector<std::string> tcp;
  std::optional<std::string> mapping;

  friend bool operator==(const IceDetails&, const IceDetails&) = default;
};

// "independent", "dependent", or nothing for Unknown.
std::optional<std::string> mapping_name(NatMapping mapping);
// The peer's mapping text: exactly "independent" or "dependent", else Unknown.
NatMapping mapping_from(const std::optional<std::string>& text);

std::string write_details(const IceDetails& details);
// Strict reading (above); nothing for a signal that breaks a rule.
std::optional<IceDetails> read_details(std::string_view signal);
// The limits a receiving side checks before it uses the peer's details,
// with the peer-candidate check under `lan`.
bool details_within_limits(const IceDetails& details, bool lan);

// Whether a candidate line may be signalled or used: "candidate:", at least
// 8 fields, UDP, "typ", an address that is not unspecified, loopback or
// multicast, and type host or srflx, or on the local route (lan) host on a
// local-network address.
bool allowed_candidate(std::string_view line, bool lan);
// The private IPv4 addresses of the lines with `port`, distinct, at most 8.
std::vector<std::string> stream_addresses(const std::vector<std::string>& lines, std::uint16_t port);
// The socket-address texts on a local-network address with a port.
std::vector<SocketAddr> lan_addresses(const std::vector<std::string>& texts);

// The answering side's listener until the host takes its connection.
class MediaAnswer {
 public:
  MediaAnswer(brimlock_net::transport::Listener listener,
              std::shared_ptr<brimlock_net::transport::ice::AnswerOutcome> outcome)
      : listener_(std::move(listener)), outcome_(std::move(outcome)) {}
  // The next connection within 21 s, or nothing.
  boost::asio::awaitable<std::optional<brimlock_net::transport::Connection>> accept();
  const brimlock_net::transport::Listener& listener() const { return listener_; }
  // How the background ICE attempt ended, once it has.
  const std::shared_ptr<brimlock_net::transport::ice::AnswerOutcome>& outcome() const { return outcome_; }

 private:
  brimlock_net::async::AsyncLock lock_;
  brimlock_net::transport::Listener listener_;
  std::shared_ptr<brimlock_net::transport::ice::AnswerOutcome> outcome_;
};

class Ice : public std::enable_shared_from_this<Ice> {
 public:
  // Gathers this side: STUN servers from the "stun:" texts (none when
  // `lan`), the candidate lines collected for 1.5 s, allowed under `lan`
  // and on none of the `overlay` addresses, at most 64. Nothing when
  // gathering fails or, off the local route, no line is left.
  static boost::asio::awaitable<std::shared_ptr<Ice>> prepare(bool lan, std::vector<std::string> stun,
                                                              std::vector<std::string> overlay);
  // Over gathered lines (tests).
  Ice(brimlock_net::transport::ice::IceAgent agent, IceDetails details, bool lan);

  // The current details as JSON (empty on failure).
  std::string offer() const;
  // The "mapping" text, or empty.
  std::string nat() const;
  bool lan() const noexcept { return lan_; }

  // Dials the answering side: its local-network addresses ("tcp" and `via`)
  // as "LAN" ways, raced with the ICE way. The connection with its path set.
  boost::asio::awaitable<std::optional<std::pair<brimlock_net::transport::Connection, Paths>>> dial(
      const brimlock_net::tls::Identity& id, std::string pin, std::string_view signal, std::optional<std::string> via,
      Resolver resolve = system_resolver());
  // Answers: a listener (on the local route 0.0.0.0:49542, then any free
  // port, announced in "tcp"; otherwise the overlay-only listener) and the
  // controlled side of the exchange in the background.
  boost::asio::awaitable<std::shared_ptr<MediaAnswer>> answer(const brimlock_net::tls::Identity& id, std::string pin,
                                                              std::string_view signal);

  // The ICE way of a dial: the controlling checks, the selected pair added
  // to `paths` as "ICE"; true once it answers.
  static boost::asio::awaitable<bool> add_way(brimlock_net::transport::ice::IceAgent agent, std::string ufrag,
                                              std::string pwd, Paths paths);

 private:
  // The peer check and the agent's preparation, common to dial and answer.
  boost::asio::awaitable<std::optional<std::pair<brimlock_net::transport::ice::IceAgent, IceDetails>>> take_for(
      std::string_view signal);

  brimlock_net::async::AsyncLock slot_lock_;
  std::optional<brimlock_net::transport::ice::IceAgent> slot_;
  mutable std::mutex details_mutex_;
  IceDetails details_;
  bool lan_;
};

}  // namespace brimlock_core::media
