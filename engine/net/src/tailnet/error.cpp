/*
 * Classifies failures and turns them into text. An Error holds a kind and a variant value, and
 * message() reads the alternative that goes with the kind, so the two must agree: std::get throws
 * on a mismatch. Problem::from narrows an Error to a Problem, and Problem::debug supplies the
 * wording that message() embeds for a rejected node.
 */
#include "brimlock_net/tailnet/error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <array>
#include <format>

namespace brimlock_net::tailnet {

namespace {

// Indexed by the numeric value of Problem's kind, so the order here must follow that enum.
constexpr std::array<const char*, 8> kProblemNames = {
    "NodeRemoved", "KeyExpired", "NoLoginLink", "LoginTimedOut", "LoginEnded", "BadState", "Refused", "Other",
};

// A text as a quoted literal: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += std::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The C1 controls U+0080 to U+009F.
          out += std::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// The text stays empty, which makes message() fall back to the wording of the code itself.
IoError IoError::from(boost::system::error_code code) {
  IoKind kind = IoKind::Other;
  if (code == boost::asio::error::timed_out || code == boost::system::errc::timed_out) {
    kind = IoKind::TimedOut;
  } else if (code == boost::asio::error::eof || code == boost::asio::ssl::error::stream_truncated) {
    kind = IoKind::UnexpectedEof;
  }
  return {kind, {}, code};
}

std::string IoError::message() const {
  return text.empty() ? cause.message() : text;
}

// A rejection already carries its Problem, which is copied out; a state error keeps its bare text,
// and the other kinds are flattened to their full message.
Problem Problem::from(const Error& error) {
  switch (error.kind()) {
    case Error::Kind::Rejected: return *error.problem();
    case Error::Kind::State: return bad_state(error.text());
    default: return other(error.message());
  }
}

std::string Problem::debug() const {
  const std::string name = kProblemNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::BadState:
    case Kind::Other: return name + " { detail: " + quoted(text_) + " }";
    case Kind::Refused: return name + " { message: " + quoted(text_) + " }";
    default: return name;
  }
}

const std::string& Error::text() const noexcept {
  // Static because a reference is returned and must outlive the call.
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&value_);
  return s ? *s : empty;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Io: return std::get<IoError>(value_).message();
    case Kind::Tls: return "TLS error: " + text();
    case Kind::Protocol: return "Tailscale protocol error: " + text();
    case Kind::Crypto: return "Tailscale crypto error: " + text();
    case Kind::Rejected: return "Tailscale won't have this node: " + std::get<Problem>(value_).debug();
    case Kind::State: return "Tailscale state error: " + text();
    case Kind::Transport: return std::get<brimlock_net::transport::Error>(value_).message();
    case Kind::Closed: return "closed";
  }
  return {};
}

// An error code converts to true only when it reports a failure, so an I/O error built from text
// alone has no source.
std::optional<std::string> Error::source() const {
  if (const auto* io = io_error(); io && io->cause) return io->cause.message();
  if (const auto* t = transport_error()) {
    if (const auto* io = t->io_error(); io && io->code) return io->code.message();
  }
  return std::nullopt;
}

}  // namespace brimlock_net::tailnet
