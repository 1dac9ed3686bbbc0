#pragma once
// PasskeyExchange: one side of the pairing-by-code exchange.
//
// The Mac shows a 6-digit code that the user types on the phone. Over 20
// rounds (one per bit of the code, least significant first) each side commits
// to its bit with a hash over both long-term keys, both ephemeral keys, the
// round, the bit and a fresh nonce, and then reveals the nonce, so the other
// side can recompute the commitment with its own bit. The code itself never
// travels. Only after all 20 rounds check out does the exchange give keys:
// HKDF-SHA256 of the X25519 agreement of the two ephemeral keys, into the key
// that seals the Mac login password the phone sends next and a secret that
// proves the phone's next signed offer.
//
// A round as the Mac runs it: receive(commitment) of the phone's commitment,
// commit() and send it, check(nonce) of the phone's nonce, reveal() and send
// it. Rounds run strictly in order; a round passes when the peer's nonce
// checks out. A wrong code fails the check of the first round whose bit
// differs, and the exchange cannot move past it.
//
// Every refusal is a false or empty result that changes nothing. A value type
// for one owner: copies are independent.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "session/Keys.hpp"
#include "session/Passkey.hpp"

namespace brimlock::session {

class PasskeyExchange {
 public:
  struct Keys {
    SymmetricKey seal;  // 32 bytes: seals the password step
    Bytes invitation;   // 32 bytes: the invitation secret of the phone's next offer
  };

  // None when the code is not six ASCII digits, when `own`, `peer` or
  // `peerEphemeral` is not 32 bytes, or when `own` equals `peer`.
  static std::optional<PasskeyExchange> make(Passkey::Role role, std::span<const std::uint8_t> own,
                                             std::span<const std::uint8_t> peer, AgreementKey ephemeral,
                                             std::span<const std::uint8_t> peerEphemeral, std::string_view code);

  // This side's 32-byte commitment for `round`: only for the round now open
  // and only once.
  std::optional<Bytes> commit(std::int64_t round);
  // Keeps the peer's 32-byte commitment for the round now open; the first
  // one of a round stays.
  bool receive(std::span<const std::uint8_t> commitment, std::int64_t round);
  // This side's nonce for a round once both commitments of it exist.
  std::optional<Bytes> reveal(std::int64_t round) const;
  // Checks the peer's 16-byte nonce against its commitment for the round now
  // open, with this side's bit; a pass opens the next round.
  bool check(std::span<const std::uint8_t> nonce, std::int64_t round);

  bool complete() const { return passed_ == rounds; }
  int passed() const { return passed_; }
  // The keys, after all rounds passed; none before, and none when the
  // agreement fails (a low-order peer key gives an all-zero secret).
  std::optional<Keys> keys() const;

  Passkey::Role role() const { return role_; }
  const Bytes& ownEphemeral() const { return ephemeral_.publicKey(); }

  static constexpr int rounds = 20;

 private:
  PasskeyExchange(Passkey::Role role, Bytes own, Bytes peer, AgreementKey ephemeral, Bytes peerEphemeral,
                  std::vector<std::uint8_t> bits);
  bool isOpen(std::int64_t round) const { return round == passed_ && round < rounds; }

  Passkey::Role role_;
  Bytes own_;
  Bytes peer_;
  AgreementKey ephemeral_;
  Bytes peerEphemeral_;
  std::vector<std::uint8_t> bits_;
  std::map<int, Bytes> nonces_;
  std::map<int, Bytes> theirs_;
  int passed_ = 0;
};

}  // namespace brimlock::session
