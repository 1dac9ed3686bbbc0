/*
 * Passes session offers and answers between a phone and a Mac through shared CloudKit records. The
 * requester saves a request, points a slot at it and polls; the host follows changed slots to
 * their requests and writes its reply onto the same record, where the poll finds it. The callback
 * overloads run the coroutines of the same name as tasks that keep the mailbox alive. What the
 * mailbox remembers between calls is set only after the CloudKit calls it depends on have
 * succeeded, so a failed call is tried again in full.
 */
#include "connectivity/cloud/CloudKitMailbox.hpp"

#include <algorithm>

#include "protocol/TextCut.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::connectivity {

using platform::cloudkit::Error;
using platform::cloudkit::Record;
using ErrorCode = platform::cloudkit::Error::Code;
namespace ck = platform::cloudkit;

namespace {

// Wraps a bare cause so that it converts to any Outcome. An error that is already a CloudFailure
// is passed on with std::unexpected instead.
template <class T>
std::unexpected<CloudFailure> failed(T cause) {
  return std::unexpected(CloudFailure(CloudFailure::Cause(std::move(cause))));
}

// A missing record is often an ordinary state here: announce() builds a new one, offers() skips it
// and macs() returns an empty list.
bool isUnknownItem(const Error& error) {
  return error.code == ErrorCode::unknownItem;
}

// The CloudKit errors a requester waits out.
bool isTransient(const Error& error) {
  // Every code not listed ends exchange() at once, unknownItem included, so a request deleted
  // while it is polled is not waited for.
  switch (error.code) {
    case ErrorCode::networkUnavailable:
    case ErrorCode::networkFailure:
    case ErrorCode::serviceUnavailable:
    case ErrorCode::requestRateLimited:
    case ErrorCode::zoneBusy: return true;
    default: return false;
  }
}

Bytes jsonBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The view borrows the bytes, so the record that holds them must outlive it; callers decode
// straight away.
std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Runs a mailbox task and hands its result to `done`.
template <class T, class F>
void complete(platform::Runtime& runtime, F make, std::function<void(T)> done) {
  // The closure owns `make`, and with it the shared_ptr to the mailbox, so the caller may drop its
  // own reference. The cancel token is ignored: these calls run to their end.
  platform::Task::start(
      [make = std::move(make), done = std::move(done)](platform::CancelToken) mutable -> QCoro::Task<void> {
        auto result = co_await make();
        if (done) done(std::move(result));
      },
      runtime);
}

}  // namespace

// Fails before any container is requested when the setting is missing or lacks the prefix. The
// account is not checked here; prepare() does that on first use. Mailboxes need shared ownership,
// as made here, because the callback overloads and deleteLater() call shared_from_this(), which
// throws without it.
std::expected<std::shared_ptr<CloudKitMailbox>, CloudIssue> CloudKitMailbox::make(std::vector<std::uint8_t> hostKey,
                                                                                  Environment environment) {
  auto identifier = cloud::containerIdentifier(environment.bundle.infoText(cloud::containerKey));
  if (!identifier) return std::unexpected(CloudIssue::unavailable);
  auto container = environment.cloudKit.container(*identifier);
  return std::make_shared<CloudKitMailbox>(std::move(hostKey), std::move(container), std::move(environment));
}

// Members initialize in the order the class declares them. host_ comes before hostKey_, so the
// service name is derived before the key is moved away; swapping those declarations would derive
// it from a moved-from vector.
CloudKitMailbox::CloudKitMailbox(std::vector<std::uint8_t> hostKey, std::shared_ptr<ck::Container> container,
                                 Environment environment)
    : container_(std::move(container)),
      host_(session::DeviceIdentity::service(hostKey)),
      hostKey_(std::move(hostKey)),
      environment_(std::move(environment)) {}

// ---- the seam

