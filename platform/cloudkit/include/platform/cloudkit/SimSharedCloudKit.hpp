#pragma once
// The virtual Mac's CloudKit shared with another process: a server that
// serves one SimCloudKit on a Unix socket bound to a path (a path crosses
// network namespaces), and a CloudKit role that forwards each call to it, so
// both processes see one account, one database and the server's clock.
//
// Over the socket every call is its own connection: one JSON object on one
// line, {"op", "container", ...the call's arguments}, answered by one line,
// {"value": ...} or {"error": {"code", "retryAfter", "description"}}. Dates
// travel as whole nanoseconds since 1970, bytes as arrays of numbers. The
// server runs each call on the main actor of the SimCloudKit's runtime, with
// its latency and faults, as a call made in its own process would run.
// A server that cannot be reached answers networkUnavailable.

#include <filesystem>
#include <memory>

#include "platform/cloudkit/CloudKit.hpp"
#include "platform/cloudkit/SimCloudKit.hpp"
#include "platform/runtime/Runtime.hpp"

namespace platform::sim {

class SimCloudKitServer {
 public:
  // Binds and serves `path` on a thread of its own until the object goes;
  // check bound(). `kit` must outlive the server and every call it started.
  SimCloudKitServer(SimCloudKit& kit, std::filesystem::path path);
  ~SimCloudKitServer();
  SimCloudKitServer(const SimCloudKitServer&) = delete;
  SimCloudKitServer& operator=(const SimCloudKitServer&) = delete;

  bool bound() const;
  const std::filesystem::path& path() const { return path_; }

  struct Serving;

 private:
  std::filesystem::path path_;
  std::shared_ptr<Serving> serving_;
};

class SimRemoteCloudKit final : public cloudkit::CloudKit {
 public:
  // Calls complete on `runtime`'s main actor.
  explicit SimRemoteCloudKit(std::filesystem::path server, Runtime& runtime = Runtime::current());
  std::shared_ptr<cloudkit::Container> container(const std::string& identifier) override;

 private:
  std::filesystem::path server_;
  Runtime& runtime_;
};

}  // namespace platform::sim
