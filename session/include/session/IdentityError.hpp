#pragma once
// The failures of the identity layer.
//
// IdentityError is what a keychain call, a signature or a clock check reports:
// `storage` with the keychain status, `rejected` (an identity, invitation or
// signature is invalid) or `clockSkew` (a signed description's issued time is
// too far from now), each with its user text and whether it is permanent.
//
// Operations that also decode JSON or build keys from bytes fail with an
// IdentityFailure: an IdentityError, the KeyError of a key that cannot be
// built, or the JSON coder's error, passed on as it came.

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/Json.hpp"
#include "session/Keys.hpp"

namespace brimlock::session {

class IdentityError {
 public:
  enum class Kind { storage, rejected, clockSkew };

  static IdentityError storage(std::int32_t status) { return IdentityError(Kind::storage, status); }
  static IdentityError rejected() { return IdentityError(Kind::rejected, 0); }
  static IdentityError clockSkew() { return IdentityError(Kind::clockSkew, 0); }

  Kind kind() const { return kind_; }
  // The keychain status of a `storage` error; 0 for the others.
  std::int32_t status() const { return status_; }

  // The user text in the selected language; the status goes in as a signed
  // decimal number.
  std::string errorDescription() const;
  // False for the locked-keychain statuses (-25308, -25291) and for clockSkew:
  // those pass once the device is unlocked or its clock is set.
  bool isPermanent() const;

  friend bool operator==(const IdentityError&, const IdentityError&) = default;

 private:
  IdentityError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

using IdentityFailure = std::variant<IdentityError, KeyError, protocol::json::DecodeError, protocol::json::EncodeError>;

// The failure's text: the user text of an IdentityError, the description of
// the others.
std::string describe(const IdentityFailure& failure);

// The IdentityError inside a failure, if it is one.
inline const IdentityError* identityError(const IdentityFailure& failure) {
  return std::get_if<IdentityError>(&failure);
}

}  // namespace brimlock::session
