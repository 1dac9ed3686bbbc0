#include "connectivity/codecs/VideoRecords.hpp"

namespace brimlock::connectivity {

HEVCDecoder::~HEVCDecoder() {
  if (decoder) decoder->invalidate();
}

}  // namespace brimlock::connectivity
