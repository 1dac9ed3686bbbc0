// The iCloud mailbox on the virtual Mac's CloudKit, in virtual time, with the
// server's clock 40 s ahead of the device's: the container rule, the
// directory's edges, the host side's slot and request edges, a requester's
// exchange against the host side, and the requester's pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "connectivity/cloud/CloudKitMailbox.hpp"
#include "connectivity/testing/RunTask.hpp"
#include "platform/cloudkit/SimCloudKit.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::connectivity {
namespace {

using namespace std::chrono_literals;
using platform::cloudkit::Error;
using platform::cloudkit::Record;
using Code = platform::cloudkit::Error::Code;
namespace ck = platform::cloudkit;

// Answers a single info key. `container` is a plain member, so a test can change or clear the
// setting before it makes a mailbox.
class InfoBundle final : public platform::system::Bundle {
 public:
  std::optional<std::string> container = "iCloud.app.brimlock.host";
  bool hasInfo() const override { return true; }
  std::optional<std::string> infoText(std::string_view key) const override {
    return key == "BrimlockCloudContainer" ? container : std::nullopt;
  }
  std::optional<std::filesystem::path> resourcePath(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

// The default of 32 is the key length that the listing accepts; the listing test passes 31 to get
// a key that is left out.
std::vector<std::uint8_t> key(std::uint8_t fill, std::size_t size = 32) {
  return std::vector<std::uint8_t>(size, fill);
}

// The signature is 64 filler bytes that do not depend on the body. Two envelopes with the same
// body therefore compare equal, which is how the tests recognise an offer or an answer after its
// way through the store.
session::Envelope envelope(std::string body) {
  return session::Envelope{
      .body = Bytes(body.begin(), body.end()), .signature = Bytes(64, 7), .invitationProof = std::nullopt};
}

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// One device and its CloudKit on a single virtual runtime. The order of the members matters: `kit`
// is built from `rt`, and `macService` from `macKey`. The clock's lambdas capture `this`, so a
// World has to stay where it was constructed.
struct World {
  platform::VirtualRuntime rt;
  platform::sim::SimCloudKit kit{rt};
  InfoBundle bundle;
  // The device's wall clock follows the runtime; the server is 40 s ahead.
  // Times stay on multiples of 1/64 s from the reference date, so that
  // every date and age is exact.
  protocol::Date wall() {
    // Leaves out kit.skew, and that alone puts the device behind the server.
    return cloud::toDate(kit.serverEpoch + std::chrono::duration_cast<ck::Date::duration>(rt.now().sinceOrigin));
  }
  session::ServerClock::Estimate clock{session::ServerClock::Sources{
      .wall = [this] { return wall(); },
      .continuous = [this] { return static_cast<std::uint64_t>(rt.now().sinceOrigin.count()); }}};
  std::vector<std::uint8_t> macKey = key(1);
  std::string macService = session::DeviceIdentity::service(macKey);

  World() {
    kit.skew = 40s;
    kit.serverEpoch = ck::Date(std::chrono::seconds(978'307'200));
    // 31'250 us is 2/64 s, and run() steps by 15'625 us, which is 1/64 s. Both keep the time on
    // the grid that wall() needs; a latency such as 30 ms would bring in dates that are no longer
    // exact.
    kit.latency = 31'250us;
  }
  CloudKitMailbox::Environment environment() {
    return {.cloudKit = kit, .bundle = bundle, .runtime = rt, .wall = [this] { return wall(); }, .serverClock = clock};
  }
  // An empty key stands for macKey. Mailboxes from one World share its store and its server clock,
  // so a sample that one of them gains also serves the others. What a mailbox remembers itself,
  // such as the account check, starts anew with each call here.
  std::shared_ptr<CloudKitMailbox> mailbox(std::vector<std::uint8_t> forKey = {}) {
    return CloudKitMailbox::make(forKey.empty() ? macKey : forKey, environment()).value();
  }
  template <class T>
  T run(QCoro::Task<T> task, platform::Duration limit = 120s) {
    return testing::runTask(rt, std::move(task), limit, 15'625us).value();
  }
  // The live store, not a copy: a change made through it is what the next fetch sees. The
  // container must be set, as the optional is dereferenced without a check.
  std::map<std::string, Record>& records() { return kit.store(*bundle.container).records; }
  // A record as a phone writes it (server dates and a tag set as the server would).
  void put(Record record, platform::Duration age = 0s) {
    // The age counts back from the server's time, not from wall(). A request put with 299 s is 299
    // s old to the server but only 259 s old by the device's clock, so a test near a limit also
    // shows which clock was used.
    record.creationDate = kit.serverNow() - std::chrono::duration_cast<ck::Date::duration>(age);
    record.modificationDate = record.creationDate;
    record.changeTag = kit.nextTag();
    // std::move is only a cast at this point; record.name is still intact when it is used as the
    // key, and the assignment empties the record afterwards.
    records()[record.name] = std::move(record);
  }
  // Counts over the whole life of the World, so expected numbers include the calls of earlier
  // steps in the same test.
  long count(std::string_view what) {
    return std::ranges::count_if(kit.calls, [&](const auto& c) { return c.what == what; });
  }
};

// A request for the Mac from a phone, `age` old on the server.
Record request(const std::string& name, const std::string& recipient, Bytes offer) {
  Record r{.type = "BrimRequest", .name = name};
  r.set("recipient", ck::Value(recipient));
  r.set("offer", ck::Value(std::move(offer)));
  return r;
}
Record slot(const std::string& name, const std::string& requestID) {
  Record r{.type = "BrimSlot", .name = name};
  r.set("requestID", ck::Value(requestID));
  return r;
}
// The form in which a record's `offer` field holds an envelope: its JSON text as bytes. The
// `answer` field uses the same form.
Bytes offerJson(const session::Envelope& e) {
  auto text = protocol::json::encode(e).value();
  return bytes(text);
}

TEST(CloudContainer, OnlyAnExactICloudPrefixMakesAMailbox) {
  const struct {
    std::optional<std::string> setting;
    bool made;
  } rows[] = {{"iCloud.app.brimlock.host", true},
              {"icloud.app.brimlock.host", false},
              {"ICLOUD.app.brimlock.host", false},
              {"app.brimlock.host", false},
              {std::nullopt, false} /* missing, or a number: no text */};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting.value_or("<none>"));
    // A new World for each row, as the setting has to be in place before make() reads it.
    World w;
    w.bundle.container = row.setting;
    auto made = CloudKitMailbox::make(w.macKey, w.environment());
    EXPECT_EQ(made.has_value(), row.made);
    if (!made) {
      EXPECT_EQ(made.error(), CloudIssue::unavailable);
    }
  }
  EXPECT_EQ(CloudFailure(CloudIssue::rejected).text(), "Mac 拒绝了这次请求，或正在为其他设备共享。");
}

TEST(CloudAccount, NoAccountFailsEveryCallUntilOneIsThere) {
  World w;
  auto box = w.mailbox();
  w.kit.account.status = ck::AccountStatus::noAccount;
  auto first = w.run(box->announce("Studio", std::nullopt));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(CloudIssue::account));
  EXPECT_TRUE(w.records().empty());
  w.kit.account.status = ck::AccountStatus::available;
  EXPECT_TRUE(w.run(box->announce("Studio", std::nullopt)));
  // Two announcements, two status checks: the failed check was not remembered, so the second call
  // asked again. Once a check has passed, the third announcement adds none.
  EXPECT_EQ(w.count("accountStatus"), 2);
  EXPECT_EQ(w.count("userRecordID"), 1);
  EXPECT_TRUE(w.run(box->announce("Studio", std::nullopt)));
  EXPECT_EQ(w.count("accountStatus"), 2) << "checked once a mailbox";
}

TEST(CloudDirectory, EntriesAreKeptForThirtyDaysAndNamesCutByCharacters) {
  World w;
  // Ages are measured from this device time. 2'592'000 s is 30 days of 86'400 s, so `old` sits
  // exactly on the limit and goes, while `kept` has 1 s to spare, more than the few 31.25 ms calls
  // of the announcement use up. Measured by the server's clock, 40 s ahead, `kept` would be
  // dropped as well.
  const double now = w.wall().sinceReferenceDate;
  const auto entry = [&](std::uint8_t fill, double seen) {
    return CloudMac{.key = key(fill), .name = "Mac " + std::to_string(fill), .seen = protocol::Date{seen}};
  };
  cloud::Directory before{
      {"old", entry(2, now - 2'592'000)}, {"kept", entry(3, now - 2'591'999)}, {"future", entry(4, now + 3600)}};
  Record directory{.type = "BrimDirectory", .name = "brimlock-directory"};
  directory.set("hosts", ck::Value(cloud::directoryBytes(before)));
  w.put(directory);
  const std::string name = std::string(60, 'a') + "éééé" + "🙂🙂";  // 66 characters, more bytes
  auto box = w.mailbox();
  ASSERT_TRUE(w.run(box->announce(name, "100.64.0.9")));
  const auto after = cloud::readDirectory(w.records().at("brimlock-directory"));
  EXPECT_FALSE(after.contains("old"));
  EXPECT_TRUE(after.contains("kept"));
  EXPECT_TRUE(after.contains("future"));
  ASSERT_TRUE(after.contains(w.macService));
  // The cut falls at 64 characters: 60 letters and four accented ones stay, both emoji go. A cut
  // at 64 bytes would already lose some of the accented letters.
  EXPECT_EQ(after.at(w.macService).name, std::string(60, 'a') + "éééé");
  EXPECT_EQ(after.at(w.macService).key, w.macKey);
  const auto& hostRecord = w.records().at(w.macService);
  EXPECT_EQ(*hostRecord.get<std::string>("name"), name) << "the host record keeps the whole name";
  EXPECT_EQ(*hostRecord.get<std::string>("tail"), "100.64.0.9");

  // Unreadable hosts read as none: the next writer leaves only itself.
  w.records().at("brimlock-directory").set("hosts", ck::Value(bytes("{not json")));
  // Another key gives another host name, so a directory with this one entry shows that the earlier
  // entries are gone, the first Mac's included.
  auto other = w.mailbox(key(9));
  ASSERT_TRUE(w.run(other->announce("Other", std::nullopt)));
  const auto replaced = cloud::readDirectory(w.records().at("brimlock-directory"));
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced.contains(other->host()));
}

