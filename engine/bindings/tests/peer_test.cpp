// The bindings against other programs: media identity pins against the
// openssl command line, and the candidate filter on the SDP of aiortc.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrimlockEngine/Interface.hpp"

namespace {

using namespace BrimlockEngine;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The standard output of `command`, or nothing when it failed.
std::optional<std::string> output(const std::string& command) {
  // The command runs through the shell, which the callers' cd, && chains, pipes and redirections
  // rely on.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  // The loop above reads to the end of the output first, so the child cannot block on a full pipe
  // while pclose waits for it.
  const int status = pclose(pipe);
  // Output is passed on only with a zero status. A command that printed something and then failed
  // gives absent, not partial text.
  if (status != 0) return std::nullopt;
  return out;
}

// A directory of its own for each test, removed with everything in it when the test's scope ends,
// also when an ASSERT returns early.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brimlock-peer-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a named
    // string.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void write(const fs::path& file, const Bytes& bytes) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so an
  // openssl command started next sees the whole file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
Bytes read(const fs::path& file) {
  // A file that cannot be opened reads as empty bytes, with no error, so callers check for that
  // where it matters.
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(MediaIdentityAgainstOpenssl, ThePinIsTheDigestOfTheCertificatesUncompressedPoint) {
  TempDir dir;
  auto ours = newMediaIdentity().value();
  write(dir.path / "ours.der", ours->cert());
  // A P-256 key and certificate made by openssl, restored by us.
  const std::string make = "cd " + dir.path.string() +
                           " && openssl ecparam -name prime256v1 -genkey -noout -out k.pem 2>/dev/null"
                           " && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out k.der"
                           " && openssl req -x509 -new -key k.pem -subj /CN=mac -days 2 -outform DER -out c.der";
  // The steps are joined with &&, so a failure in any of them fails the whole command and stops
  // the test here.
  ASSERT_TRUE(output(make));
  auto theirs = restoreMediaIdentity(read(dir.path / "c.der"), read(dir.path / "k.der"));
  ASSERT_TRUE(theirs);
  // The pin is checked in both directions: on a certificate made by newMediaIdentity and on one
  // made by openssl and restored.
  for (const auto& [file, identity] : {std::pair{"ours.der", ours}, std::pair{"c.der", *theirs}}) {
    SCOPED_TRACE(file);
    // The public key's last 65 bytes in its SubjectPublicKeyInfo are the point.
    const auto digest = output("cd " + dir.path.string() + " && openssl x509 -inform DER -in " + file +
                               " -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 |"
                               " openssl dgst -sha256 -r");
    ASSERT_TRUE(digest);
    // With -r openssl prints the digest first and the input's name after it, so the first 64
    // characters are the SHA-256 in hex. The 65 bytes hashed are the 0x04 marker and two
    // coordinates of 32 bytes each.
    EXPECT_EQ(digest->substr(0, 64), identity->pin());
  }
  // openssl reads our certificate and key as a matching pair.
  write(dir.path / "key.der", ours->privateDer());
  // The public half is derived from the private key here and taken from the certificate below.
  // Equal digests mean the two belong together.
  const auto ours_key =
      output("cd " + dir.path.string() +
             " && openssl pkey -inform DER -in key.der -pubout -outform DER | openssl dgst -sha256 -r");
  const auto ours_cert = output("cd " + dir.path.string() +
                                " && openssl x509 -inform DER -in ours.der -noout -pubkey |"
                                " openssl pkey -pubin -outform DER | openssl dgst -sha256 -r");
  ASSERT_TRUE(ours_key && ours_cert);
  // Both digests were read from standard input, so the name openssl prints after them is the same
  // and the whole lines can be compared.
  EXPECT_EQ(*ours_key, *ours_cert);
}

TEST(MediaIdentityAgainstOpenssl, CertificatesOfOtherKeysRestoreNothing) {
  TempDir dir;
  struct Row {
    const char* name;
    const char* key;
  };
  // Both rows are well-formed certificates that differ from a usable one in their key: RSA in one,
  // an elliptic curve other than P-256 in the other.
  for (const Row row : {Row{"rsa", "-newkey rsa:2048"}, Row{"p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384"}}) {
    SCOPED_TRACE(row.name);
    const std::string base = (dir.path / row.name).string();
    ASSERT_TRUE(output(std::string("openssl req -x509 ") + row.key + " -nodes -subj /CN=mac -days 2 -keyout " + base +
                       ".key -outform DER -out " + base + ".der 2>/dev/null"));
    const Bytes cert = read(base + ".der");
    // Without this check a missing file would read as empty bytes, and the restore would be
    // refused for the wrong reason.
    ASSERT_FALSE(cert.empty());
    EXPECT_FALSE(restoreMediaIdentity(cert, read(base + ".key")));
    // Refused without a key as well, so the key file's contents play no part in the result.
    EXPECT_FALSE(restoreMediaIdentity(cert, {}));
  }
}

// Splits at CR LF and drops the separators. A last line without one is kept, and a final CR LF
// adds no empty line: "a\r\nb" and "a\r\nb\r\n" both give a and b.
std::vector<std::string> lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = sdp.find("\r\n", at)) != std::string::npos; at = end + 2)
    out.push_back(sdp.substr(at, end - at));
  if (at < sdp.size()) out.push_back(sdp.substr(at));
  return out;
}
bool is_candidate(const std::string& line) {
  return line.rfind("a=candidate:", 0) == 0;
}
std::string field(const std::string& line, int n) {
  std::istringstream in(line);
  std::string f;
  for (int i = 0; i <= n && (in >> f); ++i) {
  }
  return f;
}

