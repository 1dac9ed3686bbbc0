#pragma once
// A snapshot of one session's network path and delivery figures, from the
// WebRTC peer's selected candidate pair or from the native media stream,
// with the path's short title, the status line and the frame-delay estimate.

#include <cstdint>
#include <optional>
#include <string>

namespace brimlock::connectivity {

struct PathReport {
  std::optional<std::string> localAddress{};
  std::string localType;  // the local candidate's type; the codec's name on a native session
  std::optional<std::string> remoteAddress{};
  std::string remoteType;  // the remote candidate's type; the path's description on a native session
  std::optional<std::int64_t> rttMS{};
  std::int64_t received = 0;
  std::int64_t lost = 0;
  bool native = false;  // from a native media session
  std::optional<double> fps{};
  std::optional<double> renderedFPS{};
  std::optional<double> bitrate{};
  std::int64_t receivedBytes = 0;
  std::optional<std::int64_t> queuedMS{};
  std::optional<std::int64_t> decodeMS{};

  bool isNative() const { return native; }
  std::string pathTitle() const;
  std::string text() const;
  // host + rtt / 2 + queued + decode, when all four are known.
  std::optional<std::int64_t> frameDelay(std::optional<std::int64_t> host) const;
};

}  // namespace brimlock::connectivity