TEST(CloudDirectory, RewrittenOnlyWhenDueAndLeftDueAfterThreeConflicts) {
  World w;
  auto box = w.mailbox();
  // Counts saves of the directory record alone; the saves of the host record that announcements
  // also make would blur the numbers.
  const auto saves = [&] {
    return std::ranges::count_if(w.kit.calls, [](const auto& c) {
      return c.what == "save" && c.names == std::vector<std::string>{"brimlock-directory"};
    });
  };
  const Error changed{.code = Code::serverRecordChanged};
  // One fault is used up by each save of this record, so the three attempts of the first
  // announcement empty the list and the fourth save goes through.
  w.kit.recordFaults["save:brimlock-directory"] = {changed, changed, changed};
  ASSERT_TRUE(w.run(box->announce("Studio", std::nullopt))) << "given up without an error";
  EXPECT_EQ(saves(), 3) << "three saves, each refused";
  EXPECT_EQ(w.count("fetch"), 1 + 3);
  EXPECT_FALSE(box->listed()) << "the directory is still due";
  EXPECT_FALSE(w.records().contains("brimlock-directory"));

  ASSERT_TRUE(w.run(box->announce("Studio", std::nullopt)));
  EXPECT_EQ(saves(), 4) << "the next announcement writes it";
  EXPECT_TRUE(box->listed());
  // The rows build on each other in one run of time. The new name in the second row causes a
  // write, and the 6 h count from there: the third row comes 1 s short of them, and the 2 s of the
  // fourth row pass the limit. The `saves` column is the running total, starting from the 4 above.
  const struct {
    const char* name;
    platform::Duration wait;
    const char* mac;
    long saves;
  } rows[] = {{"50 s later, same name", 50s, "Studio", 4},
              {"a new name at once", 0s, "Studio 2", 5},
              {"just under 6 h later", 6h - 1s, "Studio 2", 5},
              {"just over 6 h", 2s, "Studio 2", 6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    w.rt.advance(row.wait);
    ASSERT_TRUE(w.run(box->announce(row.mac, std::nullopt)));
    EXPECT_EQ(saves(), row.saves);
  }
}

TEST(CloudOffers, TheHostSidesEdges) {
  World w;
  const auto phone = key(5);
  const auto slotName = cloud::slotName(w.macService, session::DeviceIdentity::service(phone));
  const auto newSlot = cloud::newcomerSlotName(w.macService);
  const auto offer = envelope("offer");
  const std::string id1 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";  // lower case, kept so
  const std::string id2 = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  auto box = w.mailbox();
  ASSERT_TRUE(w.run(box->announce("Studio", std::nullopt))) << "a save gives the server clock its sample";

  // Nothing to read: no record call at all.
  auto none = w.run(box->offers({}, false));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(w.count("fetchBatch"), 0);
  // Only the newcomers' slot.
  ASSERT_TRUE(w.run(box->offers({}, true)));
  ASSERT_EQ(w.kit.calls.back().what, "fetchBatch");
  EXPECT_EQ(w.kit.calls.back().names, std::vector<std::string>{newSlot});
  // The poll reads nothing but the request's name from a slot. The offer lies in the request
  // record, which has to be fetched separately once a slot names it.
  EXPECT_EQ(w.kit.calls.back().desiredKeys, std::vector<std::string>{"requestID"});

  w.put(request(id1, w.macService, offerJson(offer)));
  w.put(slot(slotName, id1));
  auto first = w.run(box->offers({phone}, false));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].id, id1) << "the request's name as the slot gives it";
  EXPECT_EQ((*first)[0].envelope, offer);
  // The mailbox remembers which slot contents it has followed, so `box` carries state through the
  // rest of this test. A request is handed out once; to be looked at again, the slot must be
  // written again.
  auto again = w.run(box->offers({phone}, false));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << "an unchanged slot is not followed";
  w.put(request(id2, w.macService, offerJson(offer)));
  w.put(slot(slotName, id2));
  auto rewritten = w.run(box->offers({phone}, false));
  ASSERT_TRUE(rewritten);
  ASSERT_EQ(rewritten->size(), 1u);
  EXPECT_EQ((*rewritten)[0].id, id2);

  // One request per row behind a fresh slot write.
  const std::string padding(524'256, 'A');
  const auto sized = [&](std::size_t spaces) {
    return bytes("{\"body\":\"" + padding + "\",\"signature\":\"AAAA\"}" + std::string(spaces, ' '));
  };
  ASSERT_EQ(sized(2).size(), 524'288u);
  // `returned` and `kept` are separate because a request that is passed over normally stays in the
  // store. The expired one is the only row whose record is deleted.
  const struct {
    const char* name;
    std::function<Record(const std::string&)> make;
    platform::Duration age;
    bool returned;
    bool kept;
  } rows[] = {
      {"for another Mac", [&](auto& n) { return request(n, "Brimlock-other", offerJson(offer)); }, 0s, false, true},
      {"created 300 s before the server's now",
       [&](auto& n) {
         auto r = request(n, w.macService, offerJson(offer));
         // An `expires` one hour ahead does not save this request, as its creation date decides.
         // By the device's clock it would be just 260 s old and still valid, so the row also fails
         // if the age is not taken in server time.
         r.set("expires", ck::Value(w.kit.serverNow() + 1h));
         return r;
       },
       300s, false, false},
      {"created 299 s before", [&](auto& n) { return request(n, w.macService, offerJson(offer)); }, 299s, true, true},
      {"declined but unanswered",
       [&](auto& n) {
         auto r = request(n, w.macService, offerJson(offer));
         // The value is 0 on purpose: the presence of the field is enough to withhold the request,
         // whatever it holds.
         r.set("declined", ck::Value(std::int64_t{0}));
         return r;
       },
       0s, false, true},
      {"an offer of 524288 bytes", [&](auto& n) { return request(n, w.macService, sized(2)); }, 0s, true, true},
      {"an offer of 524289 bytes", [&](auto& n) { return request(n, w.macService, sized(3)); }, 0s, false, true},
      {"an offer that is no envelope", [&](auto& n) { return request(n, w.macService, bytes("[1]")); }, 0s, false,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Requests of earlier rows may still be in the store. A new name for each row makes sure that
    // the slot leads to this row's record and that `kept` is checked on the right one.
    const auto id = protocol::Uuid::random().string();
    w.put(row.make(id), row.age);
    w.put(slot(slotName, id));
    auto got = w.run(box->offers({phone}, false));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), row.returned ? 1u : 0u);
    EXPECT_EQ(w.records().contains(id), row.kept);
  }
  // A slot whose request has gone, or that names no UUID, is skipped.
  w.put(slot(slotName, "not-a-uuid"));
  EXPECT_TRUE(w.run(box->offers({phone}, false))->empty());
  w.put(slot(slotName, protocol::Uuid::random().string()));
  EXPECT_TRUE(w.run(box->offers({phone}, false))->empty());
}

