#pragma once
// A browser login between its start and its end: the pending login behind
// an asynchronous lock (taken once, by the first authorize), a copy of its
// login link, and a watched cancel flag. authorize races the login's
// approval against the flag; cancel only raises the flag, so it never waits
// for a running authorize.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "brimlock_net/async/async_lock.hpp"
#include "brimlock_net/async/watch.hpp"
#include "brimlock_net/tailnet/login.hpp"

namespace brimlock_ffi::native {

// The custom control URL rule of both logins: an "https://" URL of at most
// 512 bytes, else nothing (the default server), without a report.
std::optional<std::string_view> mesh_control_url(const std::optional<std::string>& control);

class MeshLogin {
 public:
  explicit MeshLogin(brimlock_net::tailnet::login::PendingLogin pending);

  // The node state text once approved; nothing on failure, on cancel, and
  // at once for every call after the first.
  boost::asio::awaitable<std::optional<std::string>> authorize();
  void cancel();
  std::string url() { return url_; }

 private:
  std::string url_;
  brimlock_net::async::WatchSender<bool> cancelled_;
  brimlock_net::async::WatchReceiver<bool> cancelled_seen_;
  brimlock_net::async::AsyncLock pending_lock_;
  std::optional<brimlock_net::tailnet::login::PendingLogin> pending_;
};

}  // namespace brimlock_ffi::native
