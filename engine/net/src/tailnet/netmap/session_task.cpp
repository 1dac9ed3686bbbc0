// The control session task and the endpoint update.
#include "brimlock_net/tailnet/netmap.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tailnet/control_map.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <variant>

namespace brimlock_net::tailnet::netmap {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::unexpected<Error> protocol(std::string text) {
  return std::unexpected(Error::protocol(std::move(text)));
}

// What ends one wait of the stream loop.
struct Event {
  enum class Kind { Closed, Endpoints, Frame } kind = Kind::Frame;
  // Starts out as an error, so an event of another kind carries no frame that could be taken for a
  // real one.
  std::expected<control::WireMapResponse, Error> frame = std::unexpected(Error::closed());
};

// A frame within the watchdog's 120 s.
boost::asio::awaitable<std::expected<control::WireMapResponse, Error>> watched_frame(const async::Runtime& runtime,
                                                                                     control::MapStream& stream) {
  // The timer is created per call, so it bounds the wait for one frame and not the life of the
  // stream.
  auto raced = co_await (control::read_map_frame(stream) || runtime.sleep(control::kFrameWatchdog));
  if (raced.index() != 0) co_return protocol(std::string(control::kWatchdogText));
  co_return std::move(std::get<0>(raced));
}

// The three-way wait: the closed flag, the endpoints-changed signal (only
// once the stream's first map is in) and the next frame. A frame read that
// loses keeps what it had received in the stream's buffer.
boost::asio::awaitable<Event> next_map_response(const async::Runtime& runtime, TailnetNode& node,
                                                async::WatchReceiver<bool>& closed, control::MapStream& stream,
                                                bool listen_endpoints) {
  if (listen_endpoints) {
    auto raced = co_await (closed.changed() || node.endpoints_changed().notified() || watched_frame(runtime, stream));
    if (raced.index() == 0) co_return Event{Event::Kind::Closed};
    if (raced.index() == 1) co_return Event{Event::Kind::Endpoints};
    co_return Event{Event::Kind::Frame, std::move(std::get<2>(raced))};
  }
  auto raced = co_await (closed.changed() || watched_frame(runtime, stream));
  if (raced.index() == 0) co_return Event{Event::Kind::Closed};
  co_return Event{Event::Kind::Frame, std::move(std::get<1>(raced))};
}

// One connection attempt: success is an attempt the closing node ended.
boost::asio::awaitable<std::expected<void, Error>> attempt(const async::Runtime& runtime,
                                                           const std::shared_ptr<TailnetNode>& node,
                                                           async::WatchReceiver<bool>& closed) {
  // Copied under the lock and used after its release, because the lock must not be held across the
  // network waits below.
  keys::TailnetState state;
  {
    auto overlay = node->lock_overlay();
    state = overlay->state;
  }
  auto machine_key = state.machine_key();
  if (!machine_key) co_return std::unexpected(machine_key.error());
  const keys::Key32 node_public = node->node_public();
  const keys::Key32 disco_public = node->disco_public();

  auto session = co_await control::connect(state.control_url, *machine_key);
  if (!session) co_return std::unexpected(session.error());
  auto response =
      co_await control::post_map(*session, state, node_public, disco_public, control::MapOptions::session_stream());
  if (!response) co_return std::unexpected(response.error());
  if (response->status != 200) {
    const auto status = response->status;
    // The refusal's body becomes part of the error text, up to a size limit. If it cannot be read,
    // the message ends after the status code.
    auto body = co_await control::read_body_limited(std::move(response->body), control::kRefusedBodyLimit, false);
    co_return protocol("/machine/map HTTP " + std::to_string(status) + ": " +
                       (body ? control::lossy_trimmed(*body) : std::string()));
  }

  control::MapStream stream(std::move(response->body));
  control::NetMapSnapshot snapshot;
  // Belongs to this connection: after a reconnect the first map is again applied and announced,
  // even if it changes nothing.
  bool first_map = true;
  for (;;) {
    auto event = co_await next_map_response(runtime, *node, closed, stream, !first_map);
    if (event.kind == Event::Kind::Closed) {
      // A wake on the flag is not yet a close. The attempt ends only if the flag is set or its
      // sender is gone; otherwise it waits again.
      if (!closed.sender_alive() || closed.borrow()) co_return std::expected<void, Error>{};
      continue;
    }
    // The result of the update is dropped on purpose of control flow: a failed update does not end
    // the map stream, and only stream errors do.
    if (event.kind == Event::Kind::Endpoints) {
      (void)co_await send_endpoint_update(*node, *session);
      continue;
    }
    if (!event.frame) co_return std::unexpected(event.frame.error());
    control::WireMapResponse& frame = *event.frame;
    // Tested before the frame is merged. The rejected kind matters, since session_task does not
    // retry after it.
    if (frame.node && frame.node->expired) co_return std::unexpected(Error::rejected(Problem::key_expired()));
    // Must be read before the frame is moved into the snapshot.
    const bool keep_alive = frame.keep_alive;
    snapshot.apply(std::move(frame));
    // Later keep-alives are merged but not applied to the node, which spares a rebuild of the peer
    // tables. On a new connection even a keep-alive is applied if it comes first.
    if (keep_alive && !first_map) continue;
    const bool changed = node->apply_netmap_snapshot(snapshot);
    // Frames that alter neither the DERP map nor the home, such as a plain peer change, are
    // applied above but raise no signal here.
    if (changed || first_map) {
      first_map = false;
      // Wakes the netcheck loop, which then measures the regions of the new map without waiting
      // for its timer.
      node->network_changed().notify();
      (void)co_await send_endpoint_update(*node, *session);
      node->map_ready().notify_waiters();
    }
  }
}

}  // namespace