TEST(CloudRespond, WritesTheAnswerOrTheRefusalAndRefusesExpiredRequests) {
  World w;
  auto box = w.mailbox();
  ASSERT_TRUE(w.run(box->announce("Studio", std::nullopt)));
  const std::string id = protocol::Uuid::random().string();
  auto asked = request(id, w.macService, offerJson(envelope("offer")));
  // An answer from before the refusal, there to show that respond() changes `declined` without
  // clearing other fields.
  asked.set("answer", ck::Value(bytes("earlier")));
  w.put(asked);
  ASSERT_TRUE(w.run(box->respond(id, std::nullopt)));
  EXPECT_EQ(*w.records().at(id).get<std::int64_t>("declined"), 1);
  EXPECT_EQ(*w.records().at(id).get<Bytes>("answer"), bytes("earlier")) << "the answer is left alone";

  const std::string late = protocol::Uuid::random().string();
  // At 301 s the request is past its lifetime, so respond() reports a time-out and writes nothing.
  // A request that does not exist is a different case: CloudKit's own unknownItem reaches the
  // caller.
  w.put(request(late, w.macService, offerJson(envelope("offer"))), 301s);
  auto refused = w.run(box->respond(late, envelope("answer")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().as<LinkError>(), LinkError::timeout);
  EXPECT_FALSE(w.records().at(late).field("answer"));
  auto gone = w.run(box->respond(protocol::Uuid::random().string(), envelope("answer")));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().cloudKitCode(), Code::unknownItem);
}

