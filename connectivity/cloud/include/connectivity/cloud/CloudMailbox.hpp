#pragma once
// The iCloud mailbox: the host's presence record, the phones' request records
// and the slots, in the user's private CloudKit database, keyed by the host's
// public key. Making one reads the container setting and opens the database;
// it fails with a CloudIssue whose text the panel shows.
//
// The mailbox and its operations come with the iCloud signalling loop; until
// then FakeCloudMailbox stands in.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimlock::connectivity {

struct CloudIssue {
  std::string text;  // user-facing
};

class CloudMailbox {
 public:
  virtual ~CloudMailbox() = default;
};

class CloudMailboxFactory {
 public:
  virtual ~CloudMailboxFactory() = default;
  virtual std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) = 0;
};

// --- stand-ins --------------------------------------------------------------------

class FakeCloudMailbox final : public CloudMailbox {
 public:
  explicit FakeCloudMailbox(std::vector<std::uint8_t> key) : hostKey(key) {}
  std::vector<std::uint8_t> hostKey;
};

class FakeCloudMailboxFactory final : public CloudMailboxFactory {
 public:
  std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) override {
    if (issue) return std::unexpected(*issue);
    auto mailbox = std::make_shared<FakeCloudMailbox>(hostKey);
    made.push_back(mailbox);
    return mailbox;
  }
  std::optional<CloudIssue> issue;
  std::vector<std::shared_ptr<FakeCloudMailbox>> made;
};

}  // namespace brimlock::connectivity
