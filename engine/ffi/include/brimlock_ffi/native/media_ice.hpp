#pragma once
// ICE media as engine objects: MediaIce wraps one prepared side (its
// signal, its NAT mapping text, one dial or one answer), MediaAnswer the
// answering side's listener until the host takes the phone's connection.
// The bounds are the interface's: 10 s to prepare, 18 s for a dial, 21 s
// for an accept; each gives its failure value (absent) when it runs out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_core/media/ice.hpp"
#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/native/media_identity.hpp"
#include "brimlock_ffi/native/media_socket.hpp"

namespace brimlock_ffi::native {

inline constexpr std::chrono::seconds kPrepareIceBound{10};
inline constexpr std::chrono::seconds kIceDialBound{18};

class MediaAnswer {
 public:
  explicit MediaAnswer(std::shared_ptr<brimlock_core::media::MediaAnswer> answer) : answer_(std::move(answer)) {}
  // The phone's connection as an accepting-side socket, within 21 s.
  boost::asio::awaitable<std::optional<abi::Ref<MediaSocket>>> accept();

 private:
  std::shared_ptr<brimlock_core::media::MediaAnswer> answer_;
};

class MediaIce {
 public:
  explicit MediaIce(std::shared_ptr<brimlock_core::media::Ice> ice) : ice_(std::move(ice)) {}

  boost::asio::awaitable<std::optional<abi::Ref<MediaAnswer>>> answer(abi::Ref<MediaIdentity> id, std::string pin,
                                                                      std::vector<std::uint8_t> signal);
  // A dialing-side socket that keeps the dial's path set, within 18 s.
  boost::asio::awaitable<std::optional<abi::Ref<MediaSocket>>> dial(abi::Ref<MediaIdentity> id, std::string pin,
                                                                    std::vector<std::uint8_t> signal,
                                                                    std::optional<std::string> via);
  std::string nat() { return ice_->nat(); }
  std::vector<std::uint8_t> signal() {
    const auto offer = ice_->offer();
    return {offer.begin(), offer.end()};
  }

 private:
  std::shared_ptr<brimlock_core::media::Ice> ice_;
};

}  // namespace brimlock_ffi::native