TEST(CloudExchange, ARequesterGetsTheHostsAnswerAndTheRequestIsDeleted) {
  World w;
  const auto phone = key(5);
  auto host = w.mailbox();
  // Both mailboxes are made for macKey, since a mailbox belongs to the Mac that is being reached.
  // The requester identifies itself by the phone key it passes to exchange().
  auto requester = w.mailbox();
  std::optional<CloudKitMailbox::Outcome<session::Envelope>> got;
  const auto id = protocol::Uuid::random();
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        // The last argument selects the slot: with false the request goes through the phone's own
        // slot, as checked below; with true, in the next test, through the newcomers' slot.
        got = co_await requester->exchange(envelope("offer"), id, phone, false);
      },
      w.rt);
  // Long enough for the account check and the saves of request and slot, at 31.25 ms a call. The
  // exchange is still polling when the host looks for offers.
  w.rt.advance(3s);
  auto offers = w.run(host->offers({phone}, false));
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ((*offers)[0].envelope, envelope("offer"));
  ASSERT_TRUE(w.run(host->respond((*offers)[0].id, envelope("answer"))));
  // Waits at most 300 x 10 ms = 3 s. The requester pauses about 1 s between fetches, so it sees
  // the answer well within that.
  for (int i = 0; i < 300 && !got; ++i) w.rt.advance(10ms);
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, envelope("answer"));
  w.rt.advance(1s);
  EXPECT_FALSE(w.records().contains(id.string())) << "deleted in the background";
  EXPECT_EQ(*w.records()
                 .at(cloud::slotName(w.macService, session::DeviceIdentity::service(phone)))
                 .get<std::string>("requestID"),
            id.string())
      << "the slot stays";
  EXPECT_TRUE(w.clock.offset()) << "the saves fed the server clock";
  // The tolerance is needed because the server stamps a save at some moment within the call, which
  // takes 31.25 ms, so the estimate can be off by a part of that.
  EXPECT_NEAR(*w.clock.offset(), 40, 0.1);
}

