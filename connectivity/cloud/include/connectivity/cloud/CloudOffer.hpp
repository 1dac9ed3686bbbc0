#pragma once
// One session offer fetched from the iCloud mailbox: the phone's request
// record, by its ID, and the signed offer it carries.

#include <string>

#include "session/Envelope.hpp"

namespace brimlock::connectivity {

struct CloudOffer {
  std::string id;  // the request record's ID
  session::Envelope envelope;
  friend bool operator==(const CloudOffer&, const CloudOffer&) = default;
};

}  // namespace brimlock::connectivity
