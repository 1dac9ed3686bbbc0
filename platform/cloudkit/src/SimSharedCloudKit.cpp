/*
 * Carries the simulated CloudKit across a Unix socket, so that another process can use the same
 * records. On the client's side each Database or Container method becomes a JSON request with an
 * op name, which Call sends on a thread of its own; resultOf turns the answer back into a Result.
 * On the server's side an accept loop reads one request per connection, and serve runs it against
 * the SimCloudKit on the main actor. The pairs of converters at the top are shared by both ends,
 * so a key or op changed on one side has to change on the other.
 */
#include "platform/cloudkit/SimSharedCloudKit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/runtime/UnixSocketServer.hpp"

namespace platform::sim {

using namespace cloudkit;
using Json = nlohmann::json;

namespace {

// How long one end waits for the other's line.
constexpr int lineWithinMs = 30000;

// --- the wire form

std::int64_t nanos(Date date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}
Date dateOf(const Json& json) {
  // The cast truncates towards zero if Date's own unit is coarser than a nanosecond.
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(json.get<std::int64_t>())));
}

// Writes a value as an object with a single key that names its type, so 7 goes out as {"int": 7}.
// Without the key a date, which is also a plain integer on the wire, could not be told from an
// int.
Json valueJson(const Value& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return {{"string", v}};
        if constexpr (std::is_same_v<V, std::int64_t>) return {{"int", v}};
        if constexpr (std::is_same_v<V, Date>) return {{"date", nanos(v)}};
        if constexpr (std::is_same_v<V, Bytes>) return {{"bytes", v}};
      },
      value);
}
// Tests contains before operator[], because reading a missing key of a const Json is undefined. An
// object with none of the four keys ends at at("bytes"), which throws a Json exception for the
// caller to turn into an error.
Value valueOf(const Json& json) {
  if (json.contains("string")) return json["string"].get<std::string>();
  if (json.contains("int")) return json["int"].get<std::int64_t>();
  if (json.contains("date")) return dateOf(json["date"]);
  return json.at("bytes").get<Bytes>();
}

// Absent dates and an absent tag are left out rather than written as null, and recordOf leaves
// those members unset in turn. That keeps a record without a tag distinct from one with a tag,
// which the default save policy depends on.
Json recordJson(const Record& record) {
  Json fields = Json::object();
  for (const auto& [key, value] : record.fields) fields[key] = valueJson(value);
  Json out{{"type", record.type}, {"name", record.name}, {"fields", fields}};
  if (record.creationDate) out["created"] = nanos(*record.creationDate);
  if (record.modificationDate) out["modified"] = nanos(*record.modificationDate);
  if (record.changeTag) out["tag"] = *record.changeTag;
  return out;
}
// The type, name and fields are required and throw when missing; the dates and the tag are
// optional.
Record recordOf(const Json& json) {
  Record record{.type = json.at("type").get<std::string>(), .name = json.at("name").get<std::string>()};
  for (const auto& [key, value] : json.at("fields").items()) record.fields[key] = valueOf(value);
  if (json.contains("created")) record.creationDate = dateOf(json["created"]);
  if (json.contains("modified")) record.modificationDate = dateOf(json["modified"]);
  if (json.contains("tag")) record.changeTag = json["tag"].get<std::string>();
  return record;
}

Json errorJson(const Error& error) {
  Json out{{"code", error.number()}, {"description", error.description}};
  if (error.retryAfter) out["retryAfter"] = *error.retryAfter;
  return out;
}
// Casts the number straight back to a Code, so both ends need the same numbering. A missing
// retryAfter stays unset instead of becoming a wait of 0.
Error errorOf(const Json& json) {
  Error error{.code = static_cast<Error::Code>(json.at("code").get<std::int64_t>()),
              .description = json.value("description", "")};
  if (json.contains("retryAfter")) error.retryAfter = json["retryAfter"].get<double>();
  return error;
}

// An array of entries rather than an object keyed by name: it keeps the order of the results,
// which callers index by position, and would keep a name that occurs twice.
Json perRecordJson(const PerRecord& results) {
  Json out = Json::array();
  for (const auto& [name, result] : results)
    out.push_back(result ? Json{{"name", name}, {"record", recordJson(*result)}}
                         : Json{{"name", name}, {"error", errorJson(result.error())}});
  return out;
}
PerRecord perRecordOf(const Json& json) {
  PerRecord out;
  for (const auto& entry : json) {
    const auto name = entry.at("name").get<std::string>();
    // Each entry holds either an error or a record. One with neither throws at at("record") and
    // fails the whole batch.
    if (entry.contains("error"))
      out.emplace_back(name, std::unexpected(errorOf(entry["error"])));
    else
      out.emplace_back(name, recordOf(entry.at("record")));
  }
  return out;
}

