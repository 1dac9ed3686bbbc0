// The native unit's functions and the media socket's receive.
// GCC's optimiser reports optionals kept across a coroutine's suspension as
// maybe uninitialised (a false positive of its coroutine lowering).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tls/secret_der.hpp"

namespace brimlock_ffi::native {

using abi::Ref;

std::optional<Ref<MediaIdentity>> new_media_identity() {
  auto identity = brimlock_net::tls::Identity::generate();
  if (!identity) return std::nullopt;
  return Ref<MediaIdentity>::make(std::move(*identity));
}

std::optional<Ref<MediaIdentity>> restore_media_identity(std::vector<std::uint8_t> cert,
                                                         std::vector<std::uint8_t> key) {
  // The key leaves the interface's buffer for one that is wiped when dropped.
  brimlock_net::tls::SecretDer secret(key.begin(), key.end());
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  auto identity = brimlock_net::tls::Identity::from_der(std::move(cert), std::move(secret));
  if (!identity) return std::nullopt;
  return Ref<MediaIdentity>::make(std::move(*identity));
}

namespace {

std::optional<MediaFrame> lifted(std::optional<brimlock_core::media::MediaFrame> frame) {
  if (!frame) return std::nullopt;
  return MediaFrame{frame->kind, std::move(frame->bytes)};
}

}  // namespace

boost::asio::awaitable<std::optional<MediaFrame>> MediaSocket::receive(bool bootstrap) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (!bootstrap) co_return lifted(co_await session_->receive(false));
  // The advance runs inside the engine runtime: its clock bounds the wait.
  auto rt = brimlock_net::async::Runtime::current();
  if (!rt) throw std::runtime_error("Brimlock IO runtime");
  auto first = co_await (session_->receive(true) || rt->sleep(kBootstrapReceiveBound));
  if (first.index() != 0) co_return std::nullopt;
  co_return lifted(std::get<0>(std::move(first)));
}

}  // namespace brimlock_ffi::native
