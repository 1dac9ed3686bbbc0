#pragma once
// The objects whose engine pieces (the running overlay node) are still to be
// built. Their exports are part of the contract already; until the pieces
// land every one of them gives its failure value: absent, false, empty text
// or an empty status.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/native/media_identity.hpp"
#include "brimlock_ffi/native/media_socket.hpp"
#include "brimlock_ffi/native/mesh_login.hpp"

namespace brimlock_ffi::native {

using SocketRef = abi::Ref<MediaSocket>;
using IdentityRef = abi::Ref<MediaIdentity>;

class MeshListener {
 public:
  boost::asio::awaitable<std::optional<SocketRef>> accept() { co_return std::nullopt; }
  void close() {}
};

class MeshNode {
 public:
  std::optional<std::string> address_for(std::string) { return std::nullopt; }
  void close() {}
  boost::asio::awaitable<std::optional<SocketRef>> dial(IdentityRef, std::string, std::string) {
    co_return std::nullopt;
  }
  boost::asio::awaitable<void> logout() { co_return; }
  std::optional<abi::Ref<MeshListener>> serve(IdentityRef, std::vector<std::string>) { return std::nullopt; }
  std::string state() { return {}; }
  MeshStatus status() { return {}; }
};

}  // namespace brimlock_ffi::native