void CloudKitMailbox::respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) {
  // requestID is captured by copy because the task can outlive the caller's reference. Without a
  // `done` argument the inner call picks the coroutine overload.
  complete<Outcome<void>>(
      environment_.runtime,
      [self = shared_from_this(), requestID, answer = std::move(answer)] { return self->respond(requestID, answer); },
      std::move(done));
}
void CloudKitMailbox::subscribe(Done done) {
  complete<Outcome<void>>(
      environment_.runtime, [self = shared_from_this()] { return self->subscribe(); }, std::move(done));
}
void CloudKitMailbox::announce(std::string name, std::optional<std::string> tail, Done done) {
  complete<Outcome<void>>(
      environment_.runtime,
      [self = shared_from_this(), name = std::move(name), tail = std::move(tail)] {
        return self->announce(name, tail);
      },
      std::move(done));
}
void CloudKitMailbox::offers(std::vector<std::vector<std::uint8_t>> keys, bool newcomers, Offers done) {
  complete<Outcome<std::vector<CloudOffer>>>(
      environment_.runtime,
      [self = shared_from_this(), keys = std::move(keys), newcomers] { return self->offers(keys, newcomers); },
      std::move(done));
}

// ---- host side

QCoro::Task<CloudKitMailbox::Outcome<void>> CloudKitMailbox::prepare() {
  // Only success is remembered, so a failed check or an unavailable account is looked at again on
  // the next call. Overlapping first calls may both run the check and then set the same flag.
  if (prepared_) co_return Outcome<void>{};
  auto status = co_await container_->accountStatus();
  if (!status) co_return failed(status.error());
  if (*status != ck::AccountStatus::available) co_return failed(CloudIssue::account);
  auto user = co_await container_->userRecordID();
  if (!user) co_return failed(user.error());
  prepared_ = true;
  co_return Outcome<void>{};
}

QCoro::Task<CloudKitMailbox::Outcome<void>> CloudKitMailbox::subscribe() {
  if (auto ready = co_await prepare(); !ready) co_return std::unexpected(ready.error());
  // The subscription covers slots of every Mac in the account, so a push may concern another one.
  // offers() sorts that out by reading only this host's slot names. The fixed ID keeps repeated
  // calls on one subscription.
  auto saved = co_await db().save(ck::QuerySubscription{
      .id = std::string(cloud::subscriptionID),
      .recordType = std::string(cloud::slotType),
      .matchesEverything = true,
      .options = ck::QuerySubscription::onCreation | ck::QuerySubscription::onUpdate,
      .contentAvailable = true,
  });
  if (!saved) co_return failed(saved.error());
  co_return Outcome<void>{};
}

QCoro::Task<CloudKitMailbox::Outcome<void>> CloudKitMailbox::announce(std::string name,
                                                                      std::optional<std::string> tail) {
  if (auto ready = co_await prepare(); !ready) co_return std::unexpected(ready.error());
  // Fetching first makes the save an update of the server's current record. A new record is built
  // only when the server reports none; any other error stops before a write.
  auto fetched = co_await db().fetch(host_);
  Record record;
  if (fetched) {
    record = std::move(*fetched);
  } else if (isUnknownItem(fetched.error())) {
    record = Record{.type = std::string(cloud::hostType), .name = host_};
  } else {
    co_return failed(fetched.error());
  }
  record.set("name", ck::Value(name));
  record.set("tail", tail ? std::optional<ck::Value>(*tail) : std::nullopt);
  // This save runs on every announcement, even with nothing changed, because the record's
  // modification date is the sign of life that onlineHost() measures.
  if (auto saved = co_await save(std::move(record)); !saved) co_return std::unexpected(saved.error());

  // The same name listed exactly 21,600 s ago is not yet due; at 21,601 s it is.
  const bool due = !listed_ || listed_->name != name || since(listed_->at) > cloud::directoryRefresh;
  if (!due) co_return Outcome<void>{};
  auto written = co_await updateDirectory(name);
  if (!written) co_return std::unexpected(written.error());
  // A write given up after three conflicts leaves the entry due.
  if (*written) listed_ = Listed{name, environment_.wall()};
  co_return Outcome<void>{};
}

