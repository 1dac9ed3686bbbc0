/*
 * Provides the cryptographic operations built on those keys: NaCl boxes through libsodium, and
 * ChaCha20-Poly1305, BLAKE2s, HMAC and key derivation through OpenSSL. Failures that input can
 * cause, such as a bad tag or a refused peer key, come back as an Error, while a hash or cipher
 * the library cannot deliver aborts the process. The one-shot AEAD functions wrap the ones that
 * take an AeadKey, and the kdf functions all go through derive, which chains HMACs. Intermediate
 * secrets are wiped once they have been used.
 */
#include "brimlock_net/tailnet/keys_crypto.hpp"

#include "brimlock/openssl.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>

namespace brimlock_net::tailnet::keys {

namespace {

using CipherCtx = brimlock::openssl::Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MacCtx = brimlock::openssl::Handle<EVP_MAC_CTX, EVP_MAC_CTX_free>;

// Fetched once; a library without them cannot run the overlay at all.
const EVP_CIPHER* chacha20_poly1305() {
  // A function-local static is initialised exactly once even when several threads arrive together.
  // The fetched object is kept for the life of the process.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (!cipher) std::abort();
  return cipher;
}
const EVP_MD* blake2s256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  if (!md) std::abort();
  return md;
}
EVP_MAC* blake2s_mac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  if (!mac) std::abort();
  return mac;
}

// Hashes the parts as one concatenated message with no separators, so where the split falls does
// not affect the digest.
Key32 blake2s(std::initializer_list<std::span<const std::uint8_t>> parts) {
  const brimlock::openssl::UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
  // Once a step fails, ok short-circuits the later ones, so a null context is never passed on.
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), blake2s256(), nullptr) == 1;
  for (const auto& part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  Key32 out{};
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == out.size();
  // Hashing fails only when the library is out of memory or broken.
  if (!ok) std::abort();
  return out;
}

// Standard HMAC, hash(outer pad, hash(inner pad, data)), over BLAKE2s. This is a different
// function from the keyed BLAKE2s mode in blake2s_mac16, and the two give different results for
// the same key.
Key32 hmac(std::span<const std::uint8_t, 32> key, std::initializer_list<std::span<const std::uint8_t>> data) {
  // 64 bytes is the BLAKE2s block size. The 32-byte key fills the first half and the zeros after
  // it are XORed too, so the second half becomes plain 0x36 or 0x5c bytes.
  std::array<std::uint8_t, 64> inner_pad{};
  std::array<std::uint8_t, 64> outer_pad{};
  std::copy(key.begin(), key.end(), inner_pad.begin());
  std::copy(key.begin(), key.end(), outer_pad.begin());
  for (auto& b : inner_pad) b ^= 0x36;
  for (auto& b : outer_pad) b ^= 0x5c;
  const brimlock::openssl::UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), blake2s256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), inner_pad.data(), inner_pad.size()) == 1;
  for (const auto& part : data) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  Key32 inner{};
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), inner.data(), &length) == 1;
  if (!ok) std::abort();
  Key32 out = blake2s({outer_pad, inner});
  // Both pads reveal the key by a simple XOR, so they are as secret as the key.
  OPENSSL_cleanse(inner_pad.data(), inner_pad.size());
  OPENSSL_cleanse(outer_pad.data(), outer_pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

// The HKDF pattern: an extract step mixes the input into the chaining key, then each output is an
// HMAC under that temporary key over the previous output and a counter byte. Outputs beyond the
// requested number stay zero.
std::array<Key32, 3> derive(std::span<const std::uint8_t, 32> chaining_key, std::span<const std::uint8_t> input,
                            int outputs) {
  Key32 temp = hmac(chaining_key, {input});
  static constexpr std::uint8_t one[] = {0x01}, two[] = {0x02}, three[] = {0x03};
  std::array<Key32, 3> out{};
  out[0] = hmac(temp, {one});
  // Each output feeds the next, so the order is fixed. Asking for more outputs does not change the
  // earlier ones: the first is the same for 1, 2 or 3.
  if (outputs > 1) out[1] = hmac(temp, {out[0], two});
  if (outputs > 2) out[2] = hmac(temp, {out[1], three});
  OPENSSL_cleanse(temp.data(), temp.size());
  return out;
}

Error seal_failed() {
  return Error::crypto("AEAD seal failed");
}

// The NaCl box key: HSalsa20 of the X25519 shared secret over 16 zero bytes
// (crypto_box_beforenm, with our own small-order check and its text).
std::expected<Key32, Error> box_key(const PrivateKey& own, std::span<const std::uint8_t, 32> peer) {
  // Picks libsodium's fastest implementations; safe to call from any thread, any number of times.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  // Goes through PrivateKey so that a non-contributory peer key is refused before any box key
  // exists.
  auto shared = own.diffie_hellman(peer);
  if (!shared) return std::unexpected(std::move(shared.error()));
  static constexpr std::uint8_t zero[16] = {};
  Key32 key{};
  crypto_core_hsalsa20(key.data(), zero, shared->data(), nullptr);
  sodium_memzero(shared->data(), shared->size());
  return key;
}

}  // namespace