// Touches only the connection flag and the problem; the account, address and peer count of the
// last map stay visible.
void set_status_problem(TailnetNode& node, const Error& error) {
  node.modify_status([&error](NodeStatus& status) {
    status.connected = false;
    status.problem = Problem::from(error);
  });
}

// Posts the advertised endpoints and the home region over an open session. All three values are
// read under one lock so that they belong together, and the lock is gone before the request
// starts.
boost::asio::awaitable<std::expected<void, Error>> send_endpoint_update(TailnetNode& node,
                                                                        const control::ControlSession& session) {
  keys::TailnetState state;
  std::vector<control::Endpoint> endpoints;
  std::uint16_t home = 0;
  {
    auto overlay = node.lock_overlay();
    state = overlay->state;
    endpoints = overlay->advertised();
    home = overlay->home_region;
  }
  // Counted before the list is moved into the request. Of five endpoints with three of type 1, the
  // log reports three local and two mapped.
  const auto local = std::ranges::count_if(endpoints, [](const control::Endpoint& e) { return e.type == 1; });
  const auto mapped = static_cast<std::ptrdiff_t>(endpoints.size()) - local;
  brimlock::log::info(kLogTarget, "Tailnet: advertising {} local and {} mapped endpoints", local, mapped);
  auto response = co_await control::post_map(session, state, node.node_public(), node.disco_public(),
                                             control::MapOptions::endpoint_update(std::move(endpoints), home));
  if (!response) co_return std::unexpected(response.error());
  const auto status = response->status;
  auto body = co_await control::read_body_limited(std::move(response->body), kUpdateBodyLimit, false);
  if (!body) co_return std::unexpected(body.error());
  // The status is judged after the body has been read, because the body supplies the error text; a
  // failed read is therefore reported in place of the status.
  if (status != 200)
    co_return protocol("/machine/map HTTP " + std::to_string(status) + ": " + control::lossy_trimmed(*body));
  co_return std::expected<void, Error>{};
}

// Keeps one control session going: attempt, record the failure, pause, try again. It returns when
// the node closes or the server's answer is a rejection.
boost::asio::awaitable<void> session_task(std::shared_ptr<TailnetNode> node) {
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return;
  auto closed = node->subscribe_closed();
  async::Duration backoff = kFirstBackoff;
  for (;;) {
    if (closed.borrow()) co_return;
    auto outcome = co_await attempt(*runtime, node, closed);
    if (!outcome) {
      const Error& e = outcome.error();
      brimlock::log::warn(kLogTarget, "Tailnet control session ended: {}", e.message());
      set_status_problem(*node, e);
      // A rejection such as an expired key would only repeat itself, so the task stops for good
      // and leaves the problem in the status.
      if (e.kind() == Error::Kind::Rejected) co_return;
    }
    auto paused = co_await (runtime->sleep(backoff) || closed.changed());
    // A wake of the flag that does not mean closing cuts the pause short and leads straight to the
    // next attempt.
    if (paused.index() == 1 && (!closed.sender_alive() || closed.borrow())) co_return;
    // Doubles after each pause up to the cap, so the waits run 1, 2, 4 times the first one and
    // then level off.
    backoff = std::min<async::Duration>(2 * backoff, kLongestBackoff);
  }
}

}  // namespace brimlock_net::tailnet::netmap
