#pragma once
// The standing direct media port as an engine object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/native/media_socket.hpp"

namespace brimlock_ffi::native {

inline constexpr std::uint16_t kDirectPort = 49542;

class DirectListener {
 public:
  boost::asio::awaitable<std::optional<abi::Ref<MediaSocket>>> accept() { co_return std::nullopt; }
  void close() {}
  void set_pins(std::vector<std::string>) {}
};

}  // namespace brimlock_ffi::native
