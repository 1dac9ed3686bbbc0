#include "brimlock_net/tls/pinned_keys.hpp"

#include "brimlock_net/tls/identity.hpp"
#include "tls/pin_of.hpp"

#include <format>

namespace brimlock_net::tls {

std::ostream& operator<<(std::ostream& out, const Accepted& accepted) {
  return out << (std::holds_alternative<Any>(accepted) ? "Any" : "Only");
}

PinnedKeys::PinnedKeys(Accepted accepted, std::vector<std::uint16_t> algorithms)
    : accepted_(std::move(accepted)), algorithms_(std::move(algorithms)) {}

std::expected<void, Error> PinnedKeys::admit(const std::string& pin) const {
  if (std::holds_alternative<Any>(accepted_) || std::get<Only>(accepted_).pins.contains(pin)) return {};
  return std::unexpected(Error{Error::Kind::ApplicationVerificationFailure, {}});
}

std::expected<void, Error> PinnedKeys::check(std::span<const std::uint8_t> der) const {
  auto pin = tls::key_for_certificate(der);
  if (!pin) return std::unexpected(Error{Error::Kind::BadEncoding, pin.error().text()});
  return admit(*pin);
}

std::expected<void, Error> PinnedKeys::check(const X509* cert) const {
  auto pin = detail::pin_of(cert);
  if (!pin) return std::unexpected(Error{Error::Kind::BadEncoding, pin.error().text()});
  return admit(*pin);
}

std::ostream& operator<<(std::ostream& out, const PinnedKeys& keys) {
  out << "PinnedKeys { accepted: " << keys.accepted_ << ", algorithms: [";
  for (std::size_t i = 0; i < keys.algorithms_.size(); ++i) {
    out << (i == 0 ? "" : ", ") << std::format("{:#06x}", keys.algorithms_[i]);
  }
  return out << "] }";
}

}  // namespace brimlock_net::tls
