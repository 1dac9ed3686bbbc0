#pragma once
// The iCloud mailbox: the host's presence record, the phones' request records
// and the slots, in the user's private CloudKit database, keyed by the host's
// public key. Making one reads the container setting and opens the database;
// it fails with a CloudIssue whose text the panel shows.
//
// Every operation completes exactly once, on any thread, through its `done`:
// with the result, or with a CloudIssue that carries the error's domain and
// code and, for the CloudKit errors that have one, the retry-after seconds.
// sim::SimCloudMailbox stands in until the CloudKit one arrives.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/cloud/CloudOffer.hpp"
#include "session/Envelope.hpp"

namespace brimlock::connectivity {

struct CloudIssue {
  std::string text;  // user-facing
  std::string domain{};
  std::int64_t code = 0;
  std::optional<double> retryAfter{};  // seconds; only some CloudKit errors carry it
};

class CloudMailbox {
 public:
  using Responded = std::function<void(std::expected<void, CloudIssue>)>;
  using Done = std::function<void(std::expected<void, CloudIssue>)>;
  using Offers = std::function<void(std::expected<std::vector<CloudOffer>, CloudIssue>)>;
  virtual ~CloudMailbox() = default;
  // Writes the answer onto the phone's request record, or with none marks the
  // request declined.
  virtual void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) = 0;
  // Saves the query subscription "brimlock-slot-wake-v1" on the slot records
  // (every change, as a silent push).
  virtual void subscribe(Done done) = 0;
  // Writes the presence record (the Mac's name and its overlay address, when
  // it has one) and keeps the host's directory entry current.
  virtual void announce(std::string name, std::optional<std::string> tail, Done done) = 0;
  // The unexpired offers addressed to this host from the slots of these phone
  // keys, and of the newcomers' slot when `newcomers`, that changed since the
  // last read.
  virtual void offers(std::vector<std::vector<std::uint8_t>> keys, bool newcomers, Offers done) = 0;
};

class CloudMailboxFactory {
 public:
  virtual ~CloudMailboxFactory() = default;
  virtual std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) = 0;
};

}  // namespace brimlock::connectivity
