#pragma once
// The iCloud mailbox's stand-in: it opens no database and keeps the key it
// was made for.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "connectivity/cloud/CloudMailbox.hpp"

namespace brimlock::connectivity::sim {

class SimCloudMailbox final : public CloudMailbox {
 public:
  explicit SimCloudMailbox(std::vector<std::uint8_t> key) : hostKey(key) {}
  std::vector<std::uint8_t> hostKey;
};

class SimCloudMailboxFactory final : public CloudMailboxFactory {
 public:
  std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) override {
    if (issue) return std::unexpected(*issue);
    auto mailbox = std::make_shared<SimCloudMailbox>(hostKey);
    made.push_back(mailbox);
    return mailbox;
  }
  std::optional<CloudIssue> issue;
  std::vector<std::shared_ptr<SimCloudMailbox>> made;
};

}  // namespace brimlock::connectivity::sim
