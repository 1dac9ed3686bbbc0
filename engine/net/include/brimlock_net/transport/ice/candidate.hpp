#pragma once
// ICE candidates and their text (the SDP "candidate" attribute value, RFC
// 8839), their priorities and the priority of a pair (RFC 8445 5.1.2, 6.1.2.3).

#include "brimlock_net/quic/udp_socket.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlock_net::transport::ice {

enum class CandidateType : std::uint8_t { Host, ServerReflexive, PeerReflexive, Relay };

// host, srflx, prflx, relay.
std::string_view candidate_type_name(CandidateType type) noexcept;

struct Candidate {
  std::string foundation;
  std::uint16_t component = 1;
  std::string transport = "udp";
  std::uint32_t priority = 0;
  std::string address;  // an IP literal, or a name the agent does not resolve
  std::uint16_t port = 0;
  CandidateType type = CandidateType::Host;
  std::optional<std::pair<std::string, std::uint16_t>> related;
  std::vector<std::pair<std::string, std::string>> extensions;  // e.g. generation 0

  // The socket address when `address` is an IP literal.
  std::optional<quic::SocketAddr> socket_address() const;

  // The attribute value, without the "candidate:" prefix.
  std::string to_sdp() const;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Parses an attribute value; a leading "candidate:" is allowed. The error
// text says what was wrong.
std::expected<Candidate, std::string> parse_candidate(std::string_view text);

// RFC 8445 5.1.2.1 with the recommended type preferences and the highest
// local preference.
std::uint32_t candidate_priority(CandidateType type, std::uint16_t component = 1) noexcept;

// A foundation for a candidate of this side: the same for candidates of one
// type, base address and transport.
std::string candidate_foundation(CandidateType type, std::string_view base_address, std::string_view transport);

// RFC 8445 6.1.2.3: `controlling` and `controlled` are the two candidates'
// priorities as the roles see them.
std::uint64_t pair_priority(std::uint32_t controlling, std::uint32_t controlled) noexcept;

}  // namespace brimlock_net::transport::ice
