#pragma once
// PairingStep: the messages a phone and the host exchange while they pair,
// over a local signal channel.
//
// Each case is written as a one-key object {"case": {payload}}: the payload's
// fields under their names, {} for `paired`, and the reason of `refused`
// under "_0". Decoding takes the one key that names a case (keys naming none
// are ignored, and so are unknown payload keys); no such key, or more than
// one, fails with "Invalid number of keys found, expected one.".
//
// Code pairing: requestCode, hostKey, then per round 0...19 commit and reveal
// from both sides (PasskeyExchange), then password and paired. Approval
// pairing: askApproval, awaitingApproval, approved. Either may end in refused.
// Sizes of keys and commitments are checked by the code that consumes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/Json.hpp"

namespace brimlock::session {

namespace json = protocol::json;

struct PairingStepCases {
  // Opens code pairing: the phone's Ed25519 key, its X25519 key for this
  // exchange, its display name.
  struct RequestCode {
    static constexpr std::string_view caseName = "requestCode";
    Bytes phone;
    Bytes ephemeral;
    std::string name;
    friend bool operator==(const RequestCode&, const RequestCode&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("phone", &RequestCode::phone), json::field("ephemeral", &RequestCode::ephemeral),
                        json::field("name", &RequestCode::name)};
    }
  };
  // The host's Ed25519 key, its X25519 key for this exchange, the Mac's name.
  struct HostKey {
    static constexpr std::string_view caseName = "hostKey";
    Bytes host;
    Bytes ephemeral;
    std::string name;
    friend bool operator==(const HostKey&, const HostKey&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("host", &HostKey::host), json::field("ephemeral", &HostKey::ephemeral),
                        json::field("name", &HostKey::name)};
    }
  };
  // One round's 32-byte commitment.
  struct Commit {
    static constexpr std::string_view caseName = "commit";
    std::int64_t round = 0;
    Bytes commitment;
    friend bool operator==(const Commit&, const Commit&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("round", &Commit::round), json::field("commitment", &Commit::commitment)};
    }
  };
  // The 16-byte nonce that opens that round's commitment.
  struct Reveal {
    static constexpr std::string_view caseName = "reveal";
    std::int64_t round = 0;
    Bytes nonce;
    friend bool operator==(const Reveal&, const Reveal&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("round", &Reveal::round), json::field("nonce", &Reveal::nonce)};
    }
  };
  // The Mac user's login password, sealed with the exchange's sealing key.
  struct Password {
    static constexpr std::string_view caseName = "password";
    Bytes sealed;
    friend bool operator==(const Password&, const Password&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("sealed", &Password::sealed)}; }
  };
  struct Paired {
    static constexpr std::string_view caseName = "paired";
    friend bool operator==(const Paired&, const Paired&) = default;
    static constexpr auto jsonFields() { return std::tuple{}; }
  };
  // The host refuses; the reason is shown to the phone's user.
  struct Refused {
    static constexpr std::string_view caseName = "refused";
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("_0", &Refused::reason)}; }
  };
  // Opens approval pairing: the phone's key and name.
  struct AskApproval {
    static constexpr std::string_view caseName = "askApproval";
    Bytes phone;
    std::string name;
    friend bool operator==(const AskApproval&, const AskApproval&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("phone", &AskApproval::phone), json::field("name", &AskApproval::name)};
    }
  };
  // The host's key and the Mac's name; the Mac shows an approval prompt.
  struct AwaitingApproval {
    static constexpr std::string_view caseName = "awaitingApproval";
    Bytes host;
    std::string name;
    friend bool operator==(const AwaitingApproval&, const AwaitingApproval&) = default;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("host", &AwaitingApproval::host), json::field("name", &AwaitingApproval::name)};
    }
  };
  // Approved: a fresh one-time secret of 32 random bytes.
  struct Approved {
    static constexpr std::string_view caseName = "approved";
    Bytes secret;
    friend bool operator==(const Approved&, const Approved&) = default;
    static constexpr auto jsonFields() { return std::tuple{json::field("secret", &Approved::secret)}; }
  };

  using Cases = std::variant<RequestCode, HostKey, Commit, Reveal, Password, Paired, Refused, AskApproval,
                             AwaitingApproval, Approved>;
};

struct PairingStep : PairingStepCases, PairingStepCases::Cases {
  using Cases = PairingStepCases::Cases;
  using Cases::Cases;

  // Commit-and-reveal rounds of one code exchange, numbered 0...19.
  static constexpr int rounds = 20;
  // Bytes of each round's nonce.
  static constexpr std::size_t nonceSize = 16;

  friend bool operator==(const PairingStep& a, const PairingStep& b) {
    return static_cast<const Cases&>(a) == static_cast<const Cases&>(b);
  }
};

}  // namespace brimlock::session