QCoro::Task<CloudKitMailbox::Outcome<bool>> CloudKitMailbox::updateDirectory(std::string name) {
  // All Macs of the account share this one record. Each attempt fetches it again and merges only
  // its own entry, so a conflict picks up what another Mac wrote instead of overwriting it.
  for (int attempt = 0;; ++attempt) {
    auto fetched = co_await db().fetch(cloud::directoryID());
    Record record;
    if (fetched) {
      record = std::move(*fetched);
    } else if (isUnknownItem(fetched.error())) {
      record = Record{.type = std::string(cloud::directoryType), .name = cloud::directoryID()};
    } else {
      co_return failed(fetched.error());
    }
    auto hosts = cloud::readDirectory(record);
    const auto now = environment_.wall();
    // An entry exactly 30 days old is dropped too. This Mac's own entry is set afterwards, so it
    // survives however old it was.
    std::erase_if(hosts, [&](const auto& entry) {
      return now.sinceReferenceDate - entry.second.seen.sinceReferenceDate >= cloud::directoryKeep;
    });
    // Only the stored name is cut. announce() keeps the full one in listed_, so a 70-character
    // name, stored as 64, does not look changed the next time.
    hosts[host_] = CloudMac{.key = hostKey_, .name = protocol::cutGraphemes(name, cloud::nameLimit), .seen = now};
    record.set("hosts", ck::Value(cloud::directoryBytes(hosts)));
    auto saved = co_await save(std::move(record));
    if (saved) co_return true;
    const auto* error = saved.error().as<Error>();
    if (!error || error->code != ErrorCode::serverRecordChanged) co_return std::unexpected(saved.error());
    // Attempts count from 0, so 2 is the third save that met a changed record.
    if (attempt == 2) co_return false;
  }
}

QCoro::Task<CloudKitMailbox::Outcome<Record>> CloudKitMailbox::save(Record record) {
  // The local times just before and just after the save bracket the moment the server stamped the
  // record, which is what the clock estimate is given. syncClock() takes its sample the same way.
  const auto sent = environment_.wall();
  auto saved = co_await db().save(std::move(record));
  if (!saved) co_return failed(saved.error());
  if (saved->modificationDate)
    environment_.serverClock.observe(cloud::toDate(*saved->modificationDate), sent, environment_.wall());
  co_return std::move(*saved);
}

