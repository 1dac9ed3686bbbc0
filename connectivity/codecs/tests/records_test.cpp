/*
 * Checks two cleanup rules: a decoder invalidates its session when it is destroyed, and a one-shot
 * resume delivers only its first value and lets go of what its callback holds.
 */
#include <gtest/gtest.h>

#include <memory>

#include "connectivity/codecs/VideoRecords.hpp"

namespace brimlock::connectivity {
namespace {

struct CountingSession final : platform::codecs::DecompressionSession {
  int* invalidations;
  explicit CountingSession(int* n) : invalidations(n) {}
  platform::codecs::DecodedFrame decodeFrame(const std::uint8_t*, std::size_t) override { return {}; }
  void invalidate() override { ++*invalidations; }
};

TEST(VideoRecords, DecoderInvalidatesItsSessionWhenItGoes) {
  int invalidations = 0;
  {
    // Without a session there is nothing to invalidate, so this one adds nothing to the count.
    HEVCDecoder empty;
  }
  {
    HEVCDecoder decoder;
    decoder.decoder = std::make_shared<CountingSession>(&invalidations);
  }
  EXPECT_EQ(invalidations, 1);
}

TEST(VideoRecords, ResumeOnceResumesOnceAndDropsWhatIsLeft) {
  int resumed = 0;
  std::optional<int> got;
  {
    ResumeOnce<int> once([&](std::optional<int> v) {
      ++resumed;
      got = v;
    });
    EXPECT_TRUE(once.resume(7));
    EXPECT_FALSE(once.resume(8));
  }
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(got, 7);

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    ResumeOnce<int> once([held](std::optional<int>) {});
    // From here the callback holds the only reference, so `watch` shows exactly when it is let go.
    held.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace brimlock::connectivity