// The nonce must not repeat for the same pair of keys, because the box key is the same each time.
// The nonce is not part of the output, so the peer has to learn it separately.
std::expected<brimlock::Bytes, Error> nacl_box_seal(const PrivateKey& own, std::span<const std::uint8_t, 32> peer,
                                                    std::span<const std::uint8_t, 24> nonce,
                                                    std::span<const std::uint8_t> plaintext) {
  auto key = box_key(own, peer);
  if (!key) return std::unexpected(std::move(key.error()));
  // The box is 16 bytes longer than the plaintext: 10 bytes become 26.
  brimlock::Bytes box(plaintext.size() + crypto_box_MACBYTES);
  // Tag first, then the ciphertext: the layout every NaCl peer writes.
  static constexpr std::uint8_t nothing = 0;
  crypto_box_easy_afternm(box.data(), plaintext.empty() ? &nothing : plaintext.data(), plaintext.size(), nonce.data(),
                          key->data());
  sodium_memzero(key->data(), key->size());
  return box;
}

std::expected<brimlock::Bytes, Error> nacl_box_open(const PrivateKey& own, std::span<const std::uint8_t, 32> peer,
                                                    std::span<const std::uint8_t, 24> nonce,
                                                    std::span<const std::uint8_t> box) {
  // Must come first: the subtraction below would wrap around for a shorter box.
  if (box.size() < crypto_box_MACBYTES) return std::unexpected(Error::crypto("NaCl box shorter than 16-byte tag"));
  auto key = box_key(own, peer);
  if (!key) return std::unexpected(std::move(key.error()));
  // Never a null output pointer, even for an empty plaintext.
  brimlock::Bytes plaintext(std::max<std::size_t>(box.size() - crypto_box_MACBYTES, 1));
  const int opened = crypto_box_open_easy_afternm(plaintext.data(), box.data(), box.size(), nonce.data(), key->data());
  // Wiped before the result is examined, so that both the failure and the success path are
  // covered.
  sodium_memzero(key->data(), key->size());
  if (opened != 0) return std::unexpected(Error::crypto("NaCl box Poly1305 authentication failed"));
  plaintext.resize(box.size() - crypto_box_MACBYTES);
  return plaintext;
}

// Keeps its own copy, so the caller may wipe or reuse its bytes at once.
AeadKey::AeadKey(std::span<const std::uint8_t, 32> key) {
  std::copy(key.begin(), key.end(), key_.begin());
}

AeadKey::~AeadKey() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

// Encrypts the buffer in place from offset to its end and appends the 16-byte tag. With 48 bytes
// and offset 16, the first 16 stay as they are, the other 32 are encrypted, and the size becomes
// 64. The bytes before offset are authenticated only if the caller also passes them as ad, and ad
// must not point into the buffer, since the reserve may move it. A nonce must never be used twice
// with one key.
std::expected<void, Error> aead_seal_with_key(const AeadKey& key, std::span<const std::uint8_t, 12> nonce,
                                              std::span<const std::uint8_t> ad, brimlock::Bytes& buffer,
                                              std::size_t offset) {
  if (offset > buffer.size()) return std::unexpected(seal_failed());
  const std::size_t length = buffer.size() - offset;
  // OpenSSL takes lengths as int, so larger sizes are turned away before the casts below could
  // truncate them.
  if (length > INT_MAX - 16 || ad.size() > INT_MAX) return std::unexpected(seal_failed());
  // The room for the tag first, so nothing fails once bytes are encrypted.
  buffer.reserve(buffer.size() + 16);
  // The context is freed on each return path by its handle.
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), chacha20_poly1305(), key.bytes().data(), nonce.data(), nullptr) != 1 ||
      (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &written, ad.data(), static_cast<int>(ad.size())) != 1)) {
    return std::unexpected(seal_failed());
  }
  // Taken after the reserve, because an earlier pointer could be stale.
  std::uint8_t* const payload = buffer.data() + offset;
  if (length > 0 && EVP_EncryptUpdate(ctx.get(), payload, &written, payload, static_cast<int>(length)) != 1) {
    // A stream cipher fails before it writes; nothing to put back.
    return std::unexpected(seal_failed());
  }
  // The tag exists only after the final call, so it is fetched last.
  Mac16 tag{};
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), payload + written, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    std::abort();  // the payload is already encrypted: the library broke mid-way
  }
  // Fits the reserved capacity, so nothing is reallocated here.
  buffer.insert(buffer.end(), tag.begin(), tag.end());
  return {};
}

