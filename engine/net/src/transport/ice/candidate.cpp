#include "brimlock_net/transport/ice/candidate.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>

namespace brimlock_net::transport::ice {

namespace {

bool separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && separator(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !separator(text[at])) ++at;
    if (at > start) out.push_back(text.substr(start, at - start));
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view s) {
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

bool lower_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::optional<CandidateType> type_of(std::string_view s) {
  if (s == "host") return CandidateType::Host;
  if (s == "srflx") return CandidateType::ServerReflexive;
  if (s == "prflx") return CandidateType::PeerReflexive;
  if (s == "relay") return CandidateType::Relay;
  return std::nullopt;
}

std::uint32_t type_preference(CandidateType type) {
  switch (type) {
    case CandidateType::Host: return 126;
    case CandidateType::PeerReflexive: return 110;
    case CandidateType::ServerReflexive: return 100;
    case CandidateType::Relay: return 0;
  }
  return 0;
}

}  // namespace

std::string_view candidate_type_name(CandidateType type) noexcept {
  switch (type) {
    case CandidateType::Host: return "host";
    case CandidateType::ServerReflexive: return "srflx";
    case CandidateType::PeerReflexive: return "prflx";
    case CandidateType::Relay: return "relay";
  }
  return "host";
}

std::optional<quic::SocketAddr> Candidate::socket_address() const {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address, ec);
  if (ec) return std::nullopt;
  return quic::SocketAddr(ip, port);
}

std::string Candidate::to_sdp() const {
  std::string out = foundation + " " + std::to_string(component) + " " + transport + " " + std::to_string(priority) +
                    " " + address + " " + std::to_string(port) + " typ " + std::string(candidate_type_name(type));
  if (related) out += " raddr " + related->first + " rport " + std::to_string(related->second);
  for (const auto& [key, value] : extensions) out += " " + key + " " + value;
  return out;
}

std::expected<Candidate, std::string> parse_candidate(std::string_view text) {
  if (text.starts_with("candidate:")) text.remove_prefix(10);
  const auto t = tokens_of(text);
  if (t.size() < 8) return std::unexpected("candidate has fewer than 8 fields");
  Candidate c;
  c.foundation = std::string(t[0]);
  // 1 to 32 ice-chars (RFC 8839): letters, digits, "+" and "/".
  const bool ice_chars = std::ranges::all_of(c.foundation, [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
  });
  if (c.foundation.size() > 32 || !ice_chars) return std::unexpected("bad candidate foundation");
  const auto component = number<std::uint16_t>(t[1]);
  if (!component || *component == 0 || *component > 256) return std::unexpected("bad candidate component");
  c.component = *component;
  if (!lower_equal(t[2], "udp")) return std::unexpected("unsupported candidate transport " + std::string(t[2]));
  c.transport = "udp";
  const auto priority = number<std::uint32_t>(t[3]);
  if (!priority) return std::unexpected("bad candidate priority");
  c.priority = *priority;
  c.address = std::string(t[4]);
  const auto port = number<std::uint16_t>(t[5]);
  if (!port) return std::unexpected("bad candidate port");
  c.port = *port;
  if (t[6] != "typ") return std::unexpected("candidate lacks typ");
  const auto type = type_of(t[7]);
  if (!type) return std::unexpected("unknown candidate type " + std::string(t[7]));
  c.type = *type;
  std::size_t at = 8;
  if (at + 1 < t.size() && t[at] == "raddr") {
    if (at + 3 >= t.size() || t[at + 2] != "rport") return std::unexpected("raddr without rport");
    const auto rport = number<std::uint16_t>(t[at + 3]);
    if (!rport) return std::unexpected("bad candidate rport");
    c.related = std::pair{std::string(t[at + 1]), *rport};
    at += 4;
  }
  if ((t.size() - at) % 2 != 0) return std::unexpected("candidate extension without a value");
  for (; at < t.size(); at += 2) c.extensions.emplace_back(std::string(t[at]), std::string(t[at + 1]));
  return c;
}

std::uint32_t candidate_priority(CandidateType type, std::uint16_t component) noexcept {
  return (type_preference(type) << 24) + (std::uint32_t{65535} << 8) + (256u - component);
}

std::string candidate_foundation(CandidateType type, std::string_view base_address, std::string_view transport) {
  std::string key = std::string(candidate_type_name(type)) + std::string(base_address) + std::string(transport);
  return std::to_string(::crc32(0L, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size())));
}

std::uint64_t pair_priority(std::uint32_t controlling, std::uint32_t controlled) noexcept {
  const std::uint64_t g = controlling, d = controlled;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

}  // namespace brimlock_net::transport::ice
