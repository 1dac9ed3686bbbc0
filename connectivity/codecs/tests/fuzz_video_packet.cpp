// Received bytes read as a native video packet: never a read outside them,
// and whatever is accepted points inside them and builds back to the same
// packet (the counter aside, which the sender's engine writes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connectivity/codecs/VideoPacket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brimlock::connectivity::VideoPacket;
  const auto view = VideoPacket::parse(data, size);
  if (!view) return 0;
  if (view->frame < data || view->frame + view->frameSize != data + size || view->frameSize < 5) std::abort();
  platform::codecs::EncodedSample sample;
  if (!view->keyFrame) sample.notSync = true;
  sample.data = std::make_shared<const platform::codecs::Bytes>(view->frame, view->frame + view->frameSize);
  auto format = std::make_shared<platform::codecs::FormatDescription>();
  format->parameterSets = view->parameterSets;
  sample.format = format;
  const auto micros = view->sendMicros > 0x7FFFFFFFFFFFFFFFull / 1000 ? 0 : view->sendMicros;
  const auto rebuilt = VideoPacket::build(sample, view->region, std::int64_t(micros * 1000));
  if (!rebuilt || rebuilt->size() != size || std::memcmp(rebuilt->data() + 13, data + 13, size - 13) != 0 ||
      (*rebuilt)[0] != data[0])
    std::abort();
  return 0;
}
