/*
 * Answers CloudKit calls from maps held by one SimCloudKit, with scripted delays and errors. A
 * container and its database hold only a reference to the kit and an identifier, so records,
 * subscriptions, faults, the call log and the tag counter all live in the kit. A database call is
 * logged first, sleeps half its latency, takes a call fault if one is queued, touches the store
 * and then sleeps the other half. Saves run through one routine that applies the policy, stamps
 * the record and announces it to subscriptions. The kit must outlive its containers and their
 * pending calls.
 */
#include "platform/cloudkit/SimCloudKit.hpp"

#include <algorithm>

namespace platform::sim {

using namespace cloudkit;

namespace {

// Each call reads kit_ and container_ again after its sleeps, so the container owning this
// database must live until the task finishes.
class SimDatabase final : public Database {
 public:
  SimDatabase(SimCloudKit& kit, std::string container) : kit_(kit), container_(std::move(container)) {}

  QCoro::Task<Result<Record>> fetch(std::string name) override {
    const auto latency = kit_.begin({.container = container_, .what = "fetch", .names = {name}});
    co_await half(latency);
    // Taken after the first sleep, so a faulted call ends after half its latency (20 of 40 ms),
    // and overlapping calls take queued faults in the order they wake, not the order they were
    // made.
    if (auto fault = kit_.callFault("fetch")) co_return std::unexpected(*fault);
    auto found = read(name, std::nullopt);
    co_await half(latency);
    co_return found;
  }

  QCoro::Task<Result<PerRecord>> fetch(std::vector<std::string> names,
                                       std::optional<std::vector<std::string>> desiredKeys) override {
    const auto latency =
        kit_.begin({.container = container_, .what = "fetchBatch", .names = names, .desiredKeys = desiredKeys});
    co_await half(latency);
    if (auto fault = kit_.callFault("fetchBatch")) co_return std::unexpected(*fault);
    PerRecord out;
    // A missing or faulted name becomes an error in its own entry; the batch itself still
    // succeeds. A repeated name is read again and gets a second entry.
    for (const auto& name : names) out.emplace_back(name, read(name, desiredKeys));
    co_await half(latency);
    co_return out;
  }

  QCoro::Task<Result<Record>> save(Record record) override {
    const auto latency = kit_.begin({.container = container_, .what = "save", .names = {record.name}});
    co_await half(latency);
    if (auto fault = kit_.callFault("save")) co_return std::unexpected(*fault);
    auto saved = write(std::move(record), SavePolicy::ifServerRecordUnchanged);
    co_await half(latency);
    co_return saved;
  }

  QCoro::Task<Result<PerRecord>> modify(std::vector<Record> saving, std::vector<std::string> deleting,
                                        SavePolicy policy, bool) override {
    std::vector<std::string> names;
    for (const auto& r : saving) names.push_back(r.name);
    names.insert(names.end(), deleting.begin(), deleting.end());
    const auto latency = kit_.begin({.container = container_, .what = "modify", .names = names, .policy = policy});
    co_await half(latency);
    if (auto fault = kit_.callFault("modify")) co_return std::unexpected(*fault);
    PerRecord out;
    for (auto& r : saving) {
      // Copied first because write takes the record by move, which would leave r.name unusable as
      // the entry's key.
      auto name = r.name;
      out.emplace_back(name, write(std::move(r), policy));
    }
    // Deletions follow the saves, so a name in both lists is saved, then deleted, and has two
    // entries in the result.
    for (const auto& name : deleting) {
      auto removed = erase(name);
      out.emplace_back(name, removed ? Result<Record>(Record{.type = {}, .name = name})
                                     : Result<Record>(std::unexpected(removed.error())));
    }
    co_await half(latency);
    co_return out;
  }

  QCoro::Task<Result<void>> remove(std::string name) override {
    const auto latency = kit_.begin({.container = container_, .what = "delete", .names = {name}});
    co_await half(latency);
    if (auto fault = kit_.callFault("delete")) co_return std::unexpected(*fault);
    auto removed = erase(name);
    co_await half(latency);
    co_return removed;
  }

