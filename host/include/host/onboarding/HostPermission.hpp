#pragma once
// The five permissions the host uses, with their texts (in the selected
// language), whether the host needs them, and where System Settings shows
// them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock::host {

enum class HostPermission { accessibility, screen, network, audio, notices };

inline constexpr std::array<HostPermission, 5> allHostPermissions{HostPermission::accessibility, HostPermission::screen,
                                                                  HostPermission::network, HostPermission::audio,
                                                                  HostPermission::notices};

// The raw value ("accessibility", "screen", ...), also the permission's identity.
std::string_view rawValue(HostPermission permission);
std::optional<HostPermission> hostPermission(std::string_view raw);

// Looked-up texts: the title, the one line under it, what to do in System Settings.
std::string title(HostPermission permission);
std::string purpose(HostPermission permission);
std::string instructions(HostPermission permission);
// Accessibility and Screen Recording: the host cannot work without them.
bool isRequired(HostPermission permission);

// The System Settings URL the permission opens: the Privacy & Security pane
// at its anchor, or for notifications this application's notification
// settings (`bundleIdentifier` empty when the bundle has none).
std::string settingsURL(HostPermission permission, std::string_view bundleIdentifier);

}  // namespace brimlock::host
