#pragma once
// The iCloud mailbox's stand-in: it opens no database, keeps the key it was
// made for and records the answers it was given.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/cloud/CloudMailbox.hpp"

namespace brimlock::connectivity::sim {

class SimCloudMailbox final : public CloudMailbox {
 public:
  explicit SimCloudMailbox(std::vector<std::uint8_t> key) : hostKey(key) {}
  void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) override {
    if (respondIssue) return done(std::unexpected(*respondIssue));
    responses.push_back({requestID, std::move(answer)});
    done({});
  }
  std::vector<std::uint8_t> hostKey;
  // Every answer written (none: declined), by request record.
  struct Response {
    std::string requestID;
    std::optional<session::Envelope> answer;
  };
  std::vector<Response> responses;
  std::optional<CloudIssue> respondIssue;  // set: responding fails with it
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
