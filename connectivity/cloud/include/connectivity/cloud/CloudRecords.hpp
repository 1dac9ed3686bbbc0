#pragma once
// What the iCloud mailbox stores, all in the container's private database,
// default zone:
//
//   "BrimHost"      named by the Mac's service name: "name", "tail" (the
//                   overlay address; removed when the Mac has none)
//   "BrimDirectory" "brimlock-directory", one per account: "hosts", the
//                   UTF-8 JSON {service name: CloudMac}
//   "BrimRequest"   named by the request's UUID (upper case): "recipient",
//                   "expires", "offer" (Envelope JSON), and the Mac's
//                   "answer" (Envelope JSON) or "declined" (1); and the clock
//                   record "clock-" + service name, only for its server date
//   "BrimSlot"      "slot-<Mac>-<phone>" or "slot-<Mac>-new": "requestID"
//
// A request expires at its server creation date plus 300 s; only a record
// without one falls back to its "expires". Directory entries seen 30 days or
// more before the writer's time are dropped when it writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/cloudkit/CloudKit.hpp"
#include "protocol/Date.hpp"
#include "protocol/Json.hpp"

namespace brimlock::connectivity {

namespace cloud {
inline constexpr std::string_view containerKey = "BrimlockCloudContainer";
inline constexpr std::string_view containerPrefix = "iCloud.";
inline constexpr std::string_view hostType = "BrimHost";
inline constexpr std::string_view directoryType = "BrimDirectory";
inline constexpr std::string_view requestType = "BrimRequest";
inline constexpr std::string_view slotType = "BrimSlot";
inline constexpr std::string_view subscriptionID = "brimlock-slot-wake-v1";
inline constexpr double requestLifetime = 300;
inline constexpr double directoryKeep = 2'592'000;  // 30 days
inline constexpr double directoryRefresh = 21'600;  // 6 hours
inline constexpr double presenceWindow = 180;
inline constexpr std::size_t offerLimit = 524'288;
inline constexpr std::size_t nameLimit = 64;  // user-perceived characters

// The process's one directory record ID.
const std::string& directoryID();
// The container identifier from the bundle's setting: a text that begins
// with "iCloud." (exactly).
std::optional<std::string> containerIdentifier(const std::optional<std::string>& setting);

std::string slotName(std::string_view host, std::string_view phoneService);
std::string newcomerSlotName(std::string_view host);
std::string clockName(std::string_view host);

protocol::Date toDate(platform::cloudkit::Date date);
platform::cloudkit::Date fromDate(protocol::Date date);

// When a request record expires: its creation date plus 300 s, else its
// "expires" date, else none.
std::optional<protocol::Date> expiry(const platform::cloudkit::Record& request);
}  // namespace cloud

// A Mac of the account as the directory lists it.
struct CloudMac {
  Bytes key;  // its Ed25519 public key
  std::string name;
  protocol::Date seen;  // by that Mac's own clock

  const Bytes& id() const { return key; }
  friend bool operator==(const CloudMac&, const CloudMac&) = default;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("key", &CloudMac::key), json::field("name", &CloudMac::name),
                      json::field("seen", &CloudMac::seen)};
  }
};

namespace cloud {
using Directory = std::map<std::string, CloudMac>;
// The directory's entries; a missing or unreadable "hosts" reads as none.
Directory readDirectory(const platform::cloudkit::Record& record);
// The UTF-8 JSON of "hosts".
Bytes directoryBytes(const Directory& directory);
}  // namespace cloud

}  // namespace brimlock::connectivity