QCoro::Task<CloudKitMailbox::Outcome<std::vector<CloudOffer>>> CloudKitMailbox::offers(
    std::vector<std::vector<std::uint8_t>> keys, bool newcomers) {
  if (auto ready = co_await prepare(); !ready) co_return std::unexpected(ready.error());
  std::vector<std::string> slotIDs;
  for (const auto& key : keys) slotIDs.push_back(cloud::slotName(host_, session::DeviceIdentity::service(key)));
  if (newcomers) slotIDs.push_back(cloud::newcomerSlotName(host_));
  if (slotIDs.empty()) co_return std::vector<CloudOffer>{};

  // Fetching only "requestID" keeps this batch small; the change tag is part of the record itself,
  // not one of its fields.
  auto read = co_await db().fetch(slotIDs, std::vector<std::string>{"requestID"});
  if (!read) co_return failed(read.error());
  std::vector<std::string> requests;
  std::map<std::string, std::string> tags;
  for (const auto& [slot, result] : *read) {
    if (!result) {
      if (isUnknownItem(result.error())) continue;  // no phone has written it yet
      // One slot's real error fails the whole call before any tag is kept, so the next call looks
      // at all changed slots again.
      co_return failed(result.error());
    }
    if (const auto& tag = result->changeTag) {
      // If the slot's recorded tag is "a" and it still reads "a", the phone has not written it
      // since and it is skipped; once it reads "b" it is followed. A slot without a tag is
      // followed each time.
      if (auto known = slotTags_.find(slot); known != slotTags_.end() && known->second == *tag) continue;
      tags[slot] = *tag;
    }
    const auto* requestID = result->get<std::string>("requestID");
    // The tag was noted above, so a slot with an unusable ID is not looked at again until it
    // changes.
    if (!requestID || !protocol::Uuid::parse(*requestID)) continue;
    // The record's name as the phone wrote it, case and all.
    if (std::find(requests.begin(), requests.end(), *requestID) == requests.end()) requests.push_back(*requestID);
  }
  // Tags are collected first and stored later, so that a failed request batch leaves slotTags_ as
  // it was and the same slots are followed on the next call.
  const auto remember = [&] {
    for (auto& [slot, tag] : tags) slotTags_[slot] = tag;
  };
  if (requests.empty()) {
    remember();
    co_return std::vector<CloudOffer>{};
  }

  auto fetched = co_await db().fetch(requests, std::nullopt);
  if (!fetched) co_return failed(fetched.error());
  remember();

  std::vector<CloudOffer> found;
  for (const auto& [id, result] : *fetched) {
    if (!result) {
      if (isUnknownItem(result.error())) continue;
      co_return failed(result.error());
    }
    const auto* recipient = result->get<std::string>("recipient");
    // This test comes before the expiry test so that a request meant for another Mac is not
    // deleted here.
    if (!recipient || *recipient != host_) continue;
    const auto expires = cloud::expiry(*result);
    // Expiry is compared on the server's clock, since it normally derives from the server's
    // creation date. A request created at 1000 expires at 1300 and counts as expired at 1300
    // itself. One with no date at all is removed as well, and a failed removal is ignored.
    if (!expires || *expires <= environment_.serverClock.now()) {
      (void)co_await db().remove(id);
      continue;
    }
    // The mere presence of either field marks the request as handled, whatever its value.
    if (result->field("answer") || result->field("declined")) continue;
    const auto* offer = result->get<Bytes>("offer");
    // The size is tested before decoding, so an oversized offer is not parsed. Exactly 524,288
    // bytes still passes.
    if (!offer || offer->size() > cloud::offerLimit) continue;
    auto envelope = protocol::json::decode<session::Envelope>(textOf(*offer));
    // A malformed offer is skipped so that it does not cost the caller the others in the batch.
    if (!envelope) continue;
    found.push_back(CloudOffer{.id = id, .envelope = std::move(*envelope)});
  }
  co_return found;
}

QCoro::Task<CloudKitMailbox::Outcome<void>> CloudKitMailbox::respond(std::string requestID,
                                                                     std::optional<session::Envelope> answer) {
  // Reading the request again gives the creation date for the expiry test and a current record for
  // save() to update. A request deleted meanwhile fails here with CloudKit's own error.
  auto fetched = co_await db().fetch(requestID);
  if (!fetched) co_return failed(fetched.error());
  const auto expires = cloud::expiry(*fetched);
  if (!expires || *expires <= environment_.serverClock.now()) co_return failed(LinkError::timeout);
  if (answer) {
    auto text = protocol::json::encode(*answer);
    if (!text) co_return failed(text.error());
    fetched->set("answer", ck::Value(jsonBytes(*text)));
  } else {
    // exchange() reads this field as a 64-bit integer equal to 1, so type and value must match on
    // both sides.
    fetched->set("declined", ck::Value(std::int64_t{1}));
  }
  if (auto saved = co_await save(std::move(*fetched)); !saved) co_return std::unexpected(saved.error());
  co_return Outcome<void>{};
}

// ---- requester side

QCoro::Task<CloudKitMailbox::Outcome<std::vector<CloudMac>>> CloudKitMailbox::macs(Environment environment) {
  // Static because the requester has no host key yet. It therefore repeats the container and
  // account checks of make() and prepare(), on every call.
  auto identifier = cloud::containerIdentifier(environment.bundle.infoText(cloud::containerKey));
  if (!identifier) co_return failed(CloudIssue::unavailable);
  auto container = environment.cloudKit.container(*identifier);
  auto status = co_await container->accountStatus();
  if (!status) co_return failed(status.error());
  if (*status != ck::AccountStatus::available) co_return failed(CloudIssue::account);
  auto fetched = co_await container->privateDatabase().fetch(cloud::directoryID());
  if (!fetched) {
    if (isUnknownItem(fetched.error())) co_return std::vector<CloudMac>{};
    co_return failed(fetched.error());
  }
  std::vector<CloudMac> out;
  for (auto& [service, mac] : cloud::readDirectory(*fetched))
    if (mac.key.size() == 32) out.push_back(std::move(mac));
  // Entries arrive in service name order from the map, and the stable sort keeps that order
  // between Macs seen at the same time.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seen > b.seen; });
  co_return out;
}