TEST(CloudExchange, RefusalsTheWaitsEndAndTransientErrors) {
  const auto phone = key(5);
  // The pause after a throttled fetch, by its retry-after.
  const struct {
    std::optional<double> retryAfter;
    double pause;
  } pauses[] = {{30, 10}, {0.5, 1}, {std::nullopt, 2}};
  for (const auto& row : pauses) {
    SCOPED_TRACE(row.retryAfter.value_or(-1));
    World w;
    // Without latency the distance between two fetches is exactly the pause, which the tolerance
    // of 1e-6 below relies on.
    w.kit.latency = 0s;
    w.kit.callFaults["fetch"] = {Error{.code = Code::requestRateLimited, .retryAfter = row.retryAfter}};
    auto box = w.mailbox();
    const auto id = protocol::Uuid::random();
    std::optional<CloudKitMailbox::Outcome<session::Envelope>> got;
    platform::Task::start(
        [&](platform::CancelToken) -> QCoro::Task<void> {
          got = co_await box->exchange(envelope("offer"), id, phone, true);
        },
        w.rt);
    // Enough for the longest row: fetches at about 0, 10 and 11 s give the three times compared
    // below.
    w.rt.advance(20s);
    std::vector<double> at;
    for (const auto& c : w.kit.calls)
      if (c.what == "fetch") at.push_back(platform::toSeconds(c.at.sinceOrigin));
    ASSERT_GE(at.size(), 3u);
    EXPECT_NEAR(at[1] - at[0], row.pause, 1e-6);
    EXPECT_NEAR(at[2] - at[1], 1, 1e-6) << "then the regular pause";
    EXPECT_FALSE(got);
    // A refusal (even with an answer beside it) ends it.
    auto& r = w.records().at(id.string());
    r.set("answer", ck::Value(offerJson(envelope("answer"))));
    r.set("declined", ck::Value(std::int64_t{1}));
    w.rt.advance(2s);
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_TRUE(got->error().is(CloudIssue::rejected));
    EXPECT_EQ(*w.records().at(cloud::newcomerSlotName(w.macService)).get<std::string>("requestID"), id.string());
  }

  // With 0.1 s left, one more fetch 0.2 s later, then the time-out.
  World w;
  w.kit.latency = 0s;
  // The account takes two of the zeros, one for its status and one for the user record. The 900 ms
  // of the first fetch shift the later ones off whole seconds: they start at 1.9, 2.9 and so on to
  // 49.9 s. There 0.1 s is left of the 50 s, and the shortest pause of 0.2 s puts the last fetch
  // at 50.1 s.
  w.kit.nextLatencies = {0s, 0s, 0s, 0s, 900ms};  // the account, the request, the slot, the first fetch
  auto box = w.mailbox();
  const auto id = protocol::Uuid::random();
  std::optional<CloudKitMailbox::Outcome<session::Envelope>> got;
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        got = co_await box->exchange(envelope("offer"), id, phone, false);
      },
      w.rt);
  w.rt.advance(49s);
  EXPECT_FALSE(got);
  w.rt.advance(2s);
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(*got->error().as<LinkError>(), LinkError::timeout);
  std::vector<double> at;
  for (const auto& c : w.kit.calls)
    if (c.what == "fetch") at.push_back(platform::toSeconds(c.at.sinceOrigin));
  ASSERT_GE(at.size(), 2u);
  EXPECT_NEAR(at.back() - at[at.size() - 2], 0.2, 1e-6);
  EXPECT_NEAR(at.back(), 50.1, 1e-6);
  w.rt.advance(1s);
  // A request that timed out is deleted like an answered one, again after the result has been
  // delivered.
  EXPECT_FALSE(w.records().contains(id.string()));
}

