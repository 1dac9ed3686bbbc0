/*
 * Names the CloudKit records that hosts and phones share, and converts their dates and the
 * directory's JSON to and from protocol types. The names depend on nothing but their arguments, so
 * two devices that know the same services arrive at the same record. Failed decoding and encoding
 * give empty values here, not errors.
 */
#include "connectivity/cloud/CloudRecords.hpp"

#include "session/MapCoding.hpp"

namespace brimlock::connectivity::cloud {

const std::string& directoryID() {
  static const std::string id = "brimlock-directory";
  return id;
}

std::optional<std::string> containerIdentifier(const std::optional<std::string>& setting) {
  if (!setting || !setting->starts_with(containerPrefix)) return std::nullopt;
  return setting;
}

std::string slotName(std::string_view host, std::string_view phoneService) {
  return "slot-" + std::string(host) + "-" + std::string(phoneService);
}
std::string newcomerSlotName(std::string_view host) {
  return "slot-" + std::string(host) + "-new";
}
std::string clockName(std::string_view host) {
  return "clock-" + std::string(host);
}

protocol::Date toDate(platform::cloudkit::Date date) {
  return protocol::Date::fromUnix(std::chrono::duration<double>(date.time_since_epoch()).count());
}
platform::cloudkit::Date fromDate(protocol::Date date) {
  return platform::cloudkit::Date(
      std::chrono::duration_cast<platform::cloudkit::Date::duration>(std::chrono::duration<double>(date.unixTime())));
}

// The creation date wins: the result is that date plus requestLifetime. The `expires` field counts
// only on a record without a creation date, so a later `expires` does not prolong a request.
std::optional<protocol::Date> expiry(const platform::cloudkit::Record& request) {
  if (request.creationDate) {
    auto created = toDate(*request.creationDate);
    created.sinceReferenceDate += requestLifetime;
    return created;
  }
  if (const auto* expires = request.get<platform::cloudkit::Date>("expires")) return toDate(*expires);
  return std::nullopt;
}

Directory readDirectory(const platform::cloudkit::Record& record) {
  const auto* bytes = record.get<platform::cloudkit::Bytes>("hosts");
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Missing and undecodable bytes both end as an empty directory, so a caller cannot tell either
  // from a directory without entries.
  auto decoded = protocol::json::decode<Directory>(text);
  return decoded ? std::move(*decoded) : Directory{};
}

Bytes directoryBytes(const Directory& directory) {
  auto text = protocol::json::encode(directory);
  if (!text) return {};
  return Bytes(text->begin(), text->end());
}

}  // namespace brimlock::connectivity::cloud
