#pragma once
// The virtual Mac's ScreenCaptureKit: shareable content from the world's
// displays, windows and apps; streams that render the filtered display at the
// configured size every minimum frame interval on the runtime's clock (and
// the world's sound every 10 ms when they capture audio); screenshots.
// Completion handlers run on the main actor, posted after the scripted delay.
//
// Tests script failures and delays through the public fields, and reach the
// streams made (SimStream) to deliver their own samples or stop one with an
// error.

#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/ScreenCaptureKit.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/sim/Mac.hpp"

namespace platform::sim {

class SimStream final : public capture::Stream, public std::enable_shared_from_this<SimStream> {
 public:
  SimStream(Mac& mac, Runtime& runtime, capture::ContentFilter filter, capture::StreamConfiguration configuration,
            std::weak_ptr<capture::StreamDelegate> delegate);
  ~SimStream() override;

  std::optional<capture::Error> addStreamOutput(std::weak_ptr<capture::StreamOutput> output, capture::OutputType type,
                                                SerialQueue& queue) override;
  void startCapture(capture::Completion done) override;
  void stopCapture(capture::Completion done) override;
  void updateConfiguration(const capture::StreamConfiguration& configuration, capture::Completion done) override;

  // Hands `sample` to the outputs of `type` on their queues.
  void deliver(capture::SampleBufferRef sample, capture::OutputType type);
  // The system stops the stream: the delegate hears of it at once.
  void fail(capture::Error error);

  const capture::ContentFilter& filter() const { return filter_; }
  const capture::StreamConfiguration& configuration() const { return configuration_; }
  bool running() const { return running_; }
  int outputs(capture::OutputType type) const;
  int framesRendered = 0;
  int updates = 0;

  // Scripted behaviour.
  std::optional<capture::Error> refuseOutput{};
  std::optional<capture::Error> startError{};
  std::optional<capture::Error> stopError{};
  std::optional<capture::Error> updateError{};
  Duration startDelay{0};
  bool rendersFrames = true;  // false: only deliver() sends screen samples

 private:
  struct Output {
    std::weak_ptr<capture::StreamOutput> output;
    capture::OutputType type;
    SerialQueue* queue;
  };
  // Each timer fires at a fixed deadline, the last one plus the period, so
  // drawing time never stretches the period.
  void scheduleFrame(Instant due);
  void scheduleSound(Instant due);
  void renderOne();
  void sendSound();
  void later(Duration delay, std::function<void()> work);

  Mac& mac_;
  Runtime& runtime_;
  capture::ContentFilter filter_;
  capture::StreamConfiguration configuration_;
  std::weak_ptr<capture::StreamDelegate> delegate_;
  std::vector<Output> outputs_;
  bool running_ = false;
  std::optional<Clock::TimerId> frameTimer_, soundTimer_;
};

class SimScreenCaptureKit final : public capture::ScreenCaptureKit {
 public:
  SimScreenCaptureKit(Mac& mac, Runtime& runtime) : mac_(mac), runtime_(runtime) {}

  void shareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly,
      std::function<void(std::optional<capture::ShareableContent>, std::optional<capture::Error>)> done) override;
  std::shared_ptr<capture::Stream> makeStream(const capture::ContentFilter& filter,
                                              const capture::StreamConfiguration& configuration,
                                              std::weak_ptr<capture::StreamDelegate> delegate) override;
  void captureImage(const capture::ContentFilter& filter, const capture::StreamConfiguration& configuration,
                    std::function<void(std::optional<capture::Image>, std::optional<capture::Error>)> done) override;

  // Scripted behaviour: errors, and how long each answer takes.
  std::optional<capture::Error> contentError{};
  std::optional<capture::Error> screenshotError{};
  Duration contentDelay{0};
  Duration screenshotDelay{0};
  // Applied to every stream made from now on.
  std::function<void(SimStream&)> onMake{};

  // Streams made, oldest first.
  std::vector<std::weak_ptr<SimStream>> streams;
  std::vector<capture::StreamConfiguration> screenshots;  // configurations asked for

 private:
  void later(Duration delay, std::function<void()> work);
  Mac& mac_;
  Runtime& runtime_;
};

}  // namespace platform::sim