Json subscriptionJson(const QuerySubscription& s) {
  return {{"id", s.id},
          {"recordType", s.recordType},
          {"matchesEverything", s.matchesEverything},
          {"options", s.options},
          {"contentAvailable", s.contentAvailable}};
}
// All five members are required, unlike the optional ones of a record.
QuerySubscription subscriptionOf(const Json& json) {
  return {.id = json.at("id").get<std::string>(),
          .recordType = json.at("recordType").get<std::string>(),
          .matchesEverything = json.at("matchesEverything").get<bool>(),
          .options = json.at("options").get<unsigned>(),
          .contentAvailable = json.at("contentAvailable").get<bool>()};
}

// Any text it does not know, including the empty text serve passes when the request names no
// policy, gives the policy that refuses to overwrite a changed record.
SavePolicy policyOf(const std::string& text) {
  if (text == "changedKeys") return SavePolicy::changedKeys;
  if (text == "allKeys") return SavePolicy::allKeys;
  return SavePolicy::ifServerRecordUnchanged;
}
// Has to stay the inverse of policyOf: a new policy without a text in both would arrive as
// ifServerRecordUnchanged.
std::string policyText(SavePolicy policy) {
  switch (policy) {
    case SavePolicy::changedKeys: return "changedKeys";
    case SavePolicy::allKeys: return "allKeys";
    case SavePolicy::ifServerRecordUnchanged: break;
  }
  return "ifServerRecordUnchanged";
}

// --- lines on a socket

// One line a connection each way: nothing follows it.
std::optional<std::string> readLine(int fd, int timeoutMs) {
  std::string buffer;
  return platform::readLine(fd, buffer, timeoutMs);
}

// One call: connect, send the request, read the answer; networkUnavailable
// when the server cannot be reached or answers nothing usable.
Json roundTrip(const std::filesystem::path& path, const Json& request) {
  // Failures to reach the server take the same shape as an error the server sends, so resultOf
  // needs no separate path for them.
  const auto unreachable = [](std::string why) {
    return Json{{"error", errorJson(Error{.code = Error::Code::networkUnavailable, .description = std::move(why)})}};
  };
  const auto connected = platform::connectUnix(path);
  if (!connected) {
    // A Unix socket address holds its path in a small fixed array, so a long path fails before any
    // connection is tried.
    if (connected.error() == ENAMETOOLONG) return unreachable("the server's path is too long");
    return unreachable(std::string("cannot reach the server: ") + std::strerror(connected.error()));
  }
  const int fd = *connected;
  // Stays empty when either the sending or the reading fails; the descriptor is closed in both
  // cases.
  std::optional<std::string> line;
  if (sendLine(fd, request.dump())) line = readLine(fd, lineWithinMs);
  ::close(fd);
  // With false as its last argument parse returns a discarded value instead of throwing. That
  // value and the null used for a missing line both fail is_object, so one test covers silence and
  // garbage.
  auto answer = line ? Json::parse(*line, nullptr, false) : Json();
  if (!answer.is_object() || (!answer.contains("value") && !answer.contains("error")))
    return unreachable("the server gave no answer");
  return answer;
}

// Awaits one round trip on a thread of its own and resumes on the main actor.
class Call {
 public:
  Call(std::filesystem::path path, Json request, MainActor& main)
      : path_(std::move(path)), request_(std::move(request)), main_(main) {}
  // Always suspends, so the blocking socket work does not run on the caller's thread.
  bool await_ready() const { return false; }
  // The thread uses this Call, which lives in the frame of the awaiting coroutine, so that frame
  // and the main actor must last until the resumption. The answer is stored before the post, and
  // the post is the thread's last use of the Call, since the resumed coroutine may destroy it at
  // once.
  void await_suspend(std::coroutine_handle<> handle) {
    std::thread([this, handle] {
      answer_ = roundTrip(path_, request_);
      main_.post([handle] { handle.resume(); });
    }).detach();
  }
  Json await_resume() { return std::move(answer_); }

 private:
  std::filesystem::path path_;
  Json request_;
  MainActor& main_;
  Json answer_;
};

// Turns an answer into a Result, looking for an error first. A value of the wrong shape makes read
// throw, and the exception becomes internalError here instead of escaping through the caller's
// coroutine. For void, read returns a Result<void> itself.
template <class T, class F>
Result<T> resultOf(const Json& answer, F read) {
  try {
    if (answer.contains("error")) return std::unexpected(errorOf(answer["error"]));
    return read(answer.at("value"));
  } catch (const Json::exception& e) {
    return std::unexpected(Error{.code = Error::Code::internalError, .description = e.what()});
  }
}

