#pragma once
// The virtual Mac's CloudKit: one account's containers, each with a private
// database kept in memory.
//
// The server's clock is the runtime's continuous clock read as wall time
// (`serverEpoch` plus the time since the runtime's origin) plus `skew`, so a
// test in virtual time sets how far the server is from the device. Each call
// takes `latency` of runtime time (the server's stamps fall in its middle),
// then answers as the script says:
// - `callFaults[call]`: the next error for that call ("accountStatus",
//   "userRecordID", "fetch", "fetchBatch", "save", "modify", "delete",
//   "saveSubscription"), taken before anything is done;
// - `recordFaults[name]`: the next error for that record, wherever it is
//   fetched, saved or deleted (in a batch it fails that record only);
//   "fetch:", "save:" or "delete:" before the name limits it to that use.
// Every call is recorded in `calls`; `nextLatencies` gives the next calls
// latencies of their own. A save that matches a query
// subscription runs `silentPush` (the application's remote-notification
// delivery) on the main actor.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/CloudKit.hpp"
#include "platform/runtime/Runtime.hpp"

namespace platform::sim {

class SimCloudKit final : public cloudkit::CloudKit {
 public:
  struct Call {
    std::string container{};
    std::string what{};                // the call's name as in callFaults
    std::vector<std::string> names{};  // the records it named
    std::optional<std::vector<std::string>> desiredKeys{};
    std::optional<cloudkit::SavePolicy> policy{};
    Instant at{};  // when the call was made
  };
  struct Account {
    cloudkit::AccountStatus status = cloudkit::AccountStatus::available;
    std::string userRecordID = "_0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  };
  struct Store {
    std::map<std::string, cloudkit::Record> records;
    std::vector<cloudkit::QuerySubscription> subscriptions;
  };

  explicit SimCloudKit(Runtime& runtime = Runtime::current());

  std::shared_ptr<cloudkit::Container> container(const std::string& identifier) override;

  // The server's time now.
  cloudkit::Date serverNow() const;
  // The store of a container (made on first use).
  Store& store(const std::string& identifier);

  Runtime& runtime;
  cloudkit::Date serverEpoch = cloudkit::Date(std::chrono::seconds(1'800'000'000));
  Duration skew{0};
  Duration latency = std::chrono::milliseconds(40);
  // The latencies of the next calls, before `latency` applies again.
  std::deque<Duration> nextLatencies;
  Account account;
  std::map<std::string, std::deque<cloudkit::Error>> callFaults;
  std::map<std::string, std::deque<cloudkit::Error>> recordFaults;
  std::vector<Call> calls;
  std::function<void()> silentPush;
  std::size_t pushes = 0;

  // For the containers: the next fault of a call or record, if any.
  std::optional<cloudkit::Error> callFault(const std::string& call);
  std::optional<cloudkit::Error> recordFault(const std::string& name);
  std::string nextTag() { return "t" + std::to_string(++tags_); }
  // Records a call and gives its latency.
  Duration begin(Call call);

 private:
  std::map<std::string, Store> stores_;
  std::uint64_t tags_ = 0;
};

}  // namespace platform::sim
