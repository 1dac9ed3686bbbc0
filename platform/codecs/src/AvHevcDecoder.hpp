#pragma once
// The HEVC decompression session on libavcodec.

#include <memory>

#include "platform/codecs/CompressionSession.hpp"

namespace platform::codecs {

std::shared_ptr<DecompressionSession> makeAvHevcDecoder(const FormatDescription& format);

}  // namespace platform::codecs
