#pragma once
// tailnet::Error, how every operation of the overlay module fails, and
// tailnet::Problem, what the host is told went wrong with a node.
//
//   Error::protocol("bad map").message()  == "Tailscale protocol error: bad map"
//   Problem::from(Error::state("x"))      == Problem::bad_state("x")
//   Problem::from(Error::closed())        == Problem::other("closed")
//
// A caller adds context by putting its own text before the callee's inside a
// Protocol error. Io errors carry a kind (a connect or TLS time-out is
// TimedOut; the Noise records' faults are InvalidData and UnexpectedEof) and
// their own text, which is also what they show.

#include "brimlock_net/transport/error.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brimlock_net::tailnet {

class Error;

enum class IoKind : std::uint8_t {
  Other,
  TimedOut,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  InvalidInput,
  AddrNotAvailable,
};

// An I/O failure: a kind, the text shown and, for a system error, its code.
struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;  // when empty, the cause's message
  boost::system::error_code cause;

  // From a system or Asio error code; the kind follows the code (time-outs,
  // an end of stream or a truncated TLS stream), Other otherwise.
  static IoError from(boost::system::error_code code);
  static IoError of(IoKind kind, std::string text) { return {kind, std::move(text), {}}; }

  std::string message() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

class Problem {
 public:
  enum class Kind : std::uint8_t {
    NodeRemoved,
    KeyExpired,
    NoLoginLink,
    LoginTimedOut,
    LoginEnded,
    BadState,  // detail
    Refused,   // message
    Other,     // detail
  };

  static Problem node_removed() { return Problem(Kind::NodeRemoved); }
  static Problem key_expired() { return Problem(Kind::KeyExpired); }
  static Problem no_login_link() { return Problem(Kind::NoLoginLink); }
  static Problem login_timed_out() { return Problem(Kind::LoginTimedOut); }
  static Problem login_ended() { return Problem(Kind::LoginEnded); }
  static Problem bad_state(std::string detail) { return Problem(Kind::BadState, std::move(detail)); }
  static Problem refused(std::string message) { return Problem(Kind::Refused, std::move(message)); }
  static Problem other(std::string detail) { return Problem(Kind::Other, std::move(detail)); }

  // Rejected gives the problem it carries, State gives BadState with its
  // text, every other error Other with the error's display text.
  static Problem from(const Error& error);

  Kind kind() const noexcept { return kind_; }
  // The detail or message; empty for the variants without one.
  const std::string& text() const noexcept { return text_; }

  // The variant's bare name, or e.g. `Refused { message: "no \"room\"" }`.
  std::string debug() const;

  friend bool operator==(const Problem&, const Problem&) = default;

 private:
  explicit Problem(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

class Error {
 public:
  enum class Kind : std::uint8_t { Io, Tls, Protocol, Crypto, Rejected, State, Transport, Closed };

  static Error io(IoError e) { return Error(Kind::Io, std::move(e)); }
  static Error io(boost::system::error_code code) { return io(IoError::from(code)); }
  static Error tls(std::string text) { return Error(Kind::Tls, std::move(text)); }
  // The TLS module's error, carried as its display text.
  static Error tls(const brimlock_net::tls::Error& e) { return tls(e.text()); }
  static Error protocol(std::string text) { return Error(Kind::Protocol, std::move(text)); }
  static Error crypto(std::string text) { return Error(Kind::Crypto, std::move(text)); }
  static Error rejected(Problem problem) { return Error(Kind::Rejected, std::move(problem)); }
  static Error state(std::string text) { return Error(Kind::State, std::move(text)); }
  static Error transport(brimlock_net::transport::Error e) { return Error(Kind::Transport, std::move(e)); }
  static Error closed() { return Error(Kind::Closed, std::monostate{}); }

  Kind kind() const noexcept { return kind_; }
  // The payload of Tls, Protocol, Crypto and State; empty for the others.
  const std::string& text() const noexcept;
  const IoError* io_error() const noexcept { return std::get_if<IoError>(&value_); }
  const Problem* problem() const noexcept { return std::get_if<Problem>(&value_); }
  const brimlock_net::transport::Error* transport_error() const noexcept {
    return std::get_if<brimlock_net::transport::Error>(&value_);
  }

  // The display text: Io and Transport show their own, the others
  // "TLS error: ", "Tailscale protocol error: ", "Tailscale crypto error: ",
  // "Tailscale won't have this node: " (the problem's debug form) and
  // "Tailscale state error: " before their payload; Closed shows "closed".
  std::string message() const;

  // The underlying cause: an Io error's system error, a Transport error's
  // I/O error; nothing for the other variants.
  std::optional<std::string> source() const;

 private:
  using Value = std::variant<std::monostate, IoError, std::string, Problem, brimlock_net::transport::Error>;
  Error(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

}  // namespace brimlock_net::tailnet
