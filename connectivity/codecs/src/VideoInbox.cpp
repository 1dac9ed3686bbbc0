#include "connectivity/codecs/VideoRecords.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::connectivity {
namespace {

// The consuming task: it reaches its inbox only while the inbox still runs it.
struct Consuming {
  VideoInbox* inbox = nullptr;
};

bool isKeyFrame(const VideoInbox::Item& item) {
  return !item.bytes.empty() && item.bytes[0] == 1;
}

void step(const std::shared_ptr<Consuming>& run, platform::Runtime& runtime) {
  VideoInbox* inbox = run->inbox;
  if (inbox == nullptr || inbox->active != run) return;
  if (inbox->pending.empty() || !inbox->consume) {
    run->inbox = nullptr;
    inbox->active.reset();
    return;
  }
  VideoInbox::Item item = std::move(inbox->pending.front());
  inbox->pending.erase(inbox->pending.begin());
  // `done` may come at once or later, from any thread: the next item goes in
  // a main-actor turn of its own either way.
  auto done = [run, &runtime] { runtime.main().post([run, &runtime] { step(run, runtime); }); };
  inbox->consume(std::move(item), std::move(done));
}

}  // namespace

void VideoInbox::push(Item item, platform::Runtime& runtime) {
  if (stopped) return;
  if (isKeyFrame(item)) pending.clear();
  pending.push_back(std::move(item));
  if (active) return;
  auto run = std::make_shared<Consuming>();
  run->inbox = this;
  active = run;
  // An idle inbox hands the packet over at once: decoding starts in the turn
  // its last piece arrived in.
  step(run, runtime);
}

void VideoInbox::stop() {
  stopped = true;
  pending.clear();
  if (active) std::static_pointer_cast<Consuming>(active)->inbox = nullptr;
  active.reset();
}

}  // namespace brimlock::connectivity
