/*
 * Repeats a key-frame request on a timer until a key frame of the current region arrives. Waiting
 * for a region's first frame uses one timer, which turns into a request when nothing comes in
 * time; a request goes out at once and then chains one retry timer after another. Both paths share
 * the region, the timer handles and the time of the last request.
 */
#include "connectivity/codecs/VideoRecords.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::connectivity {
namespace {

// One pending timer of the recovery; cancelled through the handle it keeps.
struct Timer {
  platform::Clock* clock = nullptr;
  platform::Clock::TimerId id = 0;
  bool live = true;
};

void cancel(TaskHandle& handle) {
  if (!handle) return;
  auto timer = std::static_pointer_cast<Timer>(handle);
  if (timer->live) timer->clock->cancel(timer->id);
  timer->live = false;
  handle.reset();
}

TaskHandle after(platform::Runtime& runtime, double seconds, std::function<void()> work) {
  auto timer = std::make_shared<Timer>();
  timer->clock = &runtime.clock();
  timer->id = runtime.clock().schedule(runtime.now() + platform::seconds(seconds), [timer, work = std::move(work)] {
    // A callback that still runs after its timer was cancelled finds the flag cleared and does
    // nothing.
    if (!timer->live) return;
    timer->live = false;
    work();
  });
  return timer;
}

double nowSeconds(platform::Runtime& runtime) {
  return platform::toSeconds(runtime.now().sinceOrigin);
}

void ask(KeyframeRecovery& recovery, platform::Runtime& runtime, const std::function<void()>& request) {
  const double now = nowSeconds(runtime);
  // Zero means nothing was requested yet, so the first request passes. A change of region does not
  // reset the time, so a request soon after another waits for the retry timer.
  if (recovery.lastRequest > 0 && now - recovery.lastRequest < KeyframeRecovery::retryInterval) return;
  recovery.lastRequest = now;
  request();
}

void keepAsking(KeyframeRecovery& recovery, platform::Runtime& runtime, std::function<void()> request) {
  recovery.retry = after(runtime, KeyframeRecovery::retryInterval, [&recovery, &runtime, request] {
    recovery.retry.reset();
    ask(recovery, runtime, request);
    keepAsking(recovery, runtime, request);
  });
}

}  // namespace

void KeyframeRecovery::expect(const protocol::Uuid& next, platform::Runtime& runtime, std::function<void()> request) {
  if (region != next) cancel(retry);
  region = next;
  cancel(firstFrame);
  firstFrame = after(runtime, firstFrameWait, [this, next, &runtime, request] {
    firstFrame.reset();
    need(next, runtime, request);
  });
}

void KeyframeRecovery::need(const protocol::Uuid& next, platform::Runtime& runtime, std::function<void()> request) {
  if (retry && region == next) return;  // already asking
  cancel(retry);
  region = next;
  ask(*this, runtime, request);
  keepAsking(*this, runtime, std::move(request));
}

void KeyframeRecovery::arrived(const protocol::Uuid& of, bool keyFrame) {
  if (region != of) return;
  cancel(firstFrame);
  // An ordinary frame ends only the first-frame wait; the retries go on until a key frame comes.
  if (keyFrame) cancel(retry);
}

void KeyframeRecovery::stop() {
  cancel(firstFrame);
  cancel(retry);
}

}  // namespace brimlock::connectivity
