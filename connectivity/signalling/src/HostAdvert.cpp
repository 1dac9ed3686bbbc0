/*
 * Converts a host's advert to the TXT record of its Bonjour service and back, cutting the name on
 * both paths so that neither a published nor a received one exceeds the name limit.
 */
#include "connectivity/signalling/HostAdvert.hpp"

#include "protocol/TextCut.hpp"

namespace brimlock::connectivity {

namespace {
// One TXT string holds 255 bytes: the key, "=" and the value.
constexpr std::size_t txtStringLimit = 255;
constexpr std::string_view nameKey = "name";

std::string publishedName(const std::string& name) {
  std::string cut = protocol::cutGraphemes(name, HostAdvert::nameLimit);
  // With the four-byte key "name" and its "=", this leaves 255 - 4 - 1 = 250 bytes for the value.
  const std::size_t room = txtStringLimit - nameKey.size() - 1;
  if (cut.size() <= room) return cut;
  const auto boundaries = protocol::graphemeBoundaries(cut);
  std::size_t end = 0;
  // The grapheme limit counts characters, not bytes, so a short name can still be too long in
  // UTF-8. With boundaries at 248 and 252 the cut falls at 248, which keeps the last character
  // whole.
  for (const auto boundary : boundaries)
    if (boundary <= room) end = boundary;
  return cut.substr(0, end);
}
}  // namespace

platform::network::TxtRecord HostAdvert::txt() const {
  platform::network::TxtRecord record{{"locked", locked ? "1" : "0"}, {"pairing", pairing ? "1" : "0"}};
  if (setupPending) record["setup"] = "1";
  if (name) record[std::string(nameKey)] = publishedName(*name);
  return record;
}

HostAdvert HostAdvert::fromTxt(const std::optional<platform::network::TxtRecord>& txt) {
  HostAdvert advert;
  if (!txt) return advert;
  auto flag = [&](const char* key) {
    auto found = txt->find(key);
    return found != txt->end() && found->second == "1";
  };
  advert.locked = flag("locked");
  advert.pairing = flag("pairing");
  advert.setupPending = flag("setup");
  // An empty name is treated like a missing one, so the advert's name stays unset.
  if (auto found = txt->find(std::string(nameKey)); found != txt->end() && !found->second.empty())
    advert.name = protocol::cutGraphemes(found->second, nameLimit);
  return advert;
}

}  // namespace brimlock::connectivity