QCoro::Task<CloudKitMailbox::Outcome<std::optional<std::string>>> CloudKitMailbox::onlineHost() {
  if (auto ready = co_await prepare(); !ready) co_return std::unexpected(ready.error());
  auto fetched = co_await db().fetch(host_);
  if (!fetched) {
    if (isUnknownItem(fetched.error())) co_return failed(CloudIssue::absent);
    co_return failed(fetched.error());
  }
  // Without a server date the record's age can't be judged, so the Mac counts as absent.
  if (!fetched->modificationDate) co_return failed(CloudIssue::absent);
  const auto modified = cloud::toDate(*fetched->modificationDate);
  const auto age = [&] { return environment_.serverClock.now().sinceReferenceDate - modified.sinceReferenceDate; };
  double seconds = age();
  // With no offset known, an implausible age may come from a wrong local clock. An age of 620 s or
  // of -300 s causes one sync and a second look, while 100 s or -60 s is taken as it is.
  if (!environment_.serverClock.offset() && (seconds < -60 || seconds >= cloud::presenceWindow)) {
    co_await syncClock();
    seconds = age();
  }
  // At 179 s the Mac is online, at 180 s absent. A negative age passes as online.
  if (seconds >= cloud::presenceWindow) co_return failed(CloudIssue::absent);
  const auto* tail = fetched->get<std::string>("tail");
  // Success with none means the Mac is online but published no overlay address, which differs from
  // absent.
  co_return tail ? std::optional<std::string>(*tail) : std::nullopt;
}

QCoro::Task<void> CloudKitMailbox::syncClock() {
  Record clock{.type = std::string(cloud::requestType), .name = cloud::clockName(host_)};
  clock.set("expires", ck::Value(cloud::fromDate(environment_.wall())));
  const auto sent = environment_.wall();
  // The allKeys policy overwrites the clock record without comparing change tags, so it needs no
  // fetch first and a repeated sync meets no conflict.
  auto saved = co_await db().modify({std::move(clock)}, {}, ck::SavePolicy::allKeys, false);
  // A failed sync is silent; onlineHost() then decides with the estimate it already has.
  if (!saved) co_return;
  for (const auto& [name, result] : *saved) {
    if (name != cloud::clockName(host_) || !result || !result->modificationDate) continue;
    environment_.serverClock.observe(cloud::toDate(*result->modificationDate), sent, environment_.wall());
  }
}

void CloudKitMailbox::deleteLater(std::string name) {
  // A task of its own, holding the mailbox, lets the deletion finish after exchange() has returned
  // and the caller has let go. It ignores its token, so a cancelled exchange still cleans up.
  platform::Task::start([self = shared_from_this(), name = std::move(name)](
                            platform::CancelToken) -> QCoro::Task<void> { (void)co_await self->db().remove(name); },
                        environment_.runtime);
}

