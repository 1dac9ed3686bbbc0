#pragma once
// The iCloud mailbox as the host's loop and admission use it: the host's
// presence record, the phones' request records and their slots, in the
// user's private CloudKit database, keyed by the host's public key. Making
// one reads the container setting; it fails with CloudIssue::unavailable.
//
// Every operation completes exactly once, on the main actor, through its
// `done`: with the result, or with the CloudFailure as it came (the loop
// reads its domain, code and retry-after). CloudKitMailbox is the mailbox;
// sim::SimCloudMailbox is the host tests' double.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/cloud/CloudIssue.hpp"
#include "connectivity/cloud/CloudOffer.hpp"
#include "session/Envelope.hpp"

namespace brimlock::connectivity {

class CloudMailbox {
 public:
  using Responded = std::function<void(std::expected<void, CloudFailure>)>;
  using Done = std::function<void(std::expected<void, CloudFailure>)>;
  using Offers = std::function<void(std::expected<std::vector<CloudOffer>, CloudFailure>)>;
  virtual ~CloudMailbox() = default;
  // Writes the answer onto the phone's request record, or with none marks the
  // request declined.
  virtual void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) = 0;
  // Saves the query subscription "brimlock-slot-wake-v1" on the slot records
  // (creations and updates, as a silent push).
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
