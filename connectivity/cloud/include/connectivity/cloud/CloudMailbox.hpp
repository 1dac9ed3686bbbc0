#pragma once
// The iCloud mailbox: the host's presence record, the phones' request records
// and the slots, in the user's private CloudKit database, keyed by the host's
// public key. Making one reads the container setting and opens the database;
// it fails with a CloudIssue whose text the panel shows.
//
// The mailbox and its operations come with the iCloud signalling loop; until
// then sim::SimCloudMailbox stands in.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/Envelope.hpp"

namespace brimlock::connectivity {

struct CloudIssue {
  std::string text;  // user-facing
};

class CloudMailbox {
 public:
  using Responded = std::function<void(std::expected<void, CloudIssue>)>;
  virtual ~CloudMailbox() = default;
  // Writes the answer onto the phone's request record, or with none marks the
  // request declined; `done` runs once, on any thread.
  virtual void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) = 0;
};

class CloudMailboxFactory {
 public:
  virtual ~CloudMailboxFactory() = default;
  virtual std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) = 0;
};

}  // namespace brimlock::connectivity
