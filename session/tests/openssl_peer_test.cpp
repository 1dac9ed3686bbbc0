// The openssl command line, an independent Ed25519 implementation, verifies
// the signature of an envelope our identity made, and refuses it once the
// body is changed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "protocol/Base64.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::session {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes untranslated. The stream closes when the function returns, so the
// file is complete before openssl reads it.
void writeFile(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The public key as a PEM SubjectPublicKeyInfo (RFC 8410).
std::string publicKeyPem(const Bytes& raw) {
  Bytes der{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  // The prefix is constant because an Ed25519 key has a fixed length, so raw must be 32 bytes. The
  // 44 bytes then encode to 60 base64 characters, which fit on one PEM line.
  der.insert(der.end(), raw.begin(), raw.end());
  return "-----BEGIN PUBLIC KEY-----\n" + protocol::base64::encode(der) + "\n-----END PUBLIC KEY-----\n";
}

int opensslVerify(const fs::path& dir, const Envelope& envelope, const Bytes& publicKey) {
  // The temporary stream is destroyed at the end of the statement, which flushes the key to disk
  // before the command runs.
  std::ofstream(dir / "key.pem") << publicKeyPem(publicKey);
  writeFile(dir / "body", envelope.body);
  writeFile(dir / "signature", envelope.signature);
  // Ed25519 signs the message itself, so -rawin hands openssl the body and not a digest of it.
  const std::string command = "openssl pkeyutl -verify -pubin -inkey '" + (dir / "key.pem").string() +
                              "' -rawin -in '" + (dir / "body").string() + "' -sigfile '" +
                              (dir / "signature").string() + "' >/dev/null 2>&1";
  // Zero means the signature verified. Any other failure is nonzero too, so a refusal proves
  // something only beside a success with the same setup.
  return std::system(command.c_str());
}

TEST(OpensslPeer, VerifiesOurEnvelopeSignatures) {
  // mkdtemp overwrites the X characters in place, so it needs a writable string.
  std::string pattern = (fs::path(testing::TempDir()) / "identity-peer-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());

  const DeviceIdentity mac(SigningKey::generate());
  const DeviceIdentity phone(SigningKey::generate());
  const Description answer(Description::Init{.kind = Description::Kind::answer,
                                             .request = protocol::Uuid::random(),
                                             .recipient = phone.publicKey(),
                                             .sender = mac.publicKey(),
                                             .name = "Mac mini",
                                             .busy = "另一台手机正在使用"});
  const Envelope envelope = mac.sign(answer).value();
  EXPECT_EQ(opensslVerify(dir, envelope, mac.publicKey()), 0);

  Envelope changed = envelope;
  // The closing brace of the JSON becomes a space; the length stays the same.
  changed.body.back() = ' ';
  EXPECT_NE(opensslVerify(dir, changed, mac.publicKey()), 0);
  EXPECT_NE(opensslVerify(dir, envelope, phone.publicKey()), 0);

  const Envelope check = phone.checkMessage(protocol::Uuid::random(), mac.publicKey(), false);
  EXPECT_EQ(opensslVerify(dir, check, phone.publicKey()), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brimlock::session
