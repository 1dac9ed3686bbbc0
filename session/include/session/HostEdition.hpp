#pragma once
// The two editions of the host application, which may be installed side by
// side, and the keychain service prefix that keeps their items apart.
//
// HostEdition names an edition by its bundle identifier. keychainPrefix() is
// the prefix of every keychain service of the running edition: fixed once per
// process, on first use, from the bundle identifier the host gives with
// setMainBundleIdentifier() before that.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brimlock::session {

enum class HostEdition { personal, distribution };

inline constexpr std::array<HostEdition, 2> allHostEditions{HostEdition::personal, HostEdition::distribution};

// The edition's bundle identifier: "app.brimlock.local.host" (personal) or
// "app.brimlock.host" (distribution).
std::string_view rawValue(HostEdition edition);
// The edition with exactly this bundle identifier (case-sensitive).
std::optional<HostEdition> hostEdition(std::string_view rawValue);
HostEdition other(HostEdition edition);

// The prefix for a bundle identifier: "app.brimlock.local" for the personal
// edition, "app.brimlock.host" for the distribution edition, any other
// identifier as it is, "app.brimlock.unbundled" without one.
std::string keychainPrefixFor(std::optional<std::string_view> bundleIdentifier);

// Records the main bundle's identifier (none: the process has no bundle
// identifier). Only a call before the first keychainPrefix() counts; returns
// false once the prefix is fixed.
bool setMainBundleIdentifier(std::optional<std::string> bundleIdentifier);

// The running edition's prefix, computed once (thread-safe) on first use.
const std::string& keychainPrefix();

}  // namespace brimlock::session
