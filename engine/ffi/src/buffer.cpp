/*
 * Creates, checks, grows and frees the malloc-backed byte buffers that cross the C interface by
 * value, and validates UTF-8. Whoever holds an EngineBuffer owns its block: it goes back through
 * free or reserve, or into an OwnedBuffer, whose destructor frees it. buffer_fault holds the
 * shared rule that len stays within capacity and that a null pointer carries neither. The extern C
 * entries run their bodies through call, which also gets the caller's status.
 */
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "brimlock_ffi/codec.hpp"

namespace brimlock_ffi::abi {

// Copies the bytes, so the source may go away afterwards. Empty input gives the null buffer
// without calling malloc, a form buffer_fault accepts.
EngineBuffer make_buffer(std::span<const std::uint8_t> bytes) {
  EngineBuffer out{0, 0, nullptr};
  if (bytes.empty()) return out;
  out.data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (!out.data) throw std::bad_alloc();
  std::memcpy(out.data, bytes.data(), bytes.size());
  out.capacity = out.len = bytes.size();
  return out;
}

std::optional<std::string> buffer_fault(const EngineBuffer& buffer) {
  if (!buffer.data) {
    if (buffer.capacity != 0) return "null buffer with non-zero capacity";
    if (buffer.len != 0) return "null buffer with non-zero length";
  }
  if (buffer.len > buffer.capacity) return "buffer length exceeds its capacity";
  return std::nullopt;
}

void free_buffer(EngineBuffer buffer) {
  if (auto fault = buffer_fault(buffer)) throw std::runtime_error(*fault);
  std::free(buffer.data);
}

OwnedBuffer::~OwnedBuffer() {
  std::free(buffer_.data);
}

// The span points into the owned block and must not outlive this object.
std::span<const std::uint8_t> OwnedBuffer::bytes() const {
  if (auto fault = buffer_fault(buffer_)) throw std::runtime_error(*fault);
  return {buffer_.data, static_cast<std::size_t>(buffer_.len)};
}

// Reporting a failure must not throw: if copying the text runs out of memory, the code still
// stands and the text stays empty.
void set_panic(EngineCallStatus* status, std::string_view text) {
  status->code = 2;
  try {
    status->error_buf = make_buffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (...) {
    status->error_buf = EngineBuffer{0, 0, nullptr};
  }
}

bool valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last byte of the sequence: with 2 bytes and a lead byte at 1, n =
    // 1 gives 2, which is outside.
    if (i + n >= b.size()) return false;  // the sequence runs past the end
    // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and ends at 3 * 64 + 0x29 =
    // 0xE9.
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace brimlock_ffi::abi

using brimlock_ffi::abi::call;

extern "C" {

EngineBuffer brimlock_ffi_buffer_from_bytes(HostBytes bytes, EngineCallStatus* status) {
  return call(status, [&] {
    // Checked before the cast to size_t, which would turn -1 into a huge count.
    if (bytes.len < 0) throw std::runtime_error("bytes length negative or overflowed");
    if (!bytes.data && bytes.len != 0) throw std::runtime_error("null bytes with a non-zero length");
    return brimlock_ffi::abi::make_buffer({bytes.data, static_cast<std::size_t>(bytes.len)});
  });
}

void brimlock_ffi_buffer_free(EngineBuffer buffer, EngineCallStatus* status) {
  call(status, [&] { brimlock_ffi::abi::free_buffer(buffer); });
}

EngineBuffer brimlock_ffi_buffer_alloc(uint64_t size, EngineCallStatus* status) {
  return call(status, [&] {
    EngineBuffer out{0, 0, nullptr};
    if (size == 0) return out;
    // Zeroed, because len covers the whole block at once and its bytes count as content from the
    // start.
    out.data = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (!out.data) throw std::bad_alloc();
    out.capacity = out.len = size;
    return out;
  });
}

// Consumes the buffer passed in: each failure frees it before throwing, so the caller must drop
// the old value and go on with the returned one.
EngineBuffer brimlock_ffi_buffer_reserve(EngineBuffer buffer, uint64_t additional, EngineCallStatus* status) {
  return call(status, [&] {
    if (auto fault = brimlock_ffi::abi::buffer_fault(buffer)) {
      std::free(buffer.data);
      throw std::runtime_error(*fault);
    }
    // The fault check has shown len <= capacity, so this cannot wrap. Capacity 16 with len 10
    // takes 6 more in place; 7 more reallocates to exactly 17.
    if (buffer.capacity - buffer.len >= additional) return buffer;
    if (additional > std::numeric_limits<uint64_t>::max() - buffer.len) {
      std::free(buffer.data);
      throw std::runtime_error("buffer capacity overflowed");
    }
    const uint64_t capacity = buffer.len + additional;
    auto* data = static_cast<std::uint8_t*>(std::realloc(buffer.data, capacity));
    // A failed realloc leaves the old block allocated, so it has to be freed here.
    if (!data) {
      std::free(buffer.data);
      throw std::bad_alloc();
    }
    return EngineBuffer{capacity, buffer.len, data};
  });
}

}  // extern "C"