class RemoteDatabase final : public Database {
 public:
  RemoteDatabase(std::filesystem::path server, std::string container, Runtime& runtime)
      : server_(std::move(server)), container_(std::move(container)), runtime_(runtime) {}

  QCoro::Task<Result<Record>> fetch(std::string name) override {
    co_return resultOf<Record>(co_await call("fetch", {{"name", name}}), recordOf);
  }
  QCoro::Task<Result<PerRecord>> fetch(std::vector<std::string> names,
                                       std::optional<std::vector<std::string>> desiredKeys) override {
    Json request{{"names", names}};
    // An absent key means no restriction, while an empty list goes out as [] and arrives as an
    // empty list, so the two stay distinct.
    if (desiredKeys) request["desiredKeys"] = *desiredKeys;
    co_return resultOf<PerRecord>(co_await call("fetchBatch", std::move(request)), perRecordOf);
  }
  QCoro::Task<Result<Record>> save(Record record) override {
    co_return resultOf<Record>(co_await call("save", {{"record", recordJson(record)}}), recordOf);
  }
  QCoro::Task<Result<PerRecord>> modify(std::vector<Record> saving, std::vector<std::string> deleting,
                                        SavePolicy policy, bool atomically) override {
    Json records = Json::array();
    for (const auto& record : saving) records.push_back(recordJson(record));
    co_return resultOf<PerRecord>(
        co_await call(
            "modify",
            {{"saving", records}, {"deleting", deleting}, {"policy", policyText(policy)}, {"atomically", atomically}}),
        perRecordOf);
  }
  QCoro::Task<Result<void>> remove(std::string name) override {
    // The value of a successful answer is null here; only its presence counts, so the reader
    // ignores it.
    co_return resultOf<void>(co_await call("delete", {{"name", name}}), [](const Json&) { return Result<void>{}; });
  }
  QCoro::Task<Result<void>> save(QuerySubscription subscription) override {
    co_return resultOf<void>(co_await call("saveSubscription", {{"subscription", subscriptionJson(subscription)}}),
                             [](const Json&) { return Result<void>{}; });
  }

  // Completes the arguments into a request and returns the awaiter; nothing is sent until it is
  // awaited. Fetching "a" from "iCloud.test" sends
  // {"container":"iCloud.test","name":"a","op":"fetch"}.
  Call call(std::string op, Json arguments) {
    arguments["op"] = std::move(op);
    arguments["container"] = container_;
    return Call(server_, std::move(arguments), runtime_.main());
  }

 private:
  std::filesystem::path server_;
  std::string container_;
  Runtime& runtime_;
};

class RemoteContainer final : public Container {
 public:
  RemoteContainer(std::filesystem::path server, std::string identifier, Runtime& runtime)
      : identifier_(std::move(identifier)), database_(std::move(server), identifier_, runtime) {}
  const std::string& identifier() const override { return identifier_; }
  QCoro::Task<Result<AccountStatus>> accountStatus() override {
    co_return resultOf<AccountStatus>(co_await database_.call("accountStatus", Json::object()),
                                      [](const Json& v) { return static_cast<AccountStatus>(v.get<int>()); });
  }
  QCoro::Task<Result<std::string>> userRecordID() override {
    co_return resultOf<std::string>(co_await database_.call("userRecordID", Json::object()),
                                    [](const Json& v) { return v.get<std::string>(); });
  }
  Database& privateDatabase() override { return database_; }

 private:
  // Must stay declared before database_, whose initializer copies it; the constructor's own
  // parameter has been moved from by then.
  std::string identifier_;
  RemoteDatabase database_;
};

// --- the server's side of one call

template <class T, class F>
Json answerOf(const Result<T>& result, F write) {
  if (!result) return Json{{"error", errorJson(result.error())}};
  // A void success still needs the "value" key, because roundTrip takes an answer with neither key
  // for no answer at all.
  if constexpr (std::is_void_v<T>)
    return Json{{"value", nullptr}};
  else
    return Json{{"value", write(*result)}};
}