QCoro::Task<CloudKitMailbox::Outcome<session::Envelope>> CloudKitMailbox::exchange(session::Envelope offer,
                                                                                   protocol::Uuid request,
                                                                                   std::vector<std::uint8_t> sender,
                                                                                   bool newcomer,
                                                                                   platform::CancelToken cancel) {
  // `cancel` is consulted only in the pauses of the polling loop; the CloudKit calls before and
  // between them run to their end.
  if (auto ready = co_await prepare(); !ready) co_return std::unexpected(ready.error());
  const std::string name = request.string();
  auto text = protocol::json::encode(offer);
  if (!text) co_return failed(text.error());
  Record record{.type = std::string(cloud::requestType), .name = name};
  record.set("recipient", ck::Value(host_));
  auto expires = environment_.wall();
  expires.sinceReferenceDate += cloud::requestLifetime;
  record.set("expires", ck::Value(cloud::fromDate(expires)));
  record.set("offer", ck::Value(jsonBytes(*text)));
  // The request must be stored before the slot points at it. A host that followed the slot to a
  // missing request would skip it, having recorded the slot's tag, and not return until the slot
  // changed again.
  if (auto saved = co_await save(std::move(record)); !saved) co_return std::unexpected(saved.error());

  // From here on every outcome deletes the request.
  const auto end = [&](CloudFailure failure) {
    deleteLater(name);
    return std::unexpected(std::move(failure));
  };
  // The host computes slot names from the phone keys it is given, so a phone it does not know yet
  // uses the shared newcomers' slot.
  Record slot{.type = std::string(cloud::slotType),
              .name = newcomer ? cloud::newcomerSlotName(host_)
                               : cloud::slotName(host_, session::DeviceIdentity::service(sender))};
  slot.set("requestID", ck::Value(name));
  // The changedKeys policy lets the slot be written without fetching it, replacing the pointer to
  // an earlier request.
  auto pointed = co_await db().modify({slot}, {}, ck::SavePolicy::changedKeys, false);
  if (!pointed) co_return end(pointed.error());
  // The batch can succeed as a whole while the slot's own save failed, so its result is checked
  // separately.
  for (const auto& [named, result] : *pointed)
    if (named == slot.name && !result) co_return end(result.error());

  // The 50 s begin after both writes, so a slow upload does not shorten the wait for an answer.
  auto deadline = environment_.wall();
  deadline.sinceReferenceDate += 50;
  const auto left = [&] { return deadline.sinceReferenceDate - environment_.wall().sinceReferenceDate; };
  // The pause cut to the time left, never below 0.2 s.
  const auto cut = [](double remaining, double pause) { return remaining >= 0.2 ? std::min(remaining, pause) : 0.2; };
  bool poll = true;  // the regular pause before the next fetch
  for (;;) {
    if (poll) {
      if (left() <= 0) co_return end(LinkError::timeout);
      // With 0.5 s left the pause is 0.5 s; with 0.05 s left it is 0.2 s, followed by one more
      // fetch before the timeout. A false result means the sleep was cancelled.
      if (!co_await environment_.runtime.sleep(platform::seconds(cut(left(), 1.0)), cancel))
        co_return end(CloudFailure::Cause(CloudFailure::Cancelled{}));
    }
    poll = true;
    auto fetched = co_await db().fetch(name);
    if (fetched) {
      const auto* declined = fetched->get<std::int64_t>("declined");
      // Tested before the answer, so a record carrying both counts as rejected.
      if (declined && *declined == 1) co_return end(CloudIssue::rejected);
      if (const auto* answer = fetched->get<Bytes>("answer")) {
        auto envelope = protocol::json::decode<session::Envelope>(textOf(*answer));
        // Deleted before the decoding result is examined, so an unreadable answer also ends the
        // exchange and leaves no request behind.
        deleteLater(name);
        if (!envelope) co_return failed(envelope.error());
        co_return std::move(*envelope);
      }
      continue;
    }
    const auto& error = fetched.error();
    if (!isTransient(error)) co_return end(error);
    // No retry-after waits 2 s, 0.3 becomes 1, 5 stays 5 and 60 becomes 10. The time left then
    // caps it: a 10 s pause with 3 s remaining lasts 3 s.
    const double pause = !error.retryAfter ? 2.0 : *error.retryAfter < 1 ? 1.0 : std::min(*error.retryAfter, 10.0);
    if (left() <= 0) co_return end(LinkError::timeout);
    if (!co_await environment_.runtime.sleep(platform::seconds(cut(left(), pause)), cancel))
      co_return end(CloudFailure::Cause(CloudFailure::Cancelled{}));
    // The pause has just been taken, so the next fetch follows directly instead of waiting the
    // regular second as well.
    poll = false;
  }
}

}  // namespace brimlock::connectivity
