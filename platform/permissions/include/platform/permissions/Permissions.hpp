#pragma once
// The privacy permissions the host asks about.
//
// SimPermissions (platform/sim) reads them from the virtual Mac.

#include <functional>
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
  // The privacy database's audio-capture request, looked up once (none when
  // it cannot be reached). requestAudioCapture() shows the system's prompt
  // when the user has not been asked yet and calls `completion` (granted) on
  // a thread of the system's choosing; false, and no call, without the
  // request function.
  virtual bool audioCaptureRequestAvailable() const { return false; }
  virtual bool requestAudioCapture(std::function<void(bool)> /*completion*/) { return false; }
};

}  // namespace platform::permissions
