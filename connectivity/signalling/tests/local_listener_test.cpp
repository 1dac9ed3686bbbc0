// The TXT coding of the advert, the service name, and the real listener on
// the in-memory network: its reports, its advert, and its budget of
// connections from peers not yet known.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <memory>

#include "brimlock/log.hpp"
#include "connectivity/signalling/HostAdvert.hpp"
#include "connectivity/signalling/NetworkListenerFactory.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "platform/sim/SimNetwork.hpp"
#include "session/DeviceIdentity.hpp"

namespace {

using namespace brimlock;
using namespace std::chrono_literals;
using connectivity::HostAdvert;
using connectivity::LocalListener;
using connectivity::SignalChannel;
using platform::network::TxtRecord;

// The count n is in copies, not bytes: repeat("é", 63) is 126 bytes long in UTF-8, and a count of
// zero gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Two limits cut a name, and the rows reach them separately. 70 plain letters and 70 two-byte
// letters both stop at 63 characters, the latter at 126 bytes, far below the byte limit. 30 emoji
// are under 63 characters but over 255 bytes: "name=" takes 5, so 22 emoji make 5 + 242 = 247, and
// a 23rd would make 258. Counting code points, three to an emoji, would leave 21 instead.
TEST(HostAdvert, WritesTheTxtRecord) {
  const std::string emoji =
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman technologist: 11 bytes, 1 character
  const struct {
    const char* name;
    HostAdvert advert;
    TxtRecord txt;
  } rows[] = {
      {"defaults: no setup key, no name", {}, {{"locked", "0"}, {"pairing", "0"}}},
      {"setup only when pending",
       {true, true, true, std::nullopt},
       {{"locked", "1"}, {"pairing", "1"}, {"setup", "1"}}},
      {"70 characters cut to 63",
       {false, true, false, std::string(70, 'a')},
       {{"locked", "0"}, {"pairing", "1"}, {"name", std::string(63, 'a')}}},
      {"multi-byte names cut by characters",
       {false, true, false, repeat("é", 70)},
       {{"locked", "0"}, {"pairing", "1"}, {"name", repeat("é", 63)}}},
      {"emoji cut to fit 255 bytes",
       {false, true, false, repeat(emoji, 30)},
       {{"locked", "0"}, {"pairing", "1"}, {"name", repeat(emoji, 22)}}},
      {"an empty name is written",
       {false, true, false, std::string()},
       {{"locked", "0"}, {"pairing", "1"}, {"name", ""}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.advert.txt(), row.txt) << row.name;
    // A string in a TXT record has a single length byte, so key, equals sign and value share 255
    // bytes; the 1 is the equals sign.
    for (const auto& [key, value] : row.advert.txt()) EXPECT_LE(key.size() + 1 + value.size(), 255u) << row.name;
  }
}

// Flags are read strictly: "true", " 1" with its space and an empty value are false, as is a
// missing key. Reading does not mirror writing for an empty name: txt() writes the empty value,
// while fromTxt() turns it into no name.
TEST(HostAdvert, ReadsTheTxtRecord) {
  const struct {
    const char* name;
    std::optional<TxtRecord> txt;
    HostAdvert advert;
  } rows[] = {
      {"no record", std::nullopt, {}},
      {"only 1 is true", TxtRecord{{"locked", "true"}, {"pairing", " 1"}, {"setup", ""}}, {}},
      {"all set",
       TxtRecord{{"locked", "1"}, {"pairing", "1"}, {"setup", "1"}, {"name", "Studio"}},
       {true, true, true, "Studio"}},
      {"an empty name is none", TxtRecord{{"locked", "0"}, {"name", ""}}, {}},
      {"a long name is cut", TxtRecord{{"name", std::string(70, 'b')}}, {false, false, false, std::string(63, 'b')}},
  };
  for (const auto& row : rows) EXPECT_EQ(HostAdvert::fromTxt(row.txt), row.advert) << row.name;
}

// The expected name is worked out with the sha256sum tool, independently of the code under test.
// Twenty hex digits stand for the first 10 of the 32 digest bytes.
TEST(ServiceName, IsBrimlockAndTwentyHexDigitsOfTheKeysSha256) {
  const Bytes key = {0x3b, 0x6a, 0x27, 0xbc, 0xce, 0xb6, 0xa4, 0x2d, 0x62, 0xa3, 0xa8, 0xd0, 0x2a, 0x6f, 0x0d, 0x73,
                     0x65, 0x32, 0x15, 0x77, 0x1d, 0xe2, 0x43, 0xa6, 0x3a, 0xc0, 0x48, 0xa1, 0x8b, 0x59, 0xda, 0x29};
  const std::string path = ::testing::TempDir() + "service_key";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // sha256sum opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
  std::string digest(64, '\0');
  FILE* pipe = popen(("sha256sum " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The tool prints 64 hex digits and then the file name; reading exactly 64 leaves the name out,
  // and a tool that fails gives a short read that stops the test here.
  ASSERT_EQ(fread(digest.data(), 1, digest.size(), pipe), digest.size());
  pclose(pipe);
  EXPECT_EQ(session::DeviceIdentity::service(key), "Brimlock-" + digest.substr(0, 20));
}

// The callbacks set in make() capture this, so a Host has to stay in place and outlive its
// listener; the tests declare it first for that reason. Members are destroyed in reverse order, so
// the accepted channels are released before the network and the runtime.
struct Host {
  platform::VirtualRuntime rt;
  platform::sim::SimNetwork net;
  Bytes key = Bytes(32, 7);
  // Initialised from key, which therefore has to be declared above it.
  std::string service = session::DeviceIdentity::service(key);
  std::vector<std::shared_ptr<SignalChannel>> accepted;
  std::vector<LocalListener::State> states;
  std::vector<std::string> errors;

  std::shared_ptr<LocalListener> make(AdmissionBudget::Limits limits = connectivity::NetworkListenerFactory::budget) {
    connectivity::NetworkListenerFactory factory(net, rt, limits);
    auto made = factory.make(key, HostAdvert{false, true, false, "Studio"},
                             {.onConnection = [this](auto c) { accepted.push_back(c); },
                              .onError = [this](std::string e) { errors.push_back(e); },
                              .onState = [this](LocalListener::State s) { states.push_back(s); }});
    EXPECT_TRUE(made.has_value());
    // Runs what the listener has queued, so the first state and any error are already recorded
    // when make() returns and tests can check them without waiting.
    rt.runPending();
    return made ? *made : nullptr;
  }
  // A phone from `source` that connects and waits for the first bytes.
  std::shared_ptr<SignalChannel> phone(const std::string& source, bool& closed) {
    // Set before the channel starts, because the host sees this address as the peer and counts its
    // waiting channels by it.
    net.setSource(source);
    auto channel = SignalChannel::toService(service, net);
    channel->start(std::nullopt);
    awaitEnd(channel, closed);
    return channel;
  }
  // Reads once and records how that read ended: closed turns true on an error and stays false
  // while the read is waiting. The task holds its own reference to the channel, but writes through
  // a plain reference to the flag, which must still exist when the read ends.
  void awaitEnd(std::shared_ptr<SignalChannel> channel, bool& closed) {
    platform::Task::start([channel, &closed](platform::CancelToken) -> QCoro::Task<void> {
      auto read = co_await channel->receive();
      closed = !read.has_value();
    });
  }
};

TEST(LocalListener, AdvertisesReportsAndStops) {
  Host host;
  auto listener = host.make();
  EXPECT_EQ(host.states, std::vector{LocalListener::State::ready});
  EXPECT_EQ(host.net.published(host.service), (HostAdvert{false, true, false, "Studio"}.txt()));
  listener->advertise(HostAdvert{true, false, true, std::nullopt});
  // Checked with no run of the runtime in between: a new advert has to replace the old one within
  // the call, and so does the withdrawal in stop().
  EXPECT_EQ(host.net.published(host.service), (HostAdvert{true, false, true, std::nullopt}.txt()));
  listener->stop();
  EXPECT_EQ(host.net.published(host.service), std::nullopt);
  EXPECT_TRUE(host.errors.empty());
}

TEST(LocalListener, ARefusedPermissionIsDeniedWithoutAnError) {
  Host host;
  // Has to come before make(), since the listener meets the refusal while it starts.
  host.net.setDenied(true);
  auto listener = host.make();
  EXPECT_EQ(host.states, std::vector{LocalListener::State::denied});
  EXPECT_TRUE(host.errors.empty()) << "only a failed listener calls onError";
  listener->stop();
}

TEST(LocalListener, ATakenPortFailsTheListenerAndTheLogNamesThePort) {
  Host host;
  // Keeps the port occupied until the end of the test, so the listener's own attempt to take it
  // fails.
  auto holder = *host.net.listen(connectivity::NetworkListenerFactory::port);
  // Created before the listener so that it is there to catch the line logged during start-up.
  brimlock::log::Capture logged;
  auto listener = host.make();
  ASSERT_TRUE(listener) << "the host runs on without its listener";
  EXPECT_EQ(host.states, std::vector{LocalListener::State::unavailable});
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_FALSE(host.errors[0].empty());
  const auto lines = logged.lines();
  EXPECT_EQ(
      std::ranges::count_if(lines, [](const auto& l) { return l.message.find("port 49541") != std::string::npos; }), 1)
      << "one log line names the port";
  listener->stop();
}

// With a limit of 2 for one address, phones 0 and 1 fill the places and phone 2 pushes out phone
// 0. Phone 1 then sends its opening and stops counting, so phone 3 fits beside phone 2. Closing
// phone 2's channel makes room for phone 4 beside phone 3. The indexes of accepted and phones
// match because each step waits for its connections before the next phone dials.
TEST(LocalListener, PastTheCapTheOldestWaitingChannelGivesItsPlaceToTheNewOne) {
  Host host;
  auto listener = host.make({16, 2, SignalChannel::cap});
  bool closed[5] = {};
  std::shared_ptr<SignalChannel> phones[5];
  phones[0] = host.phone("192.168.1.20", closed[0]);
  phones[1] = host.phone("192.168.1.20", closed[1]);
  ASSERT_TRUE(host.rt.runUntil([&] { return host.accepted.size() == 2; }));
  EXPECT_EQ(host.accepted[0]->connectedAddress(), "192.168.1.20");
  EXPECT_EQ(phones[0]->connectedAddress(), "127.0.0.1");
  phones[2] = host.phone("192.168.1.20", closed[2]);
  ASSERT_TRUE(host.rt.runUntil([&] { return host.accepted.size() == 3 && closed[0]; }))
      << "the third from one address is taken and the oldest silent one closed";
  EXPECT_FALSE(closed[1] || closed[2]);

  // A channel whose opening has been read well formed holds no place: the
  // next one from the address takes the place of no one.
  host.accepted[1]->start(std::nullopt);
  // Turns true only if the opening decodes; a malformed one leaves it false and the wait below
  // fails.
  bool opened = false;
  platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
    opened = (co_await host.accepted[1]->receiveOpening()).has_value();
  });
  platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> {
    (void)co_await phones[1]->send(session::PairingStep(session::PairingStepCases::Paired{}));
  });
  ASSERT_TRUE(host.rt.runUntil([&] { return opened; }));
  phones[3] = host.phone("192.168.1.20", closed[3]);
  ASSERT_TRUE(host.rt.runUntil([&] { return host.accepted.size() == 4; }));
  // The close of a displaced phone may arrive after the new connection is accepted, so pending
  // work is run before checking that nobody was closed. Had phone 1 still held a place, it would
  // be the oldest and closed[1] would be true.
  host.rt.runPending();
  EXPECT_FALSE(closed[1] || closed[2] || closed[3]);

  // A closed channel frees its place as well.
  host.accepted[2]->close();
  ASSERT_TRUE(host.rt.runUntil([&] { return closed[2]; }));
  phones[4] = host.phone("192.168.1.20", closed[4]);
  ASSERT_TRUE(host.rt.runUntil([&] { return host.accepted.size() == 5; }));
  host.rt.runPending();
  // Phones 0 and 2 are left out because both were closed by earlier steps.
  EXPECT_FALSE(closed[1] || closed[3] || closed[4]);
  for (auto& channel : host.accepted) channel->close();
  for (auto& phone : phones) phone->close();
  // Waits for each awaitEnd() read to finish, as those tasks write into the closed array, which is
  // gone once the test returns.
  EXPECT_TRUE(host.rt.runUntil([&] { return closed[0] && closed[1] && closed[2] && closed[3] && closed[4]; }));
  listener->stop();
}

}  // namespace
