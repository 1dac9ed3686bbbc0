#pragma once
// The AAC-ELD encoder on libfdk-aac: 32-bit float non-interleaved PCM in.

#include <memory>

#include "platform/codecs/AudioConverter.hpp"

namespace platform::codecs {

std::unique_ptr<AudioConverter> makeFdkAacEncoder(const audio::AudioFormat& from, const StreamDescription& to);

}  // namespace platform::codecs
