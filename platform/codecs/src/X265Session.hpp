#pragma once
// The HEVC compression session on x265.

#include <memory>

#include "platform/codecs/CompressionSession.hpp"

namespace platform::codecs {

std::shared_ptr<CompressionSession> makeX265Session(int width, int height);

}  // namespace platform::codecs