  QCoro::Task<Result<void>> save(QuerySubscription subscription) override {
    const auto latency = kit_.begin({.container = container_, .what = "saveSubscription", .names = {subscription.id}});
    co_await half(latency);
    if (auto fault = kit_.callFault("saveSubscription")) co_return std::unexpected(*fault);
    auto& subscriptions = store().subscriptions;
    // Saving an id again replaces the earlier subscription, which keeps ids unique within a
    // container.
    std::erase_if(subscriptions, [&](const auto& s) { return s.id == subscription.id; });
    subscriptions.push_back(std::move(subscription));
    co_await half(latency);
    co_return Result<void>{};
  }

 private:
  SimCloudKit::Store& store() { return kit_.store(container_); }
  SleepAwaiter half(Duration latency) { return kit_.runtime.sleep(latency / 2); }

  Result<Record> read(const std::string& name, const std::optional<std::vector<std::string>>& keys) {
    // The fault limited to this use goes first and ends the read, leaving a fault queued under the
    // bare name for a later use.
    if (auto fault = kit_.recordFault("fetch:" + name)) return std::unexpected(*fault);
    if (auto fault = kit_.recordFault(name)) return std::unexpected(*fault);
    auto it = store().records.find(name);
    if (it == store().records.end()) return std::unexpected(Error{.code = Error::Code::unknownItem});
    Record copy = it->second;
    // Filtering works on the copy, so the stored record keeps its fields. No key list returns
    // every field; an empty list returns none.
    if (keys)
      std::erase_if(copy.fields,
                    [&](const auto& f) { return std::find(keys->begin(), keys->end(), f.first) == keys->end(); });
    return copy;
  }

  // Turns an incoming record into the stored one. A name not yet stored is created under any
  // policy, whatever tag it carries; the policy matters only for an existing record.
  Result<Record> write(Record record, SavePolicy policy) {
    if (auto fault = kit_.recordFault("save:" + record.name)) return std::unexpected(*fault);
    if (auto fault = kit_.recordFault(record.name)) return std::unexpected(*fault);
    auto& records = store().records;
    auto it = records.find(record.name);
    const bool created = it == records.end();
    const auto now = kit_.serverNow();
    Record stored;
    if (created) {
      stored = std::move(record);
      stored.creationDate = now;
    } else if (policy == SavePolicy::ifServerRecordUnchanged) {
      // With "t3" stored, a record carrying "t2" or no tag is refused. Two untagged records of one
      // new name in a batch therefore give one creation and one refusal.
      if (record.changeTag != it->second.changeTag)
        return std::unexpected(Error{.code = Error::Code::serverRecordChanged, .description = "record changed"});
      record.creationDate = it->second.creationDate;
      stored = std::move(record);
    } else if (policy == SavePolicy::changedKeys) {
      stored = it->second;
      // Only fields present in the incoming record are written: {a, b} stored and {b, c} sent
      // gives a, the new b and c. A field missing from the incoming record stays, and so does the
      // stored type.
      for (auto& [key, value] : record.fields) stored.fields[key] = std::move(value);
    } else {
      record.creationDate = it->second.creationDate;
      stored = std::move(record);
    }
    stored.modificationDate = now;
    stored.changeTag = kit_.nextTag();
    // Stored as a copy, since the same record, with its new tag and dates, is also returned for
    // the caller's next save.
    records[stored.name] = stored;
    push(stored.type, created);
    return stored;
  }

  Result<void> erase(const std::string& name) {
    if (auto fault = kit_.recordFault("delete:" + name)) return std::unexpected(*fault);
    if (auto fault = kit_.recordFault(name)) return std::unexpected(*fault);
    if (!store().records.erase(name)) return std::unexpected(Error{.code = Error::Code::unknownItem});
    return {};
  }

