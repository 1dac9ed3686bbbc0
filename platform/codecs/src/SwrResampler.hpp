#pragma once
// PCM to PCM on libswresample: sample type, layout, channel count and rate.

#include <memory>

#include "platform/codecs/AudioConverter.hpp"

namespace platform::codecs {

std::unique_ptr<AudioConverter> makeSwrResampler(const audio::AudioFormat& from, const audio::AudioFormat& to);

}  // namespace platform::codecs
