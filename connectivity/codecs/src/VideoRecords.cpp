/*
 * Decodes packets of the current region and tracks when a key frame is needed before decoding can
 * go on. A packet is parsed, then checked for its region and its counter before it reaches the
 * decoder. The needSync flag carries a loss over to later calls, until a key frame with a working
 * decoder clears it.
 */
#include "connectivity/codecs/VideoRecords.hpp"

#include "connectivity/codecs/VideoPacket.hpp"

namespace brimlock::connectivity {

HEVCDecoder::~HEVCDecoder() {
  if (decoder) decoder->invalidate();
}

HEVCDecoder::Decoded HEVCDecoder::decode(const platform::codecs::Bytes& packet, const protocol::Uuid& currentRegion) {
  Decoded result;
  if (region != currentRegion) {
    // A new region's stream starts at its own key frame and counter.
    region = currentRegion;
    sequence.reset();
    needSync = true;
  }
  const auto view = VideoPacket::parse(packet.data(), packet.size());
  if (!view) {
    // A frame was lost in it: what follows refers to it.
    needSync = true;
    return result;
  }
  result.keyFrame = view->keyFrame;
  result.sendMicros = view->sendMicros;
  if (view->region != currentRegion) {
    result.status = Status::otherRegion;
    return result;
  }
  if (sequence) {
    // The signed 32-bit difference keeps the order when the counter wraps: 4294967295 to 0 is a
    // step of 1, while a repeat gives 0 and is stale.
    const auto step = static_cast<std::int32_t>(view->counter - *sequence);
    if (step <= 0) {
      result.status = Status::stale;
      return result;
    }
    if (step != 1) needSync = true;
  }
  // Stored before decoding, so a frame refused below still counts and its successor is no gap.
  sequence = view->counter;

  if (view->keyFrame) {
    if (!decoder || !format || format->parameterSets != view->parameterSets) {
      if (decoder) decoder->invalidate();
      decoder.reset();
      format.reset();
      auto next = std::make_shared<platform::codecs::FormatDescription>();
      next->parameterSets = view->parameterSets;
      decoder = codecs_->makeDecompressionSession(*next);
      if (!decoder) {
        needSync = true;
        result.status = Status::needKeyframe;
        return result;
      }
      format = std::move(next);
    }
    needSync = false;
  }
  if (needSync || !decoder) {
    needSync = true;
    result.status = Status::needKeyframe;
    return result;
  }
  auto decoded = decoder->decodeFrame(view->frame, view->frameSize);
  if (decoded.status != 0) {
    needSync = true;
    result.status = Status::needKeyframe;
    return result;
  }
  if (format && decoded.image) {
    if (format->width != decoded.image->width || format->height != decoded.image->height) {
      // The new size goes into a copy, so a holder of the earlier description sees no change; the
      // parameter sets stay equal and the next key frame keeps the decoder.
      auto sized = std::make_shared<platform::codecs::FormatDescription>(*format);
      sized->width = decoded.image->width;
      sized->height = decoded.image->height;
      format = std::move(sized);
    }
  }
  result.output.image = std::move(decoded.image);
  result.status = result.output.image ? Status::picture : Status::noPicture;
  return result;
}

}  // namespace brimlock::connectivity
