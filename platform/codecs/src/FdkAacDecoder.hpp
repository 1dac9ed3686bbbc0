#pragma once
// The AAC-ELD decoder on libfdk-aac: raw access units in, 32-bit float PCM out.

#include <memory>

#include "platform/codecs/AudioConverter.hpp"

namespace platform::codecs {

std::unique_ptr<AudioConverter> makeFdkAacDecoder(const StreamDescription& from, const audio::AudioFormat& to);

}  // namespace platform::codecs