TEST(CloudPresence, OnlineForUnder180SecondsOfServerTimeAndTheListing) {
  World w;
  auto host = w.mailbox();
  ASSERT_TRUE(w.run(host->announce("Studio", std::nullopt)));
  auto requester = w.mailbox();
  const struct {
    platform::Duration since;
    bool online;
  } rows[] = {{179s, true}, {180s, false}};
  for (const auto& row : rows) {
    auto& record = w.records().at(w.macService);
    // Set anew for each row, since the time moves on with every call. By the device's clock the
    // record of 180 s would look 140 s old and count as online, so the second row holds only with
    // server time.
    record.modificationDate = w.kit.serverNow() - std::chrono::duration_cast<ck::Date::duration>(row.since);
    auto got = w.run(requester->onlineHost());
    EXPECT_EQ(got.has_value(), row.online);
    if (got) {
      // Two layers: the outer result says that the host is online, the inner optional is its tail.
      // An online host that announced none gives a value holding nullopt, which is not a failure.
      EXPECT_EQ(*got, std::nullopt) << "no tail";
    }
    if (!got) {
      EXPECT_TRUE(got.error().is(CloudIssue::absent));
    }
  }
  // No sample and a host record 61 s in the future: the clock is synced first.
  World fresh;
  fresh.put(Record{.type = "BrimHost", .name = fresh.macService});
  // Must follow put(), which stamps the date itself. 21 s ahead of the server plus the 40 s of
  // skew make the 61 s. Once the single `modify` has given a sample, the record is just 21 s ahead
  // and counts as online.
  fresh.records().at(fresh.macService).modificationDate = fresh.kit.serverNow() + 21s;  // 61 s ahead of the device
  auto asker = fresh.mailbox();
  EXPECT_TRUE(fresh.run(asker->onlineHost()));
  EXPECT_EQ(fresh.count("modify"), 1);
  EXPECT_TRUE(fresh.clock.offset());

  // The listing: 32-byte keys only, whatever their age, latest first.
  const double now = w.wall().sinceReferenceDate;
  // `Short` carries the latest time and would come first if its 31-byte key were accepted. `Old`
  // is 40 days old, past the 30 days after which an announcement drops an entry, yet the listing
  // shows it, since reading does not prune.
  cloud::Directory listed{{"short", CloudMac{.key = key(2, 31), .name = "Short", .seen = {now}}},
                          {"old", CloudMac{.key = key(3), .name = "Old", .seen = {now - 40 * 86400.0}}}};
  // Takes over the entry that the announcement wrote, so the listing is tested with a real one.
  // Its time is a little before `now` but far later than `Old`, hence the order expected below.
  listed[w.macService] = cloud::readDirectory(w.records().at("brimlock-directory")).at(w.macService);
  w.records().at("brimlock-directory").set("hosts", ck::Value(cloud::directoryBytes(listed)));
  auto macs = w.run(CloudKitMailbox::macs(w.environment()));
  ASSERT_TRUE(macs);
  ASSERT_EQ(macs->size(), 2u);
  EXPECT_EQ((*macs)[0].name, "Studio");
  EXPECT_EQ((*macs)[1].name, "Old");
}

}  // namespace
}  // namespace brimlock::connectivity
