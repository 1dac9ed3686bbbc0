#include "wire/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brimlock_net::wire {
namespace {

constexpr int raw_window_bits = -15;  // negative: no zlib header or trailer
constexpr int level = 6;
constexpr std::size_t working_buffer = 32 * 1024;

}  // namespace

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> payload) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, raw_window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(payload.size())));
  s.next_in = const_cast<Bytef*>(payload.data());
  s.avail_in = static_cast<uInt>(payload.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // The bound guarantees one call finishes the stream.
  const int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) std::abort();
  return out;
}

std::expected<std::vector<std::uint8_t>, Error> inflate_control(std::span<const std::uint8_t> payload,
                                                                std::size_t limit) {
  z_stream s{};
  if (inflateInit2(&s, raw_window_bits) != Z_OK) std::abort();
  s.next_in = const_cast<Bytef*>(payload.data());
  s.avail_in = static_cast<uInt>(payload.size());

  std::vector<std::uint8_t> out;
  std::uint8_t work[working_buffer];
  std::expected<std::vector<std::uint8_t>, Error> result = std::unexpected(Error::malformed(Channel::Control));
  for (;;) {
    s.next_out = work;
    s.avail_out = sizeof work;
    const int rc = inflate(&s, Z_NO_FLUSH);
    const std::size_t produced = sizeof work - s.avail_out;
    if (out.size() + produced > limit) {
      result = std::unexpected(Error::oversize(Channel::Control, limit + 1));
      break;
    }
    out.insert(out.end(), work, work + produced);
    if (rc == Z_STREAM_END) {
      // Bytes after the end of the stream are not part of any payload.
      if (s.avail_in == 0) result = std::move(out);
      break;
    }
    // Corrupt data, or a stream that stops before its end.
    if (rc != Z_OK || (produced == 0 && s.avail_in == 0)) break;
  }
  inflateEnd(&s);
  return result;
}

}  // namespace brimlock_net::wire
