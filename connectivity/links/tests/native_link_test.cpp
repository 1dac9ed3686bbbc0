// NativeLink over the recording media socket: envelopes out as kind 0 up to
// 4096 bytes with escaped slashes, and the bootstrap receive's endings.
#include <gtest/gtest.h>

#include <string>

#include "connectivity/links/NativeLink.hpp"
#include "connectivity/testing/RunTask.hpp"
#include "connectivity/testing/ScriptedMediaSocket.hpp"

namespace {

using brimlock::connectivity::LinkError;
using brimlock::connectivity::NativeLink;
using brimlock::connectivity::testing::runTask;
using brimlock::connectivity::testing::ScriptedMediaSocket;
using brimlock::session::Envelope;

std::size_t jsonSize(const Envelope& e) {
  return brimlock::protocol::json::encode(e)->size();
}

// An envelope whose JSON is exactly `size` bytes: every "/AAA" group that a
// 0xFC 00 00 triple gives in Base64 adds one escaping backslash.
Envelope envelopeOf(std::size_t size) {
  Envelope e{.body = {}, .signature = brimlock::Bytes(64, 0), .invitationProof = std::nullopt};
  for (std::size_t n = 3;; n += 3) {
    e.body.assign(n, 0);
    const auto base = jsonSize(e);
    if (base > size) continue;
    if (size - base > n / 3) continue;
    for (std::size_t i = 0; i < size - base; ++i) e.body[i * 3] = 0xFC;
    return e;
  }
}

TEST(NativeLinkSend, EnvelopesUpTo4096BytesGoAsKindZero) {
  struct Case {
    const char* name;
    std::size_t size;
    bool engineTakes;
    bool sent;
  };
  for (const auto& c : {Case{"4096 bytes", 4096, true, true}, Case{"4097 bytes", 4097, true, false},
                        Case{"refused by the engine", 300, false, false}}) {
    SCOPED_TRACE(c.name);
    auto socket = std::make_shared<ScriptedMediaSocket>();
    socket->sendResult = c.engineTakes;
    NativeLink link(socket);
    const auto envelope = envelopeOf(c.size);
    ASSERT_EQ(jsonSize(envelope), c.size);

    const auto result = link.send(envelope);
    EXPECT_EQ(result.has_value(), c.sent);
    if (!c.sent) {
      EXPECT_EQ(result.error(), LinkError::closed);
    }
    if (c.size > NativeLink::envelopeLimit) {
      EXPECT_TRUE(socket->sendCalls.empty()) << "never handed to the engine";
    } else {
      ASSERT_EQ(socket->sendCalls.size(), 1u);
      const auto& [bytes, kind] = socket->sendCalls[0];
      EXPECT_EQ(kind, 0);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *brimlock::protocol::json::encode(envelope));
    }
  }
}

TEST(NativeLinkSend, SlashesAreEscaped) {
  auto socket = std::make_shared<ScriptedMediaSocket>();
  NativeLink link(socket);
  ASSERT_TRUE(link.send(Envelope{.body = {0xFF, 0xFF, 0xFF}, .signature = {}, .invitationProof = std::nullopt}));
  const auto& bytes = std::get<0>(socket->sendCalls.at(0));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"body":"\/\/\/\/","signature":""})");
}

TEST(NativeLinkReceive, BootstrapReadsOneEnvelopeOrEndsClosed) {
  const Envelope offer{
      .body = {1, 2, 3}, .signature = brimlock::Bytes(64, 7), .invitationProof = brimlock::Bytes(32, 9)};
  const auto offerJson = *brimlock::protocol::json::encode(offer);
  struct Case {
    const char* name;
    ScriptedMediaSocket::Frame frame;
    std::optional<Envelope> envelope;
    bool closed;  // else a decoding error
  };
  const auto frame = [](std::uint8_t kind, std::string_view bytes) {
    return ScriptedMediaSocket::Frame(BrimlockEngine::MediaFrame{kind, {bytes.begin(), bytes.end()}});
  };
  for (const auto& c : {
           Case{"an envelope", frame(0, offerJson), offer, false},
           Case{"nothing within 50 s (the engine ends the receive)", std::nullopt, std::nullopt, true},
           Case{"a video frame before the offer", frame(2, offerJson), std::nullopt, true},
           Case{"an audio frame", frame(4, "x"), std::nullopt, true},
           Case{"bytes that are no envelope", frame(0, R"({"body":1})"), std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    platform::VirtualRuntime rt;
    auto socket = std::make_shared<ScriptedMediaSocket>();
    NativeLink link(socket);
    socket->push(c.frame);
    auto result = runTask(rt, link.receive());
    ASSERT_TRUE(result);
    ASSERT_EQ(socket->receiveCalls.size(), 1u);
    EXPECT_TRUE(std::get<0>(socket->receiveCalls[0])) << "bootstrap receive";
    if (c.envelope) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ(**result, *c.envelope);
    } else if (c.closed) {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(std::get<LinkError>(result->error()), LinkError::closed);
    } else {
      ASSERT_FALSE(result->has_value());
      EXPECT_TRUE(std::holds_alternative<brimlock::protocol::json::DecodeError>(result->error()));
    }
  }
}

TEST(NativeLink, PinAndCloseAreTheSocketsOwn) {
  auto socket = std::make_shared<ScriptedMediaSocket>();
  socket->remotePinResult = std::string(64, 'a');
  NativeLink link(socket);
  EXPECT_EQ(link.pin(), std::string(64, 'a'));
  link.close();
  EXPECT_EQ(socket->closes(), 1);
}

}  // namespace
