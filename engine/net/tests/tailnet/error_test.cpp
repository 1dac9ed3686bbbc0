/*
 * Pins down the texts, conversions and sources of the tailnet errors. A table compares each
 * error's message() with its exact wording, so changing a prefix or an escape fails here. The
 * other tests turn errors into the Problem a node reports, and system error codes into IoKind
 * values. The conversion to Problem builds on the messages, so a changed prefix shows up in both
 * places.
 */
#include "brimlock_net/tailnet/error.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

namespace {

using brimlock_net::tailnet::Error;
using brimlock_net::tailnet::IoError;
using brimlock_net::tailnet::IoKind;
using brimlock_net::tailnet::Problem;

TEST(TailnetError, DisplayTexts) {
  const struct {
    const char* name;
    Error error;
    const char* text;
  } cases[] = {
      {"io shows its own text", Error::io(IoError::of(IoKind::TimedOut, "connect timed out")), "connect timed out"},
      {"tls", Error::tls("handshake failure"), "TLS error: handshake failure"},
      {"protocol", Error::protocol("key request: bad status"), "Tailscale protocol error: key request: bad status"},
      {"crypto", Error::crypto("AEAD authentication failed"), "Tailscale crypto error: AEAD authentication failed"},
      {"state", Error::state("machine_key: expected 32 bytes"),
       "Tailscale state error: machine_key: expected 32 bytes"},
      {"rejected, bare variant", Error::rejected(Problem::node_removed()),
       "Tailscale won't have this node: NodeRemoved"},
      {"rejected, message quoted and escaped", Error::rejected(Problem::refused("no \"room\"\\\n\x01")),
       "Tailscale won't have this node: Refused { message: \"no \\\"room\\\"\\\\\\n\\u{1}\" }"},
      {"rejected, detail", Error::rejected(Problem::bad_state("x")),
       "Tailscale won't have this node: BadState { detail: \"x\" }"},
      {"closed", Error::closed(), "closed"},
      {"transport shows its own text", Error::transport(brimlock_net::transport::Error::dead(6)),
       "nothing from the peer for 6 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.name;
}

// A state error becomes bad_state with its bare detail, and a rejected one gives back the problem
// it carries. The others tested become other() with the whole message, prefix included.
TEST(TailnetError, ProblemFromError) {
  EXPECT_EQ(Problem::from(Error::state("x")), Problem::bad_state("x"));
  EXPECT_EQ(Problem::from(Error::closed()), Problem::other("closed"));
  EXPECT_EQ(Problem::from(Error::rejected(Problem::key_expired())), Problem::key_expired());
  EXPECT_EQ(Problem::from(Error::protocol("p")), Problem::other("Tailscale protocol error: p"));
  EXPECT_EQ(Problem::from(Error::io(IoError::of(IoKind::Other, "reset"))), Problem::other("reset"));
}

TEST(TailnetError, IoKindsAndSource) {
  EXPECT_EQ(IoError::from(boost::asio::error::timed_out).kind, IoKind::TimedOut);
  EXPECT_EQ(IoError::from(boost::asio::error::eof).kind, IoKind::UnexpectedEof);
  // A reset has no kind of its own here, so it falls to Other.
  EXPECT_EQ(IoError::from(boost::asio::error::connection_reset).kind, IoKind::Other);

  const Error io = Error::io(boost::asio::error::connection_refused);
  // Compared with the code's own message, as that wording differs between platforms.
  EXPECT_EQ(io.message(), boost::system::error_code(boost::asio::error::connection_refused).message());
  // An error made from a system code keeps it as its source; one made from text has none.
  ASSERT_TRUE(io.source());
  EXPECT_FALSE(Error::protocol("p").source());
  EXPECT_FALSE(Error::io(IoError::of(IoKind::InvalidData, "bad")).source());
}

}  // namespace
