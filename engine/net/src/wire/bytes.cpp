#include "brimlock_net/wire/bytes.hpp"

#include <cstring>

namespace brimlock_net::wire {

Bytes Bytes::copy(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::shared_ptr<std::uint8_t[]> storage = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(storage.get(), bytes.data(), bytes.size());
  const std::uint8_t* data = storage.get();
  return Bytes(std::move(storage), data, bytes.size());
}

Bytes Bytes::copy(std::string_view text) {
  return copy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes Bytes::adopt(std::vector<std::uint8_t>&& bytes) {
  auto holder = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  const std::uint8_t* data = holder->data();
  const std::size_t size = holder->size();
  return Bytes(std::move(holder), data, size);
}

bool operator==(const Bytes& a, const Bytes& b) noexcept {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace brimlock_net::wire
