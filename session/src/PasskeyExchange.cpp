/*
 * Runs the pairing rounds in which two devices show each other, one bit at a time, that they hold
 * the same code. In each round commit hashes this side's bit with a new nonce, receive stores the
 * peer's commitment, reveal hands out the nonce once both exist, and check tests the peer's nonce.
 * A passed check advances passed_, and keys yields nothing until the exchange is complete.
 */
#include "session/PasskeyExchange.hpp"

#include <array>

#include "Crypto.hpp"
#include "session/DomainLabels.hpp"

namespace brimlock::session {
namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t commitmentSize = 32;

}  // namespace

PasskeyExchange::PasskeyExchange(Passkey::Role role, Bytes own, Bytes peer, AgreementKey ephemeral, Bytes peerEphemeral,
                                 std::vector<std::uint8_t> bits)
    : role_(role),
      own_(std::move(own)),
      peer_(std::move(peer)),
      ephemeral_(std::move(ephemeral)),
      peerEphemeral_(std::move(peerEphemeral)),
      bits_(std::move(bits)) {}

std::optional<PasskeyExchange> PasskeyExchange::make(Passkey::Role role, std::span<const std::uint8_t> own,
                                                     std::span<const std::uint8_t> peer, AgreementKey ephemeral,
                                                     std::span<const std::uint8_t> peerEphemeral,
                                                     std::string_view code) {
  auto bits = Passkey::bits(code);
  if (!bits) return std::nullopt;
  if (own.size() != keySize || peer.size() != keySize || peerEphemeral.size() != keySize) return std::nullopt;
  // Equal keys would mean this side is paired with itself, so no exchange is made.
  if (crypto::equalBytes(own, peer)) return std::nullopt;
  return PasskeyExchange(role, Bytes(own.begin(), own.end()), Bytes(peer.begin(), peer.end()), std::move(ephemeral),
                         Bytes(peerEphemeral.begin(), peerEphemeral.end()), std::move(*bits));
}

std::optional<Bytes> PasskeyExchange::commit(std::int64_t round) {
  if (!isOpen(round)) return std::nullopt;
  const int r = static_cast<int>(round);
  // One commitment per round. A second call would replace the nonce behind the commitment already
  // given out, and the revealed nonce would then fail the peer's check.
  if (nonces_.contains(r)) return std::nullopt;
  Bytes nonce = Passkey::nonce();
  auto commitment = Passkey::commitment(role_, own_, peer_, ownEphemeral(), peerEphemeral_, r,
                                        bits_[static_cast<std::size_t>(r)], nonce);
  nonces_[r] = std::move(nonce);
  return commitment;
}

bool PasskeyExchange::receive(std::span<const std::uint8_t> commitment, std::int64_t round) {
  if (!isOpen(round) || commitment.size() != commitmentSize) return false;
  // try_emplace keeps the first commitment and reports false for a repeat, so the peer cannot
  // replace its commitment for a round once it is stored.
  return theirs_.try_emplace(static_cast<int>(round), commitment.begin(), commitment.end()).second;
}

std::optional<Bytes> PasskeyExchange::reveal(std::int64_t round) const {
  if (round < 0 || round >= rounds) return std::nullopt;
  const int r = static_cast<int>(round);
  auto nonce = nonces_.find(r);
  // The peer's commitment has to be here first. With the nonce in hand, the peer could hash both
  // bit values, learn this side's bit and only then commit to it.
  if (nonce == nonces_.end() || !theirs_.contains(r)) return std::nullopt;
  return nonce->second;
}

// The peer's nonce must open its stored commitment under this side's bit. If one side holds 000005
// and the other 000004, bit 0 differs, the hashes differ, and round 0 fails.
bool PasskeyExchange::check(std::span<const std::uint8_t> nonce, std::int64_t round) {
  if (!isOpen(round) || nonce.size() != Passkey::nonceSize) return false;
  const int r = static_cast<int>(round);
  auto theirs = theirs_.find(r);
  if (theirs == theirs_.end()) return false;
  // The peer's commitment as the peer made it, with this side's bit.
  const auto expected = Passkey::commitment(Passkey::otherRole(role_), peer_, own_, peerEphemeral_, ownEphemeral(), r,
                                            bits_[static_cast<std::size_t>(r)], nonce);
  if (!expected || !crypto::equalBytes(*expected, theirs->second)) return false;
  // Reached only on a match, so a failed check leaves passed_ unchanged.
  passed_ = r + 1;
  return true;
}

std::optional<PasskeyExchange::Keys> PasskeyExchange::keys() const {
  if (!complete()) return std::nullopt;
  auto shared = ephemeral_.sharedSecret(peerEphemeral_);
  if (!shared) return std::nullopt;
  // Ordered by role, so both sides build the same salt.
  const bool mac = role_ == Passkey::Role::mac;
  // The order is phone identity, mac identity, phone ephemeral, mac ephemeral. On the phone own_
  // comes first, on the mac peer_ does. Any other order on one side would give the two devices
  // different keys.
  const std::array<crypto::ByteView, 4> parts{
      crypto::ByteView(mac ? peer_ : own_), crypto::ByteView(mac ? own_ : peer_),
      crypto::ByteView(mac ? peerEphemeral_ : ownEphemeral()), crypto::ByteView(mac ? ownEphemeral() : peerEphemeral_)};
  const Bytes salt = Passkey::framed(labels::pairingKey, parts);
  // Both keys come from the same secret and salt; the info label alone sets them apart.
  SymmetricKey seal = crypto::hkdfSha256(shared->bytes(), salt, crypto::view(labels::sealInfo), 32);
  SecretBytes invitation = crypto::hkdfSha256(shared->bytes(), salt, crypto::view(labels::invitationInfo), 32);
  return Keys{std::move(seal), invitation.copy()};
}

}  // namespace brimlock::session
