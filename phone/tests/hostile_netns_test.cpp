// A whole host on the virtual Mac across a veth (root) against peers that
// mean harm, each followed by a phone that must still get its answer: a
// frame of deeply nested JSON on the signal channel, and a pairing
// handshake opened and then left silent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "connectivity/signalling/NetworkListenerFactory.hpp"
#include "host/pairing/CodePairing.hpp"
#include "protocol/Json.hpp"
#include "session/Keys.hpp"
#include "session/PairingStep.hpp"

namespace {

using namespace brimlock;
using phone::testing::PhoneOnTheVeth;
using phone::testing::runUntil;

// The phone tests' host, and raw TCP connections to its signal port from
// the phone's namespace.
class HostileOnTheVeth : public PhoneOnTheVeth {
 protected:
  int dialFromPhoneSide() {
    return place->pair.in_b([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(connectivity::NetworkListenerFactory::port);
      inet_pton(AF_INET, place->pair.local_a.c_str(), &to.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    });
  }
};

std::string framed(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out + body;
}

// Writes from a thread of its own, so the host's loop runs meanwhile.
void sendAll(int fd, std::string bytes) {
  std::thread([fd, bytes = std::move(bytes)] {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }).join();
}

// True once the host closed the connection.
bool closedByHost(int fd) {
  char buffer[256];
  const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(HostileOnTheVeth, AFrameOfDeeplyNestedJsonClosesItsChannelAndTheNextPhonePairs) {
  const int fd = dialFromPhoneSide();
  ASSERT_GE(fd, 0);
  sendAll(fd, framed(std::string(50'000, '[') + std::string(50'000, ']')));
  EXPECT_TRUE(runUntil([&] { return closedByHost(fd); })) << "the bad body ends its channel";
  ::close(fd);

  host->writePassword("correct horse");
  const auto code = shownCode();
  const auto paired = host->phone("anna", {"pair " + code});
  EXPECT_EQ(paired.lines, std::vector<std::string>{"pair: paired"}) << host->lastErrors;
}

TEST_F(HostileOnTheVeth, APairingHandshakeLeftSilentEndsAfterItsStepLimit) {
  host->writePassword("correct horse");
  (void)shownCode();  // an open invitation
  const int fd = dialFromPhoneSide();
  ASSERT_GE(fd, 0);
  const auto request = protocol::json::encode(session::PairingStep(session::PairingStepCases::RequestCode{
                                                  session::SigningKey::generate().publicKey(),
                                                  session::AgreementKey::generate().publicKey(), "silent"}))
                           .value();
  const auto started = std::chrono::steady_clock::now();
  sendAll(fd, framed(request));
  ASSERT_TRUE(runUntil([&] { return m().codePairing().busy(); })) << "the silent peer holds the handshake";
  EXPECT_TRUE(runUntil([&] { return !m().codePairing().busy(); }, std::chrono::seconds(20)));
  const auto held = std::chrono::steady_clock::now() - started;
  EXPECT_GE(held, host::CodePairing::stepLimit - std::chrono::milliseconds(500));
  EXPECT_LT(held, host::CodePairing::stepLimit + std::chrono::seconds(5)) << "well before the channel's 90 s";
  EXPECT_TRUE(runUntil([&] { return closedByHost(fd); }));
  ::close(fd);

  const auto paired = host->phone("anna", {"pair " + shownCode()});
  EXPECT_EQ(paired.lines, std::vector<std::string>{"pair: paired"}) << host->lastErrors;
}

}  // namespace
