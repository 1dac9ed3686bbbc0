// The trust store over the keychain guard: empty records, first write adds
// and later ones update, old grant texts, malformed records, the pause, and
// the access policy.

#include <gtest/gtest.h>

#include <memory>

#include "platform/keychain/MemoryKeychain.hpp"
#include "protocol/LanguagePreference.hpp"
#include "session/AccessPolicy.hpp"
#include "session/PairedDevices.hpp"

namespace brimlock::session {
namespace {

namespace status = platform::keychain::status;
namespace json = protocol::json;
using platform::keychain::Accessibility;
using platform::keychain::MemoryKeychain;
using NativeRecord = PairedDevices::NativeRecord;

// Member order matters: the guard is built from the keychain and its callback uses notices, so
// both are declared before it. The callback also holds this, so a Store has to stay where it was
// created.
struct Store {
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  int notices = 0;
  HostKeychain guard{keychain, [this] { ++notices; }};

  // Reads the memory keychain directly and not through the guard, so it shows what is really
  // stored. The marker text tells a missing item from one with empty data.
  std::string text(std::string_view account) const {
    auto data = keychain->data(PairedDevices::query(account));
    return data ? std::string(data->begin(), data->end()) : "<absent>";
  }
  // Writes past the guard and the encoder, which lets a test plant malformed or older texts that
  // the save functions would not produce.
  void put(std::string_view account, std::string_view json) {
    keychain->put({PairedDevices::query(account), Bytes(json.begin(), json.end())});
  }
};

// A failure holds either an identity error or a JSON decode error, and this picks out the first.
// Callers dereference the pointer at once, so use it only where the keychain itself refused.
const IdentityError* storageError(const IdentityFailure& failure) {
  return identityError(failure);
}

// A missing item is a normal state and not an error: the two maps load as empty, and a native
// record loads as a success without a value.
TEST(PairedDevices, AFreshKeychainHasNoRecords) {
  Store s;
  EXPECT_EQ(PairedDevices::load(s.guard).value(), PairedDevices::Phones{});
  EXPECT_EQ(PairedDevices::loadGrants(s.guard).value(), PairedDevices::Grants{});
  for (auto record :
       {NativeRecord::identity, NativeRecord::contacts, NativeRecord::machine, NativeRecord::registration}) {
    auto value = PairedDevices::record<std::string>(record, s.guard);
    // The outer check says that the read worked, the inner one that a record exists. Mixing them
    // up would make a missing record look like a failed read.
    ASSERT_TRUE(value.has_value());
    EXPECT_FALSE(value->has_value());
  }
  // Forgetting something that was never stored succeeds, and neither this nor the reads above may
  // create an item.
  EXPECT_TRUE(PairedDevices::forgetRegistration(s.guard).has_value());
  EXPECT_EQ(s.keychain->itemCount(), 0u);
}

TEST(PairedDevices, TheFirstSaveAddsTheItemAndLaterOnesUpdateIt) {
  Store s;
  // Three bytes of 0xfb encode as "+/v7", so this key contains slashes and tests their escaping
  // inside a JSON object key.
  const std::string key = PairedDevices::keyText(Bytes(32, 0xfb));
  ASSERT_TRUE(PairedDevices::saveGrants({{key, DeviceGrant::control}}, s.guard).has_value());
  const auto query = PairedDevices::query("device-grants-v1");
  EXPECT_EQ(query.service, keychainPrefix() + ".trust");
  EXPECT_EQ(s.keychain->accessibility(query), Accessibility::afterFirstUnlockThisDeviceOnly);
  std::string escaped;
  // Builds the expected key text by putting a backslash before each slash, as the encoder does.
  for (char c : key) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(key.substr(0, 8), "+/v7+/v7");
  EXPECT_EQ(s.text("device-grants-v1"), "{\"" + escaped + "\":\"control\"}");

  // An update replaces the data and keeps how the item was created.
  s.keychain->put({query, {}, Accessibility::whenUnlockedThisDeviceOnly});
  // The item was just given a different accessibility by hand. A save that deleted and added again
  // would bring back the default, so finding the changed value afterwards proves that the item was
  // updated in place.
  ASSERT_TRUE(PairedDevices::saveGrants({{key, DeviceGrant::ask}, {"B", DeviceGrant::control}}, s.guard).has_value());
  EXPECT_EQ(s.keychain->accessibility(query), Accessibility::whenUnlockedThisDeviceOnly);
  EXPECT_EQ(PairedDevices::loadGrants(s.guard).value(),
            (PairedDevices::Grants{{key, DeviceGrant::ask}, {"B", DeviceGrant::control}}));

  ASSERT_TRUE(PairedDevices::save({{key, "小明的 iPhone"}}, s.guard).has_value());
  EXPECT_EQ(PairedDevices::load(s.guard).value(), (PairedDevices::Phones{{key, "小明的 iPhone"}}));
  // Grants and phones are separate items, so saving one leaves the other alone.
  EXPECT_EQ(s.keychain->itemCount(), 2u);
}

// The older text "view" is read as ask, the more careful of the two grants. Other texts, including
// "Control" with a capital, and values that are not strings fail the load.
TEST(PairedDevices, GrantTextsOnRead) {
  const struct {
    std::string json;
    std::optional<DeviceGrant> grant;  // none: the load fails
  } rows[] = {
      {R"({"K":"ask"})", DeviceGrant::ask},  {R"({"K":"control"})", DeviceGrant::control},
      {R"({"K":"view"})", DeviceGrant::ask}, {R"({"K":"watch"})", std::nullopt},
      {R"({"K":"Control"})", std::nullopt},  {R"({"K":1})", std::nullopt},
  };
  for (const auto& row : rows) {
    Store s;
    s.put("device-grants-v1", row.json);
    auto grants = PairedDevices::loadGrants(s.guard);
    if (row.grant) {
      ASSERT_TRUE(grants.has_value()) << row.json;
      EXPECT_EQ(grants->at("K"), *row.grant);
    } else {
      EXPECT_FALSE(grants.has_value()) << row.json;
    }
  }
  // One unknown grant fails the whole load, even though the entry for A is valid. The caller gets
  // an error and not a shortened map, and the stored text is not touched.
  Store s;
  s.put("device-grants-v1", R"({"A":"ask","K":"watch"})");
  auto grants = PairedDevices::loadGrants(s.guard);
  ASSERT_FALSE(grants.has_value());
  const auto* error = std::get_if<json::DecodeError>(&grants.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, json::DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(error->description, "Unknown device grant");
  EXPECT_EQ(s.text("device-grants-v1"), R"({"A":"ask","K":"watch"})");  // left as it was
  // "view" is never written back.
  ASSERT_TRUE(PairedDevices::saveGrants({{"A", DeviceGrant::ask}}, s.guard).has_value());
  // Saving replaces the whole record and does not merge, so the entry for K that could not be read
  // is gone afterwards.
  EXPECT_EQ(s.text("device-grants-v1"), R"({"A":"ask"})");
}

// Three ways to be malformed: text that is not JSON, an array where an object belongs, and an
// object where a string belongs.
TEST(PairedDevices, MalformedRecordsFailTheirRead) {
  Store s;
  s.put("paired-devices-v1", "not json");
  EXPECT_FALSE(PairedDevices::load(s.guard).has_value());
  s.put("paired-devices-v1", R"(["a"])");
  EXPECT_FALSE(PairedDevices::load(s.guard).has_value());
  s.put("mesh-machine-v2", R"({"no":"string"})");
  EXPECT_FALSE(PairedDevices::record<std::string>(NativeRecord::machine, s.guard).has_value());
  // Bad content is a fault of one record only. It must not pause the guard, which would shut off
  // the other records too.
  EXPECT_FALSE(s.guard.paused());
}

TEST(PairedDevices, NativeRecordsKeepTheOverlayNodesJson) {
  Store s;
  ASSERT_TRUE(PairedDevices::store(std::string("mkey:abc/def"), NativeRecord::machine, s.guard).has_value());
  // The record is stored as a JSON string, so the quotes and the escaped slash are part of the
  // stored bytes. Reading it back removes both.
  EXPECT_EQ(s.text("mesh-machine-v2"), R"("mkey:abc\/def")");
  EXPECT_EQ(PairedDevices::record<std::string>(NativeRecord::machine, s.guard).value(), "mkey:abc/def");
  ASSERT_TRUE(PairedDevices::store(std::string("{}"), NativeRecord::registration, s.guard).has_value());
  // Removes only the registration; the machine record is checked afterwards to still be there.
  ASSERT_TRUE(PairedDevices::forgetRegistration(s.guard).has_value());
  EXPECT_EQ(s.text("mesh-state-v2"), "<absent>");
  EXPECT_EQ(s.text("mesh-machine-v2"), R"("mkey:abc\/def")");

  EXPECT_EQ(PairedDevices::account(NativeRecord::identity), "media-identity-v2");
  EXPECT_EQ(PairedDevices::account(NativeRecord::contacts), "media-contacts-v2");
  // The reverse of account(). It knows only the native records, so the account of the paired
  // devices gives no value.
  EXPECT_EQ(PairedDevices::nativeRecord("mesh-state-v2"), NativeRecord::registration);
  EXPECT_EQ(PairedDevices::nativeRecord("paired-devices-v1"), std::nullopt);
}

TEST(PairedDevices, WhilePausedNothingReachesTheKeychain) {
  Store s;
  // The first load meets this status, which pauses the guard and sends one notice.
  s.keychain->deny(status::interactionNotAllowed);
  auto first = PairedDevices::load(s.guard);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(*storageError(first.error()), IdentityError::storage(status::interactionNotAllowed));
  EXPECT_EQ(s.notices, 1);
  // The keychain works again from here on, so any later failure must come from the paused guard
  // and not from the store below it.
  s.keychain->allow();
  const std::size_t calls = s.keychain->calls();
  auto saved = PairedDevices::saveGrants({{"K", DeviceGrant::ask}}, s.guard);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(*storageError(saved.error()), IdentityError::storage(status::interactionNotAllowed));
  EXPECT_EQ(PairedDevices::forgetRegistration(s.guard).error(), IdentityError::storage(status::interactionNotAllowed));
  EXPECT_FALSE(PairedDevices::store(std::string("x"), NativeRecord::machine, s.guard).has_value());
  // The unchanged call count proves that the save, the forget and the store were answered by the
  // guard itself with the status that caused the pause. The notice count stays at 1 because these
  // refusals are not announced again.
  EXPECT_EQ(s.keychain->calls(), calls);
  EXPECT_EQ(s.keychain->itemCount(), 0u);
  EXPECT_EQ(s.notices, 1);
}

TEST(PairedDevices, WriteFailuresAreReportedWithTheirStatus) {
  // Another writer adds the item between the update and the add.
  Store s;
  // The save first tries an update, finds nothing and turns to an add. The hook runs before that
  // add takes effect and plants the item, so the add meets a duplicate.
  s.keychain->onCall([&](MemoryKeychain::Operation op) {
    if (op == MemoryKeychain::Operation::add) s.put("device-grants-v1", "{}");
  });
  auto raced = PairedDevices::saveGrants({{"K", DeviceGrant::ask}}, s.guard);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(*storageError(raced.error()), IdentityError::storage(status::duplicateItem));
  // A duplicate is reported to the caller but does not pause the guard, unlike the status for
  // interaction not allowed.
  EXPECT_FALSE(s.guard.paused());

  // An update failure other than "not found" is not followed by an add.
  Store t;
  std::vector<MemoryKeychain::Operation> seen;
  t.keychain->onCall([&](MemoryKeychain::Operation op) { seen.push_back(op); });
  t.keychain->deny(status::io);
  auto failed = PairedDevices::save({{"K", "n"}}, t.guard);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(*storageError(failed.error()), IdentityError::storage(status::io));
  // Exactly one operation was seen. Only "not found" may lead from the update to an add; any other
  // status is returned as it is.
  EXPECT_EQ(seen, std::vector<MemoryKeychain::Operation>{MemoryKeychain::Operation::update});
  EXPECT_EQ(PairedDevices::forgetRegistration(t.guard).error(), IdentityError::storage(status::io));
}

TEST(DeviceGrant, ValuesTitlesAndOrder) {
  // The titles depend on this shared language setting, so it is chosen before they are compared.
  protocol::LanguagePreference::shared().select(protocol::AppLanguage::simplified);
  EXPECT_EQ(allDeviceGrants, (std::array{DeviceGrant::ask, DeviceGrant::control}));
  EXPECT_EQ(title(DeviceGrant::ask), "每次询问");
  EXPECT_EQ(title(DeviceGrant::control), "自动允许控制");
  EXPECT_EQ(json::encode(DeviceGrant::control).value(), R"("control")");
  // This parser knows only the current texts. Reading "view" as ask belongs to loading the grants,
  // so it has no effect here.
  EXPECT_EQ(deviceGrant("view"), std::nullopt);
}

TEST(AccessPolicy, Decisions) {
  // A device without a stored grant is treated like one set to ask.
  EXPECT_TRUE(AccessPolicy::requiresApproval(std::nullopt));
  EXPECT_TRUE(AccessPolicy::requiresApproval(DeviceGrant::ask));
  EXPECT_FALSE(AccessPolicy::requiresApproval(DeviceGrant::control));

  // Taking over needs both the control grant and a true second argument; neither is enough alone.
  EXPECT_TRUE(AccessPolicy::mayTakeOver(DeviceGrant::control, true));
  EXPECT_FALSE(AccessPolicy::mayTakeOver(DeviceGrant::control, false));
  EXPECT_FALSE(AccessPolicy::mayTakeOver(DeviceGrant::ask, true));
  EXPECT_FALSE(AccessPolicy::mayTakeOver(std::nullopt, true));

  const Bytes a(32, 1);
  const Bytes b(32, 2);
  using Key = std::optional<Bytes>;
  // Replacing is allowed when both keys are absent or both hold the same bytes. If only one side
  // has a key the answer is no, whichever side it is.
  EXPECT_TRUE(AccessPolicy::mayReplace(Key{}, Key{}));
  EXPECT_FALSE(AccessPolicy::mayReplace(Key{a}, Key{}));
  EXPECT_FALSE(AccessPolicy::mayReplace(Key{}, Key{a}));
  // The second key is a separate buffer, so it is the contents that are compared. Length counts as
  // well: 31 matching bytes against 32 are refused below.
  EXPECT_TRUE(AccessPolicy::mayReplace(Key{a}, Key{Bytes(32, 1)}));
  EXPECT_FALSE(AccessPolicy::mayReplace(Key{a}, Key{b}));
  EXPECT_FALSE(AccessPolicy::mayReplace(Key{a}, Key{Bytes(31, 1)}));
}

}  // namespace
}  // namespace brimlock::session