TEST(FilterCandidatesOnAiortc, OverlayKeepsOnlyItsHostCandidatesAndTheOtherRoutesEverythingElse) {
  const auto script = fs::path(BRIMLOCK_TEST_DATA) / "aiortc_offer.py";
  auto offer = output("python3 " + script.string() + " 2>/dev/null");
  // Without python3 or aiortc the test fails; it is not skipped.
  ASSERT_TRUE(offer) << "python3 with aiortc";
  std::vector<std::string> candidates;
  for (const auto& line : lines(*offer))
    if (is_candidate(line)) candidates.push_back(line);
  ASSERT_FALSE(candidates.empty()) << *offer;
  // One of aiortc's own host addresses plays the Mac's overlay address; a
  // reflexive candidate on top of it and a host candidate elsewhere are
  // added in aiortc's own format.
  const std::string overlay = field(candidates.front(), 4);
  // Drops the 12 characters of "a=candidate:" and leaves the bare foundation. The added candidates
  // append 9 or 8 to it, so theirs differ from this one.
  const std::string foundation = field(candidates.front(), 0).substr(12);
  const std::string reflexive =
      "a=candidate:" + foundation + "9 1 udp 1694498815 203.0.113.9 40000 typ srflx raddr " + overlay + " rport 50000";
  const std::string elsewhere = "a=candidate:" + foundation + "8 1 udp 2130706431 192.0.2.44 50002 typ host";
  std::string sdp = *offer;
  // Candidates were found above, so this position exists. Inserting there puts the new lines
  // beside aiortc's own, inside the same media section.
  const auto first = sdp.find("a=candidate:");
  sdp.insert(first, reflexive + "\r\n" + elsewhere + "\r\n");

  const auto on = [&](std::uint8_t route) {
    // The other two entries match no candidate: an overlay address that the offer does not use and
    // text that is no address. Neither may disturb the filtering.
    auto filtered = filterCandidates(sdp, route, {overlay, "fd7a:115c:a1e0::1", "not an address"});
    return filtered ? std::optional(lines(*filtered)) : std::nullopt;
  };
  // Route 3 is the overlay route; its result is held against routes 1 and 2 in the loop.
  auto kept_overlay = on(3);
  ASSERT_TRUE(kept_overlay);
  for (std::uint8_t route : {1, 2}) {
    SCOPED_TRACE(int(route));
    auto kept = on(route);
    ASSERT_TRUE(kept);
    // Other lines pass unchanged and in order on every route.
    std::vector<std::string> rest_in, rest_out, rest_overlay;
    for (const auto& l : lines(sdp))
      if (!is_candidate(l)) rest_in.push_back(l);
    for (const auto& l : *kept)
      if (!is_candidate(l)) rest_out.push_back(l);
    for (const auto& l : *kept_overlay)
      if (!is_candidate(l)) rest_overlay.push_back(l);
    EXPECT_EQ(rest_out, rest_in);
    EXPECT_EQ(rest_overlay, rest_in);
    // lines() drops the separators, so the end of the text has to be checked on the filter's raw
    // result.
    EXPECT_EQ(filterCandidates(sdp, route, {overlay})->back(), sdp.back()) << "the trailing CR LF survives";
    for (const auto& l : *kept) {
      if (!is_candidate(l)) continue;
      EXPECT_NE(field(l, 4), overlay) << l;
      EXPECT_EQ(l.find("raddr " + overlay + " "), std::string::npos) << l;
    }
    // Shows that the filter does not pass the checks above by dropping every candidate.
    EXPECT_NE(std::find(kept->begin(), kept->end(), elsewhere), kept->end());
  }
  for (const auto& l : *kept_overlay) {
    if (!is_candidate(l)) continue;
    EXPECT_EQ(field(l, 4), overlay) << l;
    EXPECT_EQ(field(l, 7), "host") << l;
  }
  // Its raddr is the overlay address, but the candidate itself is reflexive and has another
  // address, so the overlay route must not keep it.
  EXPECT_EQ(std::find(kept_overlay->begin(), kept_overlay->end(), reflexive), kept_overlay->end());
  // Every candidate of aiortc's offer goes to exactly one side.
  const auto kept_local = on(1).value();
  // Each candidate adds one for every side that kept it. Lines on the overlay side have the
  // overlay address and those on the local side do not, as checked above, so no candidate can
  // count twice. The sum therefore reaches the number of candidates only if none was lost: with
  // three candidates, one lost gives 2.
  std::size_t split = 0;
  for (const auto& c : candidates)
    split += (std::find(kept_overlay->begin(), kept_overlay->end(), c) != kept_overlay->end()) +
             (std::find(kept_local.begin(), kept_local.end(), c) != kept_local.end());
  EXPECT_EQ(split, candidates.size());
}

}  // namespace