  void push(const std::string& type, bool created) {
    for (const auto& s : store().subscriptions) {
      if (s.recordType != type || !s.matchesEverything || !s.contentAvailable) continue;
      // Options 1 matches only a creation, 2 only an update, and 3 both.
      if (!(s.options & (created ? QuerySubscription::onCreation : QuerySubscription::onUpdate))) continue;
      ++kit_.pushes;
      // Posted rather than called, so the handler does not run inside the save. The count above
      // rises even when no handler is set.
      kit_.runtime.main().post([&kit = kit_] {
        if (kit.silentPush) kit.silentPush();
      });
      // One save gives at most one push, however many subscriptions match.
      return;
    }
  }

  SimCloudKit& kit_;
  std::string container_;
};

class SimContainer final : public Container {
 public:
  SimContainer(SimCloudKit& kit, std::string identifier)
      : kit_(kit), identifier_(std::move(identifier)), database_(kit, identifier_) {}
  const std::string& identifier() const override { return identifier_; }
  QCoro::Task<Result<AccountStatus>> accountStatus() override {
    // Sleeps the whole latency at once, so the fault and the account status are read at the end
    // and reflect changes made meanwhile.
    co_await kit_.runtime.sleep(kit_.begin({.container = identifier_, .what = "accountStatus"}));
    if (auto fault = kit_.callFault("accountStatus")) co_return std::unexpected(*fault);
    co_return kit_.account.status;
  }
  QCoro::Task<Result<std::string>> userRecordID() override {
    co_await kit_.runtime.sleep(kit_.begin({.container = identifier_, .what = "userRecordID"}));
    if (auto fault = kit_.callFault("userRecordID")) co_return std::unexpected(*fault);
    if (kit_.account.status != AccountStatus::available)
      co_return std::unexpected(Error{.code = Error::Code::notAuthenticated});
    // A copy: the task's promise moves from what it is given.
    co_return std::string(kit_.account.userRecordID);
  }
  Database& privateDatabase() override { return database_; }

 private:
  SimCloudKit& kit_;
  // Must stay declared before database_, whose initializer copies it after the constructor
  // parameter has been moved from.
  std::string identifier_;
  SimDatabase database_;
};

}  // namespace

SimCloudKit::SimCloudKit(Runtime& runtime) : runtime(runtime) {}

std::shared_ptr<Container> SimCloudKit::container(const std::string& identifier) {
  // A new object each time; containers with equal identifiers still share records through the
  // kit's store.
  return std::make_shared<SimContainer>(*this, identifier);
}

Date SimCloudKit::serverNow() const {
  // With 2 s elapsed and a skew of 5 s, the result is serverEpoch plus 7 s.
  return serverEpoch + std::chrono::duration_cast<Date::duration>(runtime.clock().now().sinceOrigin + skew);
}

SimCloudKit::Store& SimCloudKit::store(const std::string& identifier) {
  return stores_[identifier];
}

namespace {
// Removes and returns the oldest fault under a key; an unknown key or a drained queue gives none.
std::optional<Error> take(std::map<std::string, std::deque<Error>>& faults, const std::string& key) {
  auto it = faults.find(key);
  if (it == faults.end() || it->second.empty()) return std::nullopt;
  auto fault = std::move(it->second.front());
  it->second.pop_front();
  return fault;
}
}  // namespace

// Runs before any sleep or fault check, so failing calls are logged too. With one 100 ms entry
// queued, this call gets 100 ms and the next gets the default.
Duration SimCloudKit::begin(Call call) {
  call.at = runtime.now();
  calls.push_back(std::move(call));
  if (nextLatencies.empty()) return latency;
  const auto next = nextLatencies.front();
  nextLatencies.pop_front();
  return next;
}

std::optional<Error> SimCloudKit::callFault(const std::string& call) {
  return take(callFaults, call);
}
std::optional<Error> SimCloudKit::recordFault(const std::string& name) {
  return take(recordFaults, name);
}

}  // namespace platform::sim
