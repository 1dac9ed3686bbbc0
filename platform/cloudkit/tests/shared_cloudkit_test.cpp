// The virtual Mac's CloudKit served over a Unix socket: what the remote end
// saves and fetches is the server's own record, field for field and date for
// date, and the server's errors (with their retry-after) and refusals reach
// the caller unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/cloudkit/SimSharedCloudKit.hpp"
#include "platform/runtime/VirtualRuntime.hpp"

namespace platform::cloudkit {
namespace {

using namespace std::chrono_literals;

// Virtual time moves while the calls cross the socket for real.
template <class T>
T run(VirtualRuntime& rt, QCoro::Task<T> task) {
  std::optional<T> out;
  auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
  Task::start([&out, shared](CancelToken) -> QCoro::Task<void> { out.emplace(co_await std::move(*shared)); }, rt);
  // Up to 5000 rounds, so at most 25 s of virtual time and at least 5 s of real time before
  // value() throws on an empty out.
  for (int i = 0; i < 5000 && !out; ++i) {
    // Client and server share this runtime, so advancing it runs both the server's posted call and
    // the client's resumption.
    rt.advance(5ms);
    // The socket threads work in real time and need a real pause to make progress.
    std::this_thread::sleep_for(1ms);
  }
  return std::move(out).value();
}

// The order of the members matters: the directory must exist before the server binds inside it,
// the kit needs the runtime, the server needs the kit, and the remote reads the server's path. The
// process ID in the directory's name keeps test processes running side by side apart.
struct Served {
  Served() { kit.skew = 3600s; }
  ~Served() { std::filesystem::remove_all(directory); }
  std::filesystem::path directory = [] {
    auto made = std::filesystem::temp_directory_path() / ("brimlock-cloudkit-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  VirtualRuntime rt;
  sim::SimCloudKit kit{rt};
  sim::SimCloudKitServer server{kit, directory / "cloudkit.sock"};
  sim::SimRemoteCloudKit remote{server.path(), rt};
};

TEST(SimSharedCloudKit, RecordsErrorsAndRefusalsCrossTheSocket) {
  Served s;
  ASSERT_TRUE(s.server.bound());
  auto container = s.remote.container("iCloud.test");
  auto& db = container->privateDatabase();

  EXPECT_EQ(run(s.rt, container->accountStatus()), AccountStatus::available);
  const auto user = run(s.rt, container->userRecordID());
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, s.kit.account.userRecordID) << "the account keeps its ID after a call that read it";

  Record note{.type = "Note", .name = "a"};
  // A message ends at its newline, so the one in this text has to cross escaped.
  note.set("text", Value(std::string("zwölf \"quoted\"\n")));
  // Lies outside the 32-bit range, so a narrower integer anywhere on the way would show.
  note.set("count", Value(std::int64_t{-9'000'000'000}));
  // At about 1.7e18 this is beyond 2^53, so passing through a double would lose the last digits.
  note.set("when", Value(Date(std::chrono::nanoseconds(1'700'000'000'123'456'789))));
  // 0xfe and 0xff cannot occur in UTF-8, so these bytes could not travel as a JSON string.
  note.set("blob", Value(Bytes{0, 1, 0xfe, 0xff, '\n'}));
  auto saved = run(s.rt, db.save(note));
  ASSERT_TRUE(saved) << saved.error().description;
  // Read straight from the kit, past the socket, to compare what the client received with what the
  // server holds.
  const auto& stored = s.kit.store("iCloud.test").records.at("a");
  EXPECT_EQ(saved->fields, note.fields);
  EXPECT_EQ(stored.fields, note.fields);
  EXPECT_EQ(saved->creationDate, stored.creationDate) << "the server's own stamp, to the nanosecond";
  EXPECT_EQ(saved->modificationDate, stored.modificationDate);
  EXPECT_EQ(saved->changeTag, stored.changeTag);
  // The skew is 3600 s and virtual time only adds to it, so the stamp lies at least that far past
  // the epoch; 3599 s leaves a second of slack.
  EXPECT_GT(*stored.creationDate, s.kit.serverEpoch + 3599s) << "stamped on the server's clock";

  auto fetched = run(s.rt, db.fetch(std::string("a")));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->fields, note.fields);
  EXPECT_EQ(fetched->changeTag, stored.changeTag);

  auto batch = run(s.rt, db.fetch(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"count"}));
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  ASSERT_TRUE((*batch)[0].second);
  EXPECT_EQ((*batch)[0].second->fields.size(), 1u) << "only the desired key";
  ASSERT_FALSE((*batch)[1].second);
  EXPECT_EQ((*batch)[1].second.error().code, Error::Code::unknownItem);

  // A fresh record of a taken name is refused; merging by changed keys is not.
  Record again{.type = "Note", .name = "a"};
  // No change tag is set, which is why the plain save below is refused although the name is known.
  again.set("text", Value(std::string("other")));
  auto refused = run(s.rt, db.save(again));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Error::Code::serverRecordChanged);
  // The results list the save first and then the deletion. The merge replaces "text" and keeps
  // "count", which this record does not mention.
  auto merged = run(s.rt, db.modify({again}, {"missing"}, SavePolicy::changedKeys, false));
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 2u);
  ASSERT_TRUE((*merged)[0].second);
  EXPECT_EQ(*(*merged)[0].second->get<std::string>("text"), "other");
  EXPECT_EQ(*(*merged)[0].second->get<std::int64_t>("count"), -9'000'000'000);
  EXPECT_FALSE((*merged)[1].second) << "deleting what is not there";
  // Shows that the policy survived its trip as text; one that was lost would arrive as
  // ifServerRecordUnchanged.
  EXPECT_EQ(s.kit.calls.back().policy, SavePolicy::changedKeys);

  // The fractional wait checks that retryAfter is carried as a double and not rounded.
  const Error throttled{.code = Error::Code::requestRateLimited, .retryAfter = 12.5, .description = "slow down"};
  s.kit.callFaults["fetch"].push_back(throttled);
  auto slowed = run(s.rt, db.fetch(std::string("a")));
  ASSERT_FALSE(slowed);
  EXPECT_EQ(slowed.error(), throttled);

  EXPECT_TRUE(run(s.rt, db.remove(std::string("a"))));
  EXPECT_FALSE(s.kit.store("iCloud.test").records.contains("a"));
  QuerySubscription wake{
      .id = "w", .recordType = "Slot", .options = QuerySubscription::onCreation, .contentAvailable = true};
  EXPECT_TRUE(run(s.rt, db.save(wake)));
  ASSERT_EQ(s.kit.store("iCloud.test").subscriptions.size(), 1u);
  // Compares the whole subscription, so a member dropped on the wire would fail here.
  EXPECT_EQ(s.kit.store("iCloud.test").subscriptions[0], wake);
}

TEST(SimSharedCloudKit, AnUnreachableServerIsANetworkFailure) {
  VirtualRuntime rt;
  // Nothing listens at this path, so the error is made on the client's side by the failed
  // connection.
  sim::SimRemoteCloudKit remote(std::filesystem::temp_directory_path() / "brimlock-no-such-cloudkit.sock", rt);
  // The temporary container lives until the end of the full expression, so the database reference
  // stays valid while run waits.
  auto fetched = run(rt, remote.container("iCloud.test")->privateDatabase().fetch(std::string("a")));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().code, Error::Code::networkUnavailable);
}

}  // namespace
}  // namespace platform::cloudkit
