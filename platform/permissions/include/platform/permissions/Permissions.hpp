#pragma once
// The privacy permissions the host asks about.
//
// SimPermissions (platform/sim) reads them from the virtual Mac.

#include <optional>

namespace platform::permissions {

class Permissions {
 public:
  virtual ~Permissions() = default;
  // The process is trusted for Accessibility.
  virtual bool accessibilityTrusted() const = 0;
  // The screen-capture preflight: true only once the permission is in effect
  // for this process (a grant given while it runs takes effect at relaunch).
  virtual bool screenCapturePreflight() const = 0;
  // Asks for screen-capture access (the system's prompt); true when granted.
  virtual bool requestScreenCaptureAccess() { return screenCapturePreflight(); }

  // The privacy database's audio-capture preflight: 0 when system-audio
  // capture is granted, non-zero otherwise; none when the preflight cannot be
  // reached (callers then skip the check).
  virtual std::optional<int> audioCapturePreflight() const { return std::nullopt; }
};

}  // namespace platform::permissions
