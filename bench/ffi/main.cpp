// The engine interface, in one run:
//
//   advanceInput ffi / direct   admitted "hover" events through the bindings
//                               (lowering, the C entry point, lifting) and
//                               straight into the engine's gate (calls/s)
//   async ready call            a call whose first poll is ready (receive on
//                               a closed control pipe), from start to the
//                               caller's resumption (µs)
//   media send                  100 KB video frames taken by send through
//                               the bindings on a loopback media socket,
//                               until the last one reaches the other end
//                               (MB/s)
//
// The media socket is the standing direct port's: 49542 on this machine
// must be free.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"
#include "brimlock_core/media/session.hpp"
#include "brimlock_core/session/accept.hpp"
#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_net/quic/asio_udp_socket.hpp"
#include "brimlock_net/quic/endpoint.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/dial.hpp"
#include "figures.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSyncCalls = 2'000'000;
constexpr int kAsyncCalls = 20'000;
constexpr int kVideoFrames = 2000;  // 200 MB
constexpr std::size_t kVideoFrame = 100'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T>
T on_engine(asio::awaitable<T> body) {
  return asio::co_spawn(asio::make_strand(brimlock_core::transport::runtime()->executor()), std::move(body),
                        asio::use_future)
      .get();
}

void advance_input() {
  const BrimlockEngine::InputState state{"", 0};
  BrimlockEngine::InputEvent event{"hover", true, "", 0, 0.5, 0.5, 0, 0, 0};
  std::uint64_t admitted = 0;
  auto start = Clock::now();
  // The point moves on every call, so no call can be hoisted out of the loop.
  for (int i = 0; i < kSyncCalls; ++i) {
    event.x = (i & 1023) / 1024.0;
    admitted += BrimlockEngine::advanceInput(state, true, false, event).has_value();
  }
  const double ffi = kSyncCalls / seconds_since(start);

  const brimlock_core::session::InputState direct_state{"", 0};
  brimlock_core::session::InputEvent direct_event{"hover", true, "", 0, 0.5, 0.5, 0, 0, 0};
  start = Clock::now();
  for (int i = 0; i < kSyncCalls; ++i) {
    direct_event.x = (i & 1023) / 1024.0;
    admitted += brimlock_core::session::accept(direct_state, true, false, direct_event).has_value();
  }
  const double direct = kSyncCalls / seconds_since(start);
  if (admitted != 2u * kSyncCalls) std::fprintf(stderr, "advanceInput refused an event\n");
  brimlock::bench::figure("advanceInput ffi", ffi, "calls/s");
  brimlock::bench::figure("advanceInput direct", direct, "calls/s");
  brimlock::bench::figure("advanceInput ratio ffi/direct", ffi / direct, "");
}

void async_ready_call() {
  auto pipe = BrimlockEngine::createControlPipe().value();
  pipe->close();
  brimlock::testing::awaited(pipe->receive());  // the contract check and first-call costs stay out
  const auto start = Clock::now();
  for (int i = 0; i < kAsyncCalls; ++i) brimlock::testing::awaited(pipe->receive());
  brimlock::bench::figure("async ready call", seconds_since(start) * 1e6 / kAsyncCalls, "µs");
}

// The phone's end of the loopback socket, on the engine runtime; its QUIC
// endpoint lives as long as the run.
std::shared_ptr<brimlock_net::quic::Endpoint> phone_endpoint;

asio::awaitable<std::unique_ptr<brimlock_core::media::Session>> dial_phone(brimlock_net::tls::Identity phone,
                                                                           std::string mac_pin) {
  auto client = brimlock_net::tls::client_config(phone, brimlock_net::tls::Only{{mac_pin}});
  if (!client) co_return nullptr;
  const auto runtime = brimlock_net::async::Runtime::current().value();
  boost::system::error_code ec;
  auto udp = brimlock_net::quic::AsioUdpSocket::bind(runtime.executor(), {asio::ip::make_address("127.0.0.1"), 0}, ec);
  if (ec) co_return nullptr;
  phone_endpoint = brimlock_net::quic::Endpoint::make(runtime, udp);
  auto connection = co_await brimlock_net::transport::dial_quic(*phone_endpoint, *client,
                                                                {asio::ip::make_address("127.0.0.1"), 49542});
  if (!connection) co_return nullptr;
  co_return brimlock_core::media::Session::create(std::move(*connection), brimlock_core::media::kDialing);
}

bool media_send() {
  auto mac = BrimlockEngine::newMediaIdentity().value();
  auto phone = brimlock_net::tls::Identity::generate().value();
  auto listener = brimlock::testing::awaited(BrimlockEngine::bindDirectListener(mac, {phone.pin}));
  if (!listener) {
    std::fprintf(stderr, "port 49542 is taken\n");
    return false;
  }
  auto accepting = std::async(std::launch::async, [&] { return brimlock::testing::awaited((*listener)->accept()); });
  auto session = on_engine(dial_phone(phone, mac->pin()));
  auto socket = accepting.get();
  if (!session || !socket) {
    std::fprintf(stderr, "the loopback media socket did not come up\n");
    return false;
  }
  (*socket)->start();
  session->start();

  // The receiver counts what arrives; the run ends when the last frame (its
  // number in bytes 5..8, after the session's counter) is in.
  std::atomic<std::size_t> bytes{0};
  std::atomic<int> frames{0};
  std::atomic<bool> last{false};
  std::thread receiver([&] {
    while (!last) {
      auto frame = on_engine(session->receive(false));
      if (!frame) return;
      bytes += frame->bytes.size();
      ++frames;
      int index = 0;
      std::memcpy(&index, frame->bytes.data() + 5, sizeof index);
      if (index == kVideoFrames - 1) last = true;
    }
  });
  std::vector<std::uint8_t> frame(kVideoFrame, 0x42);
  frame[0] = 1;
  const auto start = Clock::now();
  for (int i = 0; i < kVideoFrames; ++i) {
    std::memcpy(frame.data() + 5, &i, sizeof i);
    // A full video queue refuses the send: the encoder's back-pressure.
    while (!(*socket)->send(frame, 2)) std::this_thread::sleep_for(50us);
  }
  const auto given_up = Clock::now() + 20s;
  while (!last && Clock::now() < given_up) std::this_thread::sleep_for(1ms);
  const double seconds = seconds_since(start);
  const bool complete = last;
  session->close();
  receiver.join();
  if (!complete) {
    std::fprintf(stderr, "the last frame did not arrive (%d of %d frames did)\n", frames.load(), kVideoFrames);
    return false;
  }
  // Video is live: the transport lets a newer frame pass an older one still
  // waiting, so the figure is what the socket took from the sender.
  std::fprintf(stderr, "%d of %d frames reached the other end\n", frames.load(), kVideoFrames);
  brimlock::bench::figure("media send", static_cast<double>(kVideoFrames * kVideoFrame) / 1e6 / seconds, "MB/s");
  (*socket)->close();
  (*listener)->close();
  return true;
}

}  // namespace

int main() {
  brimlock::testing::Actor general;  // the host's general threads
  brimlock::testing::Actor main_actor;
  BrimlockEngine::installAsyncExecutor({[&](std::function<void()> w) { general.post(std::move(w)); },
                                        [&](std::function<void()> w) { main_actor.post(std::move(w)); }});
  advance_input();
  async_ready_call();
  return media_send() ? 0 : 1;
}
