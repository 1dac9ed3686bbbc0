#pragma once
// ScreenCaptureKit as the host uses it: shareable content (displays, windows,
// applications), a content filter and a stream configuration, streams that
// deliver sample buffers to their outputs on the queue each output names, and
// one-shot screenshots.
//
// Completion handlers run later on a system thread (never inside the call
// that takes them); callers hop to where they need to be. SimScreenCaptureKit
// (platform/sim) renders the virtual Mac's windows into the frames at the
// configured size and rate on the runtime's clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/capture/PixelBuffer.hpp"
#include "platform/defaults/Value.hpp"
#include "platform/displays/Displays.hpp"

namespace platform {
class SerialQueue;
}

namespace platform::capture {

struct Error {
  std::string domain{};
  int code = 0;
  std::string localizedDescription{};
  friend bool operator==(const Error&, const Error&) = default;
};

struct SCDisplay {
  displays::DisplayID displayID = 0;
  int width = 0;  // points
  int height = 0;
  displays::Rect frame{};
};

struct SCApplication {
  int processID = 0;
  std::string bundleIdentifier{};
  std::string applicationName{};
};

struct SCWindow {
  std::uint32_t windowID = 0;
  displays::Rect frame{};
  std::optional<std::string> title{};
  int owningProcessID = 0;
  bool onScreen = true;
};

struct ShareableContent {
  std::vector<SCDisplay> displays;
  std::vector<SCWindow> windows;  // front to back
  std::vector<SCApplication> applications;
};

// What a stream or screenshot shows: one display, minus windows, or minus the
// windows of applications (with some of their windows excepted); or, with
// `window` set, that one window alone, independent of the desktop (a
// screenshot of a window; `display` and the lists are then unused).
struct ContentFilter {
  std::optional<std::uint32_t> window{};
  displays::DisplayID display = 0;
  std::vector<std::uint32_t> excludedWindows{};
  std::vector<int> excludedApplications{};  // process ids
  std::vector<std::uint32_t> exceptedWindows{};
  friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

// A time as value / timescale seconds (CMTime).
struct Time {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  friend bool operator==(const Time&, const Time&) = default;
};

constexpr std::uint32_t pixelFormat420v = 875704438;  // '420v': bi-planar 4:2:0, video range

struct StreamConfiguration {
  int width = 0;
  int height = 0;
  std::optional<displays::Rect> sourceRect{};  // display-local points
  bool opaqueBlackBackground = false;          // otherwise the system's default
  Time minimumFrameInterval{};
  std::optional<int> queueDepth{};  // the system's default (3) when absent
  bool showsCursor = true;
  bool ignoresShadowsSingleWindow = false;
  bool capturesAudio = false;
  int sampleRate = 48000;
  int channelCount = 2;
  bool excludesCurrentProcessAudio = false;
  std::uint32_t pixelFormat = pixelFormat420v;
  std::string colorMatrix{};  // "ITU_R_709_2"
  std::string colorSpace{};   // "sRGB"
  friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

enum class OutputType { screen, audio, microphone };

// Frame information attachment keys and the complete status.
inline constexpr const char* frameInfoStatus = "SCStreamFrameInfoStatus";
inline constexpr const char* frameInfoDisplayTime = "SCStreamFrameInfoDisplayTime";
constexpr std::int64_t frameStatusComplete = 0;

// A sample buffer of a stream: a screen frame (its image buffer and frame
// information) or a stretch of sound (its stream format and PCM data).
struct SampleBuffer {
  bool valid = true;
  double presentationSeconds = 0;  // on the host clock
  std::vector<defaults::Dictionary> attachments{};
  PixelBufferRef imageBuffer{};
  std::optional<audio::AudioFormat> audioFormat{};
  std::uint32_t sampleCount = 0;
  std::vector<audio::AudioBuffer> audioData{};
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

class Stream;

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void didOutputSampleBuffer(Stream& stream, const SampleBufferRef& sample, OutputType type) = 0;
};

class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  virtual void didStopWithError(Stream& stream, const Error& error) = 0;
};

using Completion = std::function<void(std::optional<Error>)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // Samples of `type` go to `output` on `queue` while the output lives.
  virtual std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output, OutputType type,
                                               SerialQueue& queue) = 0;
  virtual void startCapture(Completion done) = 0;
  virtual void stopCapture(Completion done) = 0;
  virtual void updateConfiguration(const StreamConfiguration& configuration, Completion done) = 0;
};

// An 8-bit RGB screenshot, rows packed.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb{};
};

class ScreenCaptureKit {
 public:
  virtual ~ScreenCaptureKit() = default;
  virtual void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) = 0;
  virtual std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             std::weak_ptr<StreamDelegate> delegate) = 0;
  // One screenshot (the screenshot manager).
  virtual void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                            std::function<void(std::optional<Image>, std::optional<Error>)> done) = 0;
};

}  // namespace platform::capture
