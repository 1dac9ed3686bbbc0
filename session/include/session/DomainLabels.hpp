#pragma once
// The fixed ASCII labels that start every digest, MAC and key derivation of
// the pairing protocol and of the paired-host check, so that no value made
// for one purpose can be taken for another. The phone must use exactly these
// bytes; their lengths are part of the protocol and checked below.

#include <cstddef>
#include <string_view>

namespace brimlock::session::labels {

// Passkey::code: HMAC message prefix of the rotating 6-digit code.
inline constexpr std::string_view code = "brimlock-code-v1";
// Passkey::checkDigits: SHA-256 prefix of the 4 check digits.
inline constexpr std::string_view approval = "brimlock-approval-v1";
// Passkey::commitment: SHA-256 prefix of each round's commitment.
inline constexpr std::string_view commitment = "brimlock-commitment";
// PasskeyExchange::keys: the HKDF salt's prefix.
inline constexpr std::string_view pairingKey = "brimlock-pair-v1";
// PasskeyExchange::keys: HKDF info of the sealing key and of the invitation secret.
inline constexpr std::string_view sealInfo = "seal";
inline constexpr std::string_view invitationInfo = "invitation";
// DeviceIdentity::checkMessage: first bytes of a check request and of its response.
inline constexpr std::string_view checkRequest = "brimlock-check-request-v1";
inline constexpr std::string_view checkResponse = "brimlock-check-response-v1";

constexpr bool isAscii(std::string_view label) {
  for (char c : label) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}

static_assert(code.size() == 16 && isAscii(code));
static_assert(approval.size() == 20 && isAscii(approval));
static_assert(commitment.size() == 19 && isAscii(commitment));
static_assert(pairingKey.size() == 16 && isAscii(pairingKey));
static_assert(sealInfo.size() == 4 && isAscii(sealInfo));
static_assert(invitationInfo.size() == 10 && isAscii(invitationInfo));
static_assert(checkRequest.size() == 25 && isAscii(checkRequest));
static_assert(checkResponse.size() == 26 && isAscii(checkResponse));

}  // namespace brimlock::session::labels
