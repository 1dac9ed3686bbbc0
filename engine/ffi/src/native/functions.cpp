// The native unit's functions and the media socket's receive.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/transport/runtime.hpp"

namespace brimlock_ffi::native {

using abi::Ref;

std::optional<Ref<MediaIdentity>> new_media_identity() {
  auto identity = brimlock_net::identity::Identity::generate();
  if (!identity) return std::nullopt;
  return Ref<MediaIdentity>::make(std::move(*identity));
}

std::optional<Ref<MediaIdentity>> restore_media_identity(std::vector<std::uint8_t> cert, std::vector<std::uint8_t> key) {
  auto identity = brimlock_net::identity::Identity::from_der(std::move(cert), std::move(key));
  if (!identity) return std::nullopt;
  return Ref<MediaIdentity>::make(std::move(*identity));
}

boost::asio::awaitable<std::optional<MediaFrame>> MediaSocket::receive(bool bootstrap) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::optional<brimlock_core::media::MediaFrame> frame;
  if (bootstrap) {
    // The advance runs inside the engine runtime: its clock bounds the wait.
    auto rt = brimlock_net::transport::Runtime::current();
    if (!rt) throw std::runtime_error("Brimlock IO runtime");
    auto first = co_await (session_->receive(true) || rt->sleep(kBootstrapReceiveBound));
    if (first.index() == 0) frame = std::move(std::get<0>(first));
  } else {
    frame = co_await session_->receive(false);
  }
  if (!frame) co_return std::nullopt;
  co_return MediaFrame{frame->kind, std::move(frame->bytes)};
}

// The pieces below are still to be built; each gives its failure value.
boost::asio::awaitable<std::optional<Ref<DirectListener>>> bind_direct_listener(Ref<MediaIdentity>,
                                                                                std::vector<std::string>) {
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<Ref<MediaSocket>>> dial_direct_media(Ref<MediaIdentity>, std::string,
                                                                          std::vector<std::string>, std::uint32_t) {
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> mesh_login_with_key(std::string, std::string, std::string,
                                                                       std::optional<std::string>) {
  co_return std::nullopt;
}

std::string mesh_machine_key() { return {}; }

boost::asio::awaitable<std::optional<Ref<MediaIce>>> prepare_media_ice(bool, std::vector<std::string>,
                                                                       std::vector<std::string>) {
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<Ref<MeshNode>>> resume_mesh(std::string) { co_return std::nullopt; }

boost::asio::awaitable<std::optional<Ref<MeshLogin>>> start_mesh_login(std::string, std::string,
                                                                       std::optional<std::string>) {
  co_return std::nullopt;
}

}  // namespace brimlock_ffi::native
