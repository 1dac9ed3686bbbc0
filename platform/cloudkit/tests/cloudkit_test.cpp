// The virtual Mac's CloudKit: change tags and the three save policies, server
// dates on the skewed clock, desired keys, per-record and per-call faults,
// and the slot subscription's silent push.
#include <gtest/gtest.h>

#include "platform/cloudkit/SimCloudKit.hpp"
#include "platform/runtime/VirtualRuntime.hpp"

namespace platform::cloudkit {
namespace {

using namespace std::chrono_literals;

// Runs a task to its end by stepping the virtual clock. It gives up after 1000 steps of 10 ms,
// which is 10 s of virtual time, and value() then throws because out is still empty.
template <class T>
T run(VirtualRuntime& rt, QCoro::Task<T> task) {
  std::optional<T> out;
  // Shared ownership keeps the task alive inside the lambda and lets the lambda be copied.
  auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
  Task::start([&out, shared](CancelToken) -> QCoro::Task<void> { out.emplace(co_await std::move(*shared)); }, rt);
  for (int i = 0; i < 1000 && !out; ++i) rt.advance(10ms);
  return std::move(out).value();
}

Record note(std::string name, std::string text) {
  Record r{.type = "Note", .name = std::move(name)};
  r.set("text", Value(std::move(text)));
  // The changes made in the policy test leave this field out, so whether it survives tells a merge
  // from a replacement.
  r.set("extra", Value(std::int64_t{7}));
  return r;
}

TEST(SimCloudKit, TagsPoliciesDatesAndKeys) {
  VirtualRuntime rt;
  sim::SimCloudKit kit(rt);
  kit.skew = -90s;
  auto container = kit.container("iCloud.test");
  auto& db = container->privateDatabase();
  auto first = run(rt, db.save(note("a", "one")));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->changeTag && first->creationDate && first->modificationDate);
  // 20 ms of virtual time less the 90 s skew puts the stamp 89.98 s before serverEpoch.
  EXPECT_EQ(*first->creationDate, kit.serverEpoch + std::chrono::duration_cast<Date::duration>(20ms - 90s))
      << "stamped halfway through the call, on the server's clock";

  // Each row changes only "text". A save with the current tag and allKeys both replace the whole
  // record, so "extra" goes; changedKeys merges, so it stays. The refused save leaves the record
  // as it was, which keeps "extra" as well.
  const struct {
    const char* name;
    SavePolicy policy;
    bool withTag;
    bool saved;
    bool extraKept;
  } rows[] = {
      {"default, current tag", SavePolicy::ifServerRecordUnchanged, true, true, false},
      {"default, made afresh", SavePolicy::ifServerRecordUnchanged, false, false, true},
      {"changed keys", SavePolicy::changedKeys, false, true, true},
      {"all keys", SavePolicy::allKeys, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto current = run(rt, db.fetch("a")).value();
    Record change{.type = "Note", .name = "a"};
    change.set("text", Value(std::string("two")));
    if (row.withTag) change.changeTag = current.changeTag;
    // Only a starting value, as a Result needs one; both branches below overwrite it.
    Result<Record> saved = std::unexpected(Error{});
    // The plain save is the path for the default policy; the other two can only be named through
    // modify.
    if (row.policy == SavePolicy::ifServerRecordUnchanged) {
      saved = run(rt, db.save(change));
    } else {
      auto batch = run(rt, db.modify({change}, {}, row.policy, false)).value();
      saved = batch.at(0).second;
    }
    EXPECT_EQ(saved.has_value(), row.saved);
    if (!saved) {
      EXPECT_EQ(saved.error().code, Error::Code::serverRecordChanged);
    }
    auto after = run(rt, db.fetch("a")).value();
    EXPECT_EQ(after.field("extra") != nullptr, row.extraKept);
    EXPECT_EQ(after.creationDate, first->creationDate);
    if (row.saved) {
      EXPECT_NE(after.changeTag, current.changeTag);
    }
    // Put the extra field back for the next row.
    after.set("extra", Value(std::int64_t{7}));
    // The record carries the tag fetched just above, so the default policy accepts it.
    ASSERT_TRUE(run(rt, db.save(after)));
  }
  // A missing name fails its own entry and not the call. The stored record has "text" and "extra",
  // so one field shows that the desired keys were applied.
  auto batch = run(rt, db.fetch({"a", "missing"}, std::vector<std::string>{"text"})).value();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].second->fields.size(), 1u);
  EXPECT_EQ(batch[1].second.error().code, Error::Code::unknownItem);
  EXPECT_EQ(run(rt, db.remove("missing")).error().code, Error::Code::unknownItem);
}

TEST(SimCloudKit, FaultsAndTheSilentPush) {
  VirtualRuntime rt;
  sim::SimCloudKit kit(rt);
  int pushes = 0;
  kit.silentPush = [&] { ++pushes; };
  auto container = kit.container("iCloud.test");
  auto& db = container->privateDatabase();
  ASSERT_TRUE(
      run(rt, db.save(QuerySubscription{.id = "wake", .recordType = "Slot", .options = 3, .contentAvailable = true})));
  // A call fault fails the whole save, whereas a record fault fails only that record within a
  // batch.
  kit.callFaults["save"] = {Error{.code = Error::Code::requestRateLimited, .retryAfter = 4}};
  kit.recordFaults["s2"] = {Error{.code = Error::Code::zoneBusy}};
  auto throttled = run(rt, db.save(Record{.type = "Slot", .name = "s1"}));
  ASSERT_FALSE(throttled);
  EXPECT_EQ(throttled.error().retryAfter, 4);
  auto batch = run(rt, db.modify({Record{.type = "Slot", .name = "s1"}, Record{.type = "Slot", .name = "s2"},
                                  Record{.type = "Other", .name = "o"}},
                                 {}, SavePolicy::allKeys, false))
                   .value();
  EXPECT_TRUE(batch[0].second);
  EXPECT_EQ(batch[1].second.error().code, Error::Code::zoneBusy) << "that record only";
  EXPECT_TRUE(batch[2].second);
  // Lets queued work run before the count is read. Of the batch only s1 counts: s2 failed and o
  // has another type, and the throttled save before it pushed nothing either.
  rt.runPending();
  EXPECT_EQ(pushes, 1) << "one slot created, nothing for the other type";
  // s1 exists by now, so this write is an update and brings the count from 1 to 2.
  ASSERT_TRUE(run(rt, db.modify({Record{.type = "Slot", .name = "s1"}}, {}, SavePolicy::changedKeys, false)));
  rt.runPending();
  EXPECT_EQ(pushes, 2) << "an update";
  // Without an account the status call still succeeds and reports it, while asking for the user's
  // ID fails.
  kit.account.status = AccountStatus::noAccount;
  EXPECT_EQ(run(rt, container->accountStatus()).value(), AccountStatus::noAccount);
  EXPECT_FALSE(run(rt, container->userRecordID()));
}

}  // namespace
}  // namespace platform::cloudkit
