#pragma once
// The steps of the phone command, one a line, each answered by one result
// line "<step>: <result>":
//   identity              this phone's key (Base64)
//   discover              the Macs Bonjour shows: "<service> (<name>)" each, or "none"
//   pair <code>           pairing by the Mac's code and its login password
//   offer [local|overlay] [view]
//                         a fresh signed offer on that route (local by
//                         default), asking for control unless "view"
//   replay                the last offer's envelope sent again
//   check                 whether the paired Mac still knows this phone
// An empty line or one starting with "#" is no step.

#include <functional>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "phone/PhoneClient.hpp"
#include "protocol/SecretString.hpp"

namespace brimlock::phone {

struct StepContext {
  PhoneClient& client;
  // The Mac's login password for a pairing step; none when it cannot be read.
  std::function<std::optional<protocol::SecretString>()> password;
  platform::Duration answerWithin = std::chrono::seconds(60);
};

// Runs one step and gives its result line; none for a line that is no step.
QCoro::Task<std::optional<std::string>> runStep(StepContext& context, std::string line);

// Whether a step did not get what it asked for: a failure, a refusal, a
// busy Mac or no answer.
bool failedResult(const std::string& line);

}  // namespace brimlock::phone
