#pragma once
// A shared, immutable byte buffer: copying a Bytes or slicing it copies no
// bytes, only a reference to the storage, which lives as long as any slice
// of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace brimlock_net::wire {

class Bytes {
 public:
  Bytes() noexcept = default;
  // A view of size bytes at data, kept alive by owner.
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) noexcept
      : owner_(std::move(owner)), data_(data), size_(size) {}

  static Bytes copy(std::span<const std::uint8_t> bytes);
  static Bytes copy(std::string_view text);
  // Takes the vector's storage without copying.
  static Bytes adopt(std::vector<std::uint8_t>&& bytes);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  // The bytes offset .. offset + length, sharing this storage.
  Bytes slice(std::size_t offset, std::size_t length) const noexcept { return {owner_, data_ + offset, length}; }
  // True when other views the same storage (not merely equal content).
  bool shares_storage_with(const Bytes& other) const noexcept { return owner_ && owner_ == other.owner_; }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept;

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace brimlock_net::wire
