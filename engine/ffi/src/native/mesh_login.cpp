// The mesh logins: the machine key, the browser login object and the
// auth-key login, with their input rules and time bounds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "brimlock_ffi/native/mesh_login.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <stdexcept>

#include "brimlock_ffi/interface.hpp"
#include "brimlock_ffi/objects.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/keys.hpp"

namespace brimlock_ffi::native {

namespace login = brimlock_net::tailnet::login;
using abi::Ref;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// These bounds cover a whole network exchange each, not single requests.
constexpr std::chrono::seconds kStartBound{25};
constexpr std::chrono::seconds kKeyLoginBound{30};
// Both limits count bytes and are inclusive: 512 passes, 513 is refused.
constexpr std::size_t kMaxControlUrl = 512;
constexpr std::size_t kMaxAuthKey = 512;

// Throws where the runtime is missing, unlike the dials, which return an absent value. Callers of
// the logins therefore see an error and not a refused login.
brimlock_net::async::Runtime engine_runtime() {
  auto runtime = brimlock_net::async::Runtime::current();
  if (!runtime) throw std::runtime_error("Brimlock IO runtime");
  return *runtime;
}

}  // namespace

std::optional<std::string_view> mesh_control_url(const std::optional<std::string>& control) {
  if (!control || !control->starts_with("https://") || control->size() > kMaxControlUrl) return std::nullopt;
  return std::string_view(*control);
}

// url_ copies the address before pending is moved into pending_. Members initialise in declaration
// order, so url_ has to be declared first in the class.
MeshLogin::MeshLogin(login::PendingLogin pending) : url_(pending.auth_url), pending_(std::move(pending)) {
  auto [tx, rx] = brimlock_net::async::make_watch<bool>(false);
  cancelled_ = std::move(tx);
  cancelled_seen_ = std::move(rx);
}

// Works before, during or after authorize: the flag stays set, so an authorize started later
// returns nothing.
void MeshLogin::cancel() {
  cancelled_.send(true);
}

// Waits for the browser login to finish and gives its result text. It can be used once, as the
// pending login is taken out for good; a second call finds none and returns nothing.
boost::asio::awaitable<std::optional<std::string>> MeshLogin::authorize() {
  std::optional<login::PendingLogin> pending;
  {
    // The lock covers just the swap. Holding it through the login would make a second caller wait
    // for the whole login instead of returning at once.
    auto held = co_await pending_lock_.lock();
    pending.swap(pending_);
  }
  if (!pending) co_return std::nullopt;
  auto cancelled = cancelled_seen_;
  if (cancelled.borrow_and_mark()) co_return std::nullopt;  // the pending login goes with this frame
  // The check above handles a cancel that came earlier, and changed() one that comes from now on,
  // so none is missed in between. When the cancel wins, the login coroutine is cancelled.
  auto raced = co_await (cancelled.changed() || login::authorize(std::move(*pending)));
  if (raced.index() == 0) co_return std::nullopt;
  auto& result = std::get<1>(raced);
  if (!result) co_return std::nullopt;
  co_return std::move(*result);
}

std::string mesh_machine_key() {
  return brimlock_net::tailnet::keys::generate_machine_key();
}

// Asks for a login and returns the object that carries its URL. The strings are taken by value, so
// the control view passed on stays valid in this frame during the wait.
boost::asio::awaitable<std::optional<Ref<MeshLogin>>> start_mesh_login(std::string hostname, std::string machine,
                                                                       std::optional<std::string> control) {
  const auto runtime = engine_runtime();
  auto raced =
      co_await (login::start_login(hostname, machine, mesh_control_url(control)) || runtime.sleep(kStartBound));
  // Index 1 means kStartBound ran out; a login that was refused in time shows up as an empty
  // pending below.
  if (raced.index() != 0) co_return std::nullopt;
  auto& pending = std::get<0>(raced);
  if (!pending) co_return std::nullopt;
  co_return Ref<MeshLogin>::make(std::move(*pending));
}

// Logs in with an auth key instead of a browser and gives the resulting state text, or nothing on
// refusal or timeout.
boost::asio::awaitable<std::optional<std::string>> mesh_login_with_key(std::string hostname, std::string machine,
                                                                       std::string key,
                                                                       std::optional<std::string> control) {
  // Refused before any network use.
  const std::string_view trimmed = login::trim_white_space(key);
  // The size is taken after trimming, so 512 key bytes plus a newline still pass, while a key of
  // just white space is refused. This precedes engine_runtime, so a bad key gives nothing even
  // where no runtime exists.
  if (trimmed.empty() || trimmed.size() > kMaxAuthKey) co_return std::nullopt;
  const auto runtime = engine_runtime();
  // trimmed is a view into key and the control view points into control; both parameters live in
  // this frame until the race is over.
  auto raced = co_await (login::login_with_auth_key(hostname, machine, trimmed, mesh_control_url(control)) ||
                         runtime.sleep(kKeyLoginBound));
  if (raced.index() != 0) co_return std::nullopt;
  auto& state = std::get<0>(raced);
  if (!state) co_return std::nullopt;
  co_return std::move(*state);
}

}  // namespace brimlock_ffi::native
