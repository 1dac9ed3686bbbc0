// The control pipe and media identity objects through the bindings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrimlockEngine/Interface.hpp"

namespace {

using namespace BrimlockEngine;
using Bytes = std::vector<std::uint8_t>;

std::string message(const std::string& kind) {
  return R"({"session":"00000000-0000-0000-0000-000000000000","region":"00000000-0000-0000-0000-000000000000","action":{")" +
         kind + R"(":{}}})";
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(ControlPipe, StartsOnlyOnItsRoutesAndAddresses) {
  auto a = createControlPipe();
  auto b = createControlPipe();
  ASSERT_TRUE(a && b);
  // The certificate can be read before the pipe starts, which lets both sides exchange
  // certificates first.
  const Bytes peer = (*b)->certificate();
  EXPECT_FALSE(peer.empty());
  EXPECT_EQ((*a)->listen(peer, 2), std::nullopt) << "route 2 has no control pipe";
  // Each refused connect has one bad argument: a public address, then port 0, then route 2. The
  // peer certificate is valid throughout, so it cannot be the cause.
  EXPECT_FALSE((*a)->connect(peer, {"8.8.8.8"}, 4000, 1)) << "no local-network address";
  EXPECT_FALSE((*a)->connect(peer, {"192.168.1.20"}, 0, 1)) << "port 0";
  EXPECT_FALSE((*a)->connect(peer, {"192.168.1.20"}, 4000, 2));
  // Refusals leave the pipe unstarted: its queues still take messages.
  EXPECT_TRUE((*a)->send(text(message("down")), false));
}

TEST(ControlPipe, SendsByLaneIntoBoundedQueues) {
  auto pipe = createControlPipe();
  ASSERT_TRUE(pipe);
  EXPECT_FALSE((*pipe)->send(text(message("move")), false)) << "motion on the ordered lane";
  EXPECT_FALSE((*pipe)->send(text(message("down")), true)) << "ordered on the motion lane";
  // Spaces bring the message to 1101 bytes, one past the motion limit of 1100, while its JSON
  // stays valid.
  std::string big = message("move");
  big += std::string(1101 - big.size(), ' ');
  EXPECT_FALSE((*pipe)->send(text(big), true));
  // The pipe was never started, so nothing drains the queue and exactly 16 sends fit. The refused
  // sends above took no place in it.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE((*pipe)->send(text(message("move")), true)) << i;
  EXPECT_FALSE((*pipe)->send(text(message("move")), true)) << "the 17th motion send finds the queue full";
}

TEST(ControlPipe, AfterCloseSendAndListenFailAndTheCertificateStays) {
  auto a = createControlPipe();
  auto b = createControlPipe();
  ASSERT_TRUE(a && b);
  // Copied before the close, so that the last check compares against the value from the open pipe.
  const Bytes cert = (*a)->certificate();
  (*a)->close();
  (*a)->close();
  EXPECT_FALSE((*a)->send(text(message("down")), false));
  // The peer certificate and route 1 are both usable here; the close alone makes listen give
  // absent.
  EXPECT_EQ((*a)->listen((*b)->certificate(), 1), std::nullopt);
  EXPECT_EQ((*a)->certificate(), cert);
}

TEST(ControlPipe, AnUnusablePeerCertificateEndsThePipe) {
  // The two sizes are an empty certificate and one of 4097 bytes.
  for (const Bytes& peer : {Bytes{}, Bytes(4097, 0x30)}) {
    auto pipe = createControlPipe();
    ASSERT_TRUE(pipe);
    EXPECT_EQ((*pipe)->listen(peer, 1), std::nullopt);
    // Unlike a refused route or port, which leaves the pipe usable, a bad certificate is found
    // after the start has taken the queues. A caller needs a new pipe to try again.
    EXPECT_FALSE((*pipe)->send(text(message("down")), false)) << "the failed start took the queues";
  }
}

// A pin is 64 lowercase hex digits, the text form of a 32-byte digest; uppercase digits fail this
// check.
bool isPin(const std::string& pin) {
  return pin.size() == 64 && pin.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(MediaIdentity, NewIdentitiesHaveDistinctPinsAndRestoreExactly) {
  auto one = newMediaIdentity();
  auto two = newMediaIdentity();
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(isPin((*one)->pin()));
  EXPECT_NE((*one)->pin(), (*two)->pin());
  // Certificate and private key together are the whole saved form of an identity: restoring from
  // them gives back the same pin and the same bytes.
  auto back = restoreMediaIdentity((*one)->cert(), (*one)->privateDer());
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->pin(), (*one)->pin());
  EXPECT_EQ((*back)->cert(), (*one)->cert());
  EXPECT_EQ((*back)->privateDer(), (*one)->privateDer());
  // The pin comes from the certificate alone, so an empty key still restores an identity with the
  // right pin.
  auto keyless = restoreMediaIdentity((*one)->cert(), {});
  ASSERT_TRUE(keyless) << "the key is not examined";
  EXPECT_EQ((*keyless)->pin(), (*one)->pin());
}

TEST(MediaIdentity, WhatIsNotAP256CertificateRestoresNothing) {
  // Since the key is not examined on restore, the refusals here are due to the certificate bytes.
  EXPECT_FALSE(restoreMediaIdentity({}, {1}));
  EXPECT_FALSE(restoreMediaIdentity(text("not a certificate"), {1}));
}

TEST(Objects, ReferencesComeBackToOneAfterConcurrentCalls) {
  auto identity = newMediaIdentity();
  ASSERT_TRUE(identity);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads make 800 calls on one shared object. A call that lost a reference could free
      // the object under the others, and one that leaked a reference would leave the count too
      // high.
      for (int i = 0; i < 200; ++i) EXPECT_TRUE(isPin((*identity)->pin()));
    });
  // All threads must be done before the handle is cloned below, and they hold the identity by
  // reference.
  for (auto& t : threads) t.join();
  // One clone and one free remain balanced: a further clone gives the same handle back.
  const auto h = (*identity)->cloneHandle();
  // Cloning adds a reference to the same object and makes no copy, so the handle value is equal.
  EXPECT_EQ(h, (*identity)->handle());
  auto extra = MediaIdentity::unsafeFromHandle(h);  // takes that reference over and frees it
}

}  // namespace
