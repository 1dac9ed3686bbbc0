#pragma once
// The CloudKit role: containers by identifier, each with its iCloud account
// status, the current user's record ID and a private database.
//
// Records live in the database's default zone and are named by their record
// name alone. The server gives every saved record its creation and
// modification dates (on the server's own clock) and a change tag, a new one
// at every save. A save with the default policy refuses a record whose tag is
// not the server's current one (a record made afresh, without a tag, is
// refused when one of that name exists) with serverRecordChanged; the
// changed-keys policy merges the record's fields into the server's copy and
// the all-keys policy replaces it, both without looking at the tag.
//
// A query subscription on a record type makes every later save of a record
// of that type (on creation, update or both, as its options say) send a
// silent push to the devices of the account.
//
// Every call is awaited on the main actor and completes once, with its value
// or an Error. The CloudKit errors the host reads by code: 3
// networkUnavailable, 4 networkFailure, 6 serviceUnavailable, 7
// requestRateLimited, 11 unknownItem, 14 serverRecordChanged, 23 zoneBusy;
// some carry the seconds to wait before retrying.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

namespace platform::cloudkit {

using Date = std::chrono::system_clock::time_point;
using Bytes = std::vector<std::uint8_t>;

struct Error {
  enum class Code : std::int64_t {
    internalError = 1,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    unknownItem = 11,
    serverRecordChanged = 14,
    zoneBusy = 23,
  };
  static constexpr std::string_view domain = "CKErrorDomain";

  Code code = Code::internalError;
  std::optional<double> retryAfter{};  // seconds
  std::string description{};

  std::int64_t number() const { return static_cast<std::int64_t>(code); }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A field's value: String, Int(64), Date/Time or Bytes.
using Value = std::variant<std::string, std::int64_t, Date, Bytes>;

struct Record {
  std::string type;
  std::string name;  // the record ID, in the default zone
  std::map<std::string, Value> fields{};
  // Set by the server.
  std::optional<Date> creationDate{};
  std::optional<Date> modificationDate{};
  std::optional<std::string> changeTag{};

  const Value* field(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  }
  template <class T>
  const T* get(const std::string& key) const {
    const auto* value = field(key);
    return value ? std::get_if<T>(value) : nullptr;
  }
  // None removes the field.
  void set(const std::string& key, std::optional<Value> value) {
    if (value)
      fields[key] = std::move(*value);
    else
      fields.erase(key);
  }
};

enum class AccountStatus {
  couldNotDetermine = 0,
  available = 1,
  restricted = 2,
  noAccount = 3,
  temporarilyUnavailable = 4
};

enum class SavePolicy { ifServerRecordUnchanged, changedKeys, allKeys };

struct QuerySubscription {
  // Fire on: 1 creation, 2 update, 4 deletion; 8 once only.
  static constexpr unsigned onCreation = 1, onUpdate = 2, onDeletion = 4, firesOnce = 8;
  std::string id;
  std::string recordType;
  bool matchesEverything = true;  // the constant-true predicate
  unsigned options = 0;
  bool contentAvailable = false;  // a silent push
  friend bool operator==(const QuerySubscription&, const QuerySubscription&) = default;
};

// Per record of a batch, in the order asked.
using PerRecord = std::vector<std::pair<std::string, Result<Record>>>;

class Database {
 public:
  virtual ~Database() = default;
  virtual QCoro::Task<Result<Record>> fetch(std::string name) = 0;
  // One result per name; `desiredKeys` (when given) limits the fields returned.
  virtual QCoro::Task<Result<PerRecord>> fetch(std::vector<std::string> names,
                                               std::optional<std::vector<std::string>> desiredKeys) = 0;
  // The default save; gives the record as the server now holds it.
  virtual QCoro::Task<Result<Record>> save(Record record) = 0;
  // Saves and deletes in one operation. Not atomic: one result per record
  // saved (the saved record) and then per record deleted (an empty record
  // of that name).
  virtual QCoro::Task<Result<PerRecord>> modify(std::vector<Record> saving, std::vector<std::string> deleting,
                                                SavePolicy policy, bool atomically) = 0;
  virtual QCoro::Task<Result<void>> remove(std::string name) = 0;
  virtual QCoro::Task<Result<void>> save(QuerySubscription subscription) = 0;
};

class Container {
 public:
  virtual ~Container() = default;
  virtual const std::string& identifier() const = 0;
  virtual QCoro::Task<Result<AccountStatus>> accountStatus() = 0;
  virtual QCoro::Task<Result<std::string>> userRecordID() = 0;
  virtual Database& privateDatabase() = 0;
};

class CloudKit {
 public:
  virtual ~CloudKit() = default;
  virtual std::shared_ptr<Container> container(const std::string& identifier) = 0;
};

}  // namespace platform::cloudkit
