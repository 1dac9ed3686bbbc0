/*
 * Packs packets of varying size back to back into one block allocated up front, with an offset and
 * size kept for each.
 */
#include "platform/codecs/AudioBuffers.hpp"

#include <cstring>

namespace platform::codecs {

CompressedBuffer::CompressedBuffer(const StreamDescription& format, std::uint32_t packetCapacity,
                                   std::uint32_t maximumPacketSize)
    : format_(format),
      packetCapacity_(packetCapacity),
      maximumPacketSize_(maximumPacketSize),
      data_(std::size_t(packetCapacity) * maximumPacketSize) {}

bool CompressedBuffer::append(const std::uint8_t* bytes, std::uint32_t size) {
  if (packetCount() >= packetCapacity_ || size > maximumPacketSize_) return false;
  // An empty packet copies nothing but still takes a slot and a description.
  if (size > 0) std::memcpy(data_.data() + used_, bytes, size);
  descriptions_.push_back({used_, size});
  used_ += size;
  return true;
}

}  // namespace platform::codecs