// Runs one request on the main actor. Missing or mistyped arguments throw Json exceptions, which
// Serving::take catches and answers. The request is taken by value so that the coroutine owns it
// across its suspensions.
QCoro::Task<Json> serve(SimCloudKit& kit, Json request) {
  const auto op = request.value("op", "");
  // Held in a local because db is a reference obtained from it and is used across the co_awaits
  // below.
  auto container = kit.container(request.value("container", ""));
  auto& db = container->privateDatabase();
  // Fills the write parameter for the void operations, where answerOf does not call it.
  const auto none = [](const auto&) { return Json(); };
  if (op == "accountStatus")
    co_return answerOf(co_await container->accountStatus(), [](AccountStatus s) { return static_cast<int>(s); });
  if (op == "userRecordID") co_return answerOf(co_await container->userRecordID(), [](const auto& v) { return v; });
  if (op == "fetch") co_return answerOf(co_await db.fetch(request.at("name").get<std::string>()), recordJson);
  if (op == "fetchBatch") {
    std::optional<std::vector<std::string>> keys;
    if (request.contains("desiredKeys")) keys = request["desiredKeys"].get<std::vector<std::string>>();
    co_return answerOf(co_await db.fetch(request.at("names").get<std::vector<std::string>>(), std::move(keys)),
                       perRecordJson);
  }
  if (op == "save") co_return answerOf(co_await db.save(recordOf(request.at("record"))), recordJson);
  if (op == "modify") {
    std::vector<Record> saving;
    for (const auto& r : request.at("saving")) saving.push_back(recordOf(r));
    co_return answerOf(co_await db.modify(std::move(saving), request.at("deleting").get<std::vector<std::string>>(),
                                          policyOf(request.value("policy", "")), request.value("atomically", false)),
                       perRecordJson);
  }
  if (op == "delete") co_return answerOf(co_await db.remove(request.at("name").get<std::string>()), none);
  if (op == "saveSubscription") co_return answerOf(co_await db.save(subscriptionOf(request.at("subscription"))), none);
  // An unknown op is answered too, so the client gets an error at once instead of waiting out its
  // time limit.
  co_return Json{{"error", errorJson(Error{.code = Error::Code::internalError, .description = "unknown call " + op})}};
}

}  // namespace

// --- the server

struct SimCloudKitServer::Serving {
  SimCloudKit& kit;
  UnixSocketServer socket;

  explicit Serving(SimCloudKit& k) : kit(k) {}

  // Reads the call's line here, then runs it on the kit's main actor, which
  // answers and closes the connection.
  void take(int fd) {
    // This runs on the accept loop's thread, one connection at a time; the kit itself is not
    // touched until the post below.
    auto line = readLine(fd, lineWithinMs);
    auto request = line ? Json::parse(*line, nullptr, false) : Json();
    if (!request.is_object()) {
      ::close(fd);
      return;
    }
    // From here the posted work owns fd and closes it after answering. It captures the kit itself
    // rather than this Serving.
    kit.runtime.main().post([&kit = kit, fd, request = std::move(request)]() mutable {
      Task::start(
          [&kit, fd, request = std::move(request)](CancelToken) -> QCoro::Task<void> {
            Json answer;
            try {
              answer = co_await serve(kit, request);
            } catch (const Json::exception& e) {
              answer = Json{{"error", errorJson(Error{.code = Error::Code::internalError, .description = e.what()})}};
            }
            sendLine(fd, answer.dump());
            ::close(fd);
          },
          kit.runtime);
    });
  }

  void run() {
    for (;;) {
      // The stop descriptor is watched beside the listening one so that stopping can wake a poll
      // that has no timeout. It is also checked first, so a connection waiting at that moment is
      // not accepted.
      pollfd watched[2] = {{socket.stopped(), POLLIN, 0}, {socket.listening(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[0].revents) return;
      if (watched[1].revents & POLLIN) {
        // Close-on-exec keeps the connection from leaking into child processes. A failed accept
        // simply returns to the poll.
        const int fd = ::accept4(socket.listening(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) take(fd);
      }
    }
  }
};

SimCloudKitServer::SimCloudKitServer(SimCloudKit& kit, std::filesystem::path path)
    : path_(std::move(path)), serving_(std::make_shared<Serving>(kit)) {
  // The loop starts only if the bind succeeded, which bound() reports. It holds a plain pointer to
  // Serving, so it must have ended before serving_ is released; the destructor therefore stops the
  // socket first.
  if (serving_->socket.bind(path_)) serving_->socket.start([serving = serving_.get()] { serving->run(); });
}

SimCloudKitServer::~SimCloudKitServer() {
  serving_->socket.stop();
}

bool SimCloudKitServer::bound() const {
  return serving_->socket.bound();
}

// --- the client

SimRemoteCloudKit::SimRemoteCloudKit(std::filesystem::path server, Runtime& runtime)
    : server_(std::move(server)), runtime_(runtime) {}

// Makes a new container on each call without contacting the server. Containers with the same
// identifier reach the same records, and the caller must keep the pointer while using its
// privateDatabase().
std::shared_ptr<Container> SimRemoteCloudKit::container(const std::string& identifier) {
  return std::make_shared<RemoteContainer>(server_, identifier, runtime_);
}

}  // namespace platform::sim
