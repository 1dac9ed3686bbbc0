#pragma once
// The privacy permissions the host asks about.
//
// SimPermissions (platform/sim) reads them from the virtual Mac.

namespace platform::permissions {

class Permissions {
 public:
  virtual ~Permissions() = default;
  // The process is trusted for Accessibility.
  virtual bool accessibilityTrusted() const = 0;
  // The screen-capture preflight: true only once the permission is in effect
  // for this process (a grant given while it runs takes effect at relaunch).
  virtual bool screenCapturePreflight() const = 0;
};

}  // namespace platform::permissions
