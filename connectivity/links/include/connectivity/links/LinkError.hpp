#pragma once
// The host's connectivity failures (signal channel, network paths, peer
// links, screen capture), each with a text for the user in the selected
// language.

#include <string>

namespace brimlock::connectivity {

enum class LinkError { closed, invalid, timeout, incompatible, noRoute, dropped };

std::string errorDescription(LinkError error);

}  // namespace brimlock::connectivity