// Expects ciphertext followed by the tag, as aead_seal_with_key leaves them: a 48-byte message is
// 32 bytes of ciphertext and 16 of tag. The nonce and ad must equal those used for sealing, or
// authentication fails just as it does for altered bytes.
std::expected<brimlock::Bytes, Error> aead_open_with_key(const AeadKey& key, std::span<const std::uint8_t, 12> nonce,
                                                         std::span<const std::uint8_t> ad,
                                                         std::span<const std::uint8_t> message) {
  if (message.size() < 16) return std::unexpected(Error::crypto("ciphertext shorter than Poly1305 tag"));
  const auto failed = [] { return std::unexpected(Error::crypto("AEAD authentication failed")); };
  const std::size_t length = message.size() - 16;
  if (length > INT_MAX || ad.size() > INT_MAX) return failed();
  // Decryption runs in place on this copy, and the caller's message is left untouched.
  brimlock::Bytes out(message.begin(), message.end() - 16);
  Mac16 tag{};
  std::copy(message.end() - 16, message.end(), tag.begin());
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int tail = 0;
  // The steps run in this order and stop at the first failure. The expected tag is set before the
  // final call, which is where it is compared.
  const bool ok =
      ctx && EVP_DecryptInit_ex2(ctx.get(), chacha20_poly1305(), key.bytes().data(), nonce.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
      (ad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &written, ad.data(), static_cast<int>(ad.size())) == 1) &&
      (length == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &written, out.data(), static_cast<int>(length)) == 1) &&
      EVP_DecryptFinal_ex(ctx.get(), out.data() + (length == 0 ? 0 : written), &tail) == 1;
  if (!ok) {
    // The bytes were decrypted before the tag was checked, so unauthenticated plaintext is erased
    // instead of handed out.
    OPENSSL_cleanse(out.data(), out.size());
    return failed();
  }
  return out;
}

std::expected<brimlock::Bytes, Error> aead_seal(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> ad,
                                                std::span<const std::uint8_t> plaintext) {
  const AeadKey prepared(key);
  brimlock::Bytes buffer;
  // Room for the tag is reserved before the plaintext goes in, so sealing does not reallocate and
  // leave a plaintext copy in freed memory.
  buffer.reserve(plaintext.size() + 16);
  buffer.assign(plaintext.begin(), plaintext.end());
  if (auto sealed = aead_seal_with_key(prepared, nonce, ad, buffer, 0); !sealed) {
    // On failure the buffer still holds plaintext.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return std::unexpected(std::move(sealed.error()));
  }
  return buffer;
}

std::expected<brimlock::Bytes, Error> aead_open(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> ad,
                                                std::span<const std::uint8_t> message) {
  const AeadKey prepared(key);
  return aead_open_with_key(prepared, nonce, ad, message);
}

// Hashes a followed by b; with an empty b it is the plain hash of a.
Key32 blake2s_hash(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return blake2s({a, b});
}

Mac16 blake2s_mac16(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data) {
  const MacCtx ctx(EVP_MAC_CTX_new(blake2s_mac()));
  // The output size is an input to BLAKE2s itself, so a 16-byte MAC is not the first half of a
  // 32-byte one. The parameter list stores the address of this variable, which therefore has to
  // live until EVP_MAC_init has read it.
  std::size_t size = 16;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  Mac16 out{};
  std::size_t length = 0;
  const bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) == 1 && length == out.size();
  if (!ok) std::abort();
  return out;
}

Key32 hmac_blake2s(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data) {
  return hmac(key, {data});
}

Key32 kdf1(std::span<const std::uint8_t, 32> chaining_key, std::span<const std::uint8_t, 32> input) {
  auto out = derive(chaining_key, input, 1);
  return out[0];
}

// The first output equals what kdf1 gives for the same arguments. Unlike kdf1, the input may have
// any length, including none.
std::array<Key32, 2> kdf2(std::span<const std::uint8_t, 32> chaining_key, std::span<const std::uint8_t> input) {
  auto out = derive(chaining_key, input, 2);
  return {out[0], out[1]};
}

// The input is a fixed block of 32 bytes, so the three outputs depend on the chaining key alone.
std::array<Key32, 3> kdf3(std::span<const std::uint8_t, 32> chaining_key) {
  static constexpr Key32 zero{};
  return derive(chaining_key, zero, 3);
}

}  // namespace brimlock_net::tailnet::keys
