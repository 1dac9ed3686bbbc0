#pragma once
// CloudKitMailbox: the iCloud mailbox on CloudKit, for one Mac's key.
//
// The host's side (the loop's subscribe, announce and offers, admission's
// respond) and the requester's (macs, onlineHost, exchange) work on the
// same records. Its state (the account check passed, the last directory
// write, the slots' change tags) lives on the main actor between its awaits:
// calls may interleave at every CloudKit call and every pause, so two
// overlapping offers() may both return a request before either records its
// slot's tag.
//
// Host side:
// - every call but respond() first checks the account once per mailbox
//   (available, and the user's record ID fetched); CloudIssue::account when
//   it is not available;
// - announce() rewrites the host record, and the directory entry when this
//   mailbox has not listed the Mac yet, the name changed, or more than 6 h
//   passed; a directory save that meets serverRecordChanged three times is
//   given up without an error and without counting as listed, so the next
//   announcement tries again;
// - offers() fetches the slots (only "requestID") in one batch, follows the
//   ones whose change tag moved to their requests in a second batch (the
//   tags are recorded before the requests are read), deletes expired
//   requests and skips answered, refused, oversized (over 512 KiB) or
//   undecodable ones and those for another Mac;
// - respond() writes "answer" or "declined" = 1; LinkError::timeout for an
//   expired request.
// Requester side:
// - exchange() writes the request and points the phone's slot (or the
//   newcomers') at it, then polls the request about once a second for 50 s:
//   "declined" = 1 is CloudIssue::rejected, an "answer" the envelope; a
//   transient CloudKit error (3, 4, 6, 7, 23) waits its retry-after (1 to
//   10 s, 2 s without one); the wait's end is LinkError::timeout. Whatever
//   the outcome, once the request was saved it is deleted in the background.
// - onlineHost(): the Mac's overlay address when its host record was saved
//   less than 180 s before the server's time (syncing the clock first when
//   no sample exists and the age looks wrong), else CloudIssue::absent.
// - macs(): the directory's Macs with 32-byte keys, most recently seen first.
//
// Each save feeds the server clock with the record's server date.

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "connectivity/cloud/CloudMailbox.hpp"
#include "connectivity/cloud/CloudRecords.hpp"
#include "platform/cloudkit/CloudKit.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/system/Bundle.hpp"
#include "protocol/Uuid.hpp"
#include "session/ServerClock.hpp"

namespace brimlock::connectivity {

class CloudKitMailbox final : public CloudMailbox, public std::enable_shared_from_this<CloudKitMailbox> {
 public:
  template <class T>
  using Outcome = std::expected<T, CloudFailure>;

  // What a mailbox reaches outside itself; all of it outlives the mailbox.
  struct Environment {
    platform::cloudkit::CloudKit& cloudKit;
    const platform::system::Bundle& bundle;  // its "BrimlockCloudContainer"
    platform::Runtime& runtime = platform::Runtime::current();
    // The local wall clock.
    std::function<protocol::Date()> wall = &protocol::Date::now;
    session::ServerClock::Estimate& serverClock = session::ServerClock::process();
  };

  static std::expected<std::shared_ptr<CloudKitMailbox>, CloudIssue> make(std::vector<std::uint8_t> hostKey,
                                                                          Environment environment);

  // The seam's calls, each run as a task on the main actor.
  void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) override;
  void subscribe(Done done) override;
  void announce(std::string name, std::optional<std::string> tail, Done done) override;
  void offers(std::vector<std::vector<std::uint8_t>> keys, bool newcomers, Offers done) override;

  // Host side.
  QCoro::Task<Outcome<void>> prepare();
  QCoro::Task<Outcome<void>> subscribe();
  QCoro::Task<Outcome<void>> announce(std::string name, std::optional<std::string> tail);
  QCoro::Task<Outcome<std::vector<CloudOffer>>> offers(std::vector<std::vector<std::uint8_t>> keys, bool newcomers);
  QCoro::Task<Outcome<void>> respond(std::string requestID, std::optional<session::Envelope> answer);

  // Requester side (the mailbox made for the target Mac's key).
  static QCoro::Task<Outcome<std::vector<CloudMac>>> macs(Environment environment);
  QCoro::Task<Outcome<std::optional<std::string>>> onlineHost();
  QCoro::Task<Outcome<session::Envelope>> exchange(session::Envelope offer, protocol::Uuid request,
                                                   std::vector<std::uint8_t> sender, bool newcomer,
                                                   platform::CancelToken cancel = {});

  const std::string& host() const { return host_; }
  // The last directory write: the name and the local time.
  struct Listed {
    std::string name;
    protocol::Date at;
  };
  const std::optional<Listed>& listed() const { return listed_; }

  CloudKitMailbox(std::vector<std::uint8_t> hostKey, std::shared_ptr<platform::cloudkit::Container> container,
                  Environment environment);

 private:
  platform::cloudkit::Database& db() { return container_->privateDatabase(); }
  // Writes the directory entry; false when three saves met a changed record.
  QCoro::Task<Outcome<bool>> updateDirectory(std::string name);
  QCoro::Task<Outcome<platform::cloudkit::Record>> save(platform::cloudkit::Record record);
  QCoro::Task<void> syncClock();
  void deleteLater(std::string name);
  double since(protocol::Date date) { return environment_.wall().sinceReferenceDate - date.sinceReferenceDate; }

  std::shared_ptr<platform::cloudkit::Container> container_;
  std::string host_;
  std::vector<std::uint8_t> hostKey_;
  Environment environment_;
  bool prepared_ = false;
  std::optional<Listed> listed_;
  std::map<std::string, std::string> slotTags_;
};

class CloudKitMailboxFactory final : public CloudMailboxFactory {
 public:
  explicit CloudKitMailboxFactory(CloudKitMailbox::Environment environment) : environment_(std::move(environment)) {}
  std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) override {
    auto made = CloudKitMailbox::make(hostKey, environment_);
    if (!made) return std::unexpected(made.error());
    return *made;
  }

 private:
  CloudKitMailbox::Environment environment_;
};

}  // namespace brimlock::connectivity
