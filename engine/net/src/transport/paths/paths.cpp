#include "brimlock_net/transport/paths/paths.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock/log.hpp"
#include "brimlock_net/async/task.hpp"
#include "brimlock_net/transport/paths/race.hpp"
#include "brimlock_net/transport/paths/udp.hpp"
#include "brimlock_net/transport/quic_transport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <format>

namespace brimlock_net::transport::paths {

using namespace boost::asio::experimental::awaitable_operators;

struct Paths::Shared {
  std::shared_ptr<quic::Endpoint> endpoint;
  std::shared_ptr<Mux> mux;
  std::shared_ptr<const tls::ClientConfig> tls;
  quic::ClientConfig quic;
  async::Runtime runtime;
  // The refresh and upkeep tasks hold the set weakly; they are also ended
  // when it goes, rather than at their next wake-up.
  async::TaskList tasks;

  // The first probe's connection keeps the endpoint, and so the Mux, alive:
  // once the set is gone it is closed (its ways stay, so the close still
  // reaches the host).
  ~Shared() {
    std::optional<Probed> first;
    {
      auto state = mux->lock();
      first = std::exchange(state->first, std::nullopt);
    }
  }
};

namespace {

bool fresh(const Leg& leg, async::Instant now) {
  return leg.answering && !(now > leg.last_heard && now - leg.last_heard >= kQuiet);
}

std::uint64_t whole_ms(async::Duration d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

bool refused_by_pins(const quic::ConnectionError& error) noexcept {
  using Kind = quic::ConnectionError::Kind;
  constexpr std::uint64_t kAccessDenied = 49;
  return (error.kind == Kind::TlsRefused && error.code == kAccessDenied) ||
         (error.kind == Kind::TransportError && error.code == 0x100 + kAccessDenied);
}

std::vector<SocketAddr> usable_ipv4_addresses(std::span<const SocketAddr> addresses, std::size_t limit) {
  std::vector<SocketAddr> usable;
  if (limit == 0) return usable;
  for (const auto& address : addresses) {
    if (!address.address().is_v4()) continue;
    const auto bytes = address.address().to_v4().to_bytes();
    if (address.address().to_v4().is_unspecified() || bytes[0] == 127 || (bytes[0] >= 224 && bytes[0] <= 239)) continue;
    usable.push_back(address);
    if (usable.size() == limit) break;
  }
  return usable;
}

std::string address_text(const SocketAddr& a) {
  if (a.address().is_v6()) return std::format("[{}]:{}", a.address().to_string(), a.port());
  return std::format("{}:{}", a.address().to_string(), a.port());
}

static_assert(kMaxUdpPayload <= Udp::kSlot, "a way without receive offload takes datagrams up to kSlot bytes");

std::expected<Paths, Error> Paths::make(std::shared_ptr<const tls::ClientConfig> tls) {
  const auto runtime = async::Runtime::current();
  if (!runtime) return std::unexpected(Error::quic_config("no async runtime"));
  auto quic = quic_transport::client_config(tls);
  if (!quic) return std::unexpected(quic.error());
  quic->transport.max_udp_payload_size = kMaxUdpPayload;
  auto mux = Mux::make(runtime->shared_clock());
  auto endpoint = quic::Endpoint::make(*runtime, mux);
  if (!endpoint) return std::unexpected(Error::io("no QUIC endpoint over the paths"));
  auto shared =
      std::shared_ptr<Shared>(new Shared{std::move(endpoint), mux, std::move(tls), std::move(*quic), *runtime, {}});
  shared->tasks.push(async::spawn(*runtime, refresh_task(shared, mux->take_probe_requests())));
  shared->tasks.push(async::spawn(*runtime, maintenance_task(shared)));
  return Paths(std::move(shared));
}

const std::shared_ptr<Mux>& Paths::mux() const noexcept {
  return shared_->mux;
}
const std::shared_ptr<quic::Endpoint>& Paths::endpoint() const noexcept {
  return shared_->endpoint;
}
const std::shared_ptr<const tls::ClientConfig>& Paths::tls() const noexcept {
  return shared_->tls;
}

std::uint16_t Paths::add(std::string key, std::string name, std::shared_ptr<Way> way, bool from_address) {
  auto& mux = shared_->mux;
  std::uint16_t id = 0;
  {
    auto state = mux->lock();
    id = state->draw();
  }
  std::optional<async::Task> receiver;
  {
    // On the endpoint's strand: what a way hands over is read there with
    // no hop between threads.
    async::Runtime::Enter entered(shared_->endpoint->runtime());
    receiver = way->receive(way, std::weak_ptr<Mux>(mux), id);
  }
  {
    auto state = mux->lock();
    const auto now = mux->now();
    Leg leg;
    leg.key = std::move(key);
    leg.name = std::move(name);
    leg.last_sent = now;
    leg.last_heard = now;
    leg.label = label(id);
    leg.way = std::move(way);
    leg.receiver = Receiver(std::move(receiver));
    leg.id = id;
    leg.from_address = from_address;
    state->legs.push_back(std::move(leg));
  }
  probe_new(id);
  return id;
}

boost::asio::awaitable<std::expected<std::uint16_t, Error>> Paths::add_address(std::string name, SocketAddr address) {
  {
    auto state = shared_->mux->lock();
    const bool known = std::ranges::any_of(
        state->addresses, [&](const KnownAddress& k) { return k.name == name && same_address(k.address, address); });
    if (!known) state->addresses.push_back({name, address});
  }
  std::string key = address_text(address);
  if (auto id = again(key)) co_return *id;
  auto socket = Udp::open_toward(shared_->runtime.executor(), address);
  if (!socket) {
    brimlock::log::warn(kTarget, "no socket toward {}: {}", name, socket.error().message());
    co_return std::unexpected(Error::io(socket.error()));
  }
  auto way = std::make_shared<Udp>(address, std::move(*socket), PathKind::Direct);
  co_return add(std::move(key), std::move(name), std::move(way), true);
}

void Paths::confirm(std::string_view reason, bool keep_fresh, std::optional<std::uint16_t> only) const {
  std::vector<std::uint16_t> ids;
  {
    auto state = shared_->mux->lock();
    const auto now = shared_->mux->now();
    for (auto& leg : state->legs) {
      if (only && leg.id != *only) continue;
      if (leg.probing || (keep_fresh && fresh(leg, now))) continue;
      leg.answering = false;
      ids.push_back(leg.id);
    }
  }
  if (!ids.empty()) brimlock::log::info(kTarget, "confirming {} ways anew: {}", ids.size(), reason);
  for (auto id : ids) probe_new(id);
}

std::optional<std::uint16_t> Paths::again(std::string_view key) {
  std::optional<std::uint16_t> id;
  {
    auto state = shared_->mux->lock();
    for (const auto& leg : state->legs) {
      if (leg.key == key) {
        id = leg.id;
        break;
      }
    }
  }
  if (!id) return std::nullopt;
  confirm("added again", true, id);
  return id;
}

void Paths::renew() {
  confirm("the network changed", false, std::nullopt);
}

void Paths::refresh() {
  confirm("refreshed", true, std::nullopt);
}

void Paths::probe_new(std::uint16_t id) const {
  auto& mux = shared_->mux;
  SocketAddr fresh_label;
  {
    auto state = mux->lock();
    const std::uint16_t serial = state->draw();
    Leg* leg = state->find(id);
    if (!leg || leg->probing) return;
    leg->probing = true;
    leg->label = label(serial);
    fresh_label = leg->label;
  }
  mux->changed();
  async::spawn(shared_->runtime, probe_way(*this, mux->now(), fresh_label, id));
}

boost::asio::awaitable<QuicOutcome> Paths::dial(SocketAddr to) const {
  auto connection = shared_->endpoint->connect(shared_->quic, to);
  if (!connection) co_return std::unexpected(Error::quic_connect(connection.error()));
  if (auto done = co_await connection->handshake(); !done) {
    co_return std::unexpected(Error::quic_connection(done.error()));
  }
  auto pin = quic_transport::verified_key(*connection);
  if (!pin) co_return std::unexpected(Error::tls(pin.error()));
  co_return Probed{quic_transport::Handshake{std::move(*connection)}, std::move(*pin)};
}

boost::asio::awaitable<void> Paths::probe_way(Paths paths, async::Instant start, SocketAddr probe_label,
                                              std::uint16_t id) {
  auto& mux = paths.shared_->mux;
  auto& runtime = paths.shared_->runtime;
  auto raced = co_await (paths.dial(probe_label) || runtime.sleep(kProbeLimit));
  const bool timed_out = raced.index() == 1;
  std::optional<QuicOutcome> outcome;
  if (!timed_out) outcome.emplace(std::move(std::get<0>(raced)));

  bool take_out = false;
  {
    auto state = mux->lock();
    const auto now = mux->now();
    bool refused = false;
    if (outcome && !*outcome) {
      const auto* connection_error = (*outcome).error().connection_error();
      refused = connection_error && refused_by_pins(*connection_error);
    }
    if (!state->any_answering()) state->host_key.reset();
    bool same = false;
    if (outcome && *outcome) {
      if (!state->host_key) state->host_key = (*outcome)->key;
      same = (*outcome)->key == *state->host_key;
    }
    Leg* leg = state->find(id);
    if (!leg) {
      state.unlock();
      mux->changed();
      co_return;
    }
    leg->probing = false;
    leg->answering = same;
    leg->refused = refused;
    leg->last_sent = now;
    leg->last_heard = now;
    leg->sent_unheard = 0;
    const auto kind = leg->way->kind();
    const auto ms = whole_ms(now - start);
    const auto kind_name = path_kind_name(kind);
    if (outcome && *outcome && same) {
      brimlock::log::info(kTarget, "the way by {}, {}, answers: {} ms", leg->name, kind_name, ms);
    } else if (outcome && *outcome) {
      brimlock::log::info(kTarget, "the way by {}, {}, leads to another host: {} ms", leg->name, kind_name, ms);
    } else if (timed_out) {
      brimlock::log::info(kTarget, "the way by {}, {}, didn't answer in {} ms", leg->name, kind_name, ms);
    } else {
      brimlock::log::info(kTarget, "the way by {}, {}, failed in {} ms: {}", leg->name, kind_name, ms,
                          (*outcome).error().message());
    }
    if (same && !state->peer) {
      brimlock::log::info(kTarget, "the first way to the host is {}", kind_name);
      state->peer = probe_label;
      state->current = id;
      state->kind = kind;
      state->first.emplace(std::move(**outcome));
    }
    take_out = !same && !leg->from_address;
  }
  if (take_out) mux->remove(id);
  mux->changed();
}

boost::asio::awaitable<void> Paths::refresh_task(std::weak_ptr<Shared> set,
                                                 async::QueueReceiver<std::uint16_t> requests) {
  while (auto id = co_await requests.receive()) {
    auto shared = set.lock();
    if (!shared) co_return;
    Paths(std::move(shared)).probe_new(*id);
  }
}

boost::asio::awaitable<void> Paths::maintenance_task(std::weak_ptr<Shared> set) {
  async::Runtime runtime = async::Runtime::current().value();
  std::uint64_t count = 0;
  async::Instant since = runtime.now();
  for (;;) {
    co_await runtime.sleep(kUpkeepEvery);
    auto shared = set.lock();
    if (!shared) co_return;
    const auto open = shared->endpoint->open_connections();
    const auto started = shared->endpoint->handshakes_started();
    const auto now = runtime.now();
    if (open == 0 && started == count) {
      if (now > since && now - since >= kIdleBeforeTakingOut) {
        std::vector<std::uint16_t> ids;
        {
          auto state = shared->mux->lock();
          for (const auto& leg : state->legs)
            if (leg.way->transient()) ids.push_back(leg.id);
        }
        for (auto id : ids) shared->mux->remove(id);
      }
    } else {
      count = started;
      since = now;
    }
  }
}

boost::asio::awaitable<bool> Paths::wait_for_ways(std::vector<std::uint16_t> ids) const {
  co_return (co_await wait_for_answering(std::move(ids))).has_value();
}

boost::asio::awaitable<std::optional<std::uint16_t>> Paths::wait_for_answering(std::vector<std::uint16_t> ids) const {
  auto changes = shared_->mux->subscribe();
  for (;;) {
    {
      auto state = shared_->mux->lock();
      bool probing = false;
      for (const auto& leg : state->legs) {
        if (std::ranges::find(ids, leg.id) == ids.end()) continue;
        if (leg.answering) co_return leg.id;
        probing = probing || leg.probing;
      }
      if (!probing) co_return std::nullopt;
    }
    if (!co_await changes.changed()) co_return std::nullopt;
  }
}

boost::asio::awaitable<QuicOutcome> Paths::quic_branch() const {
  auto changes = shared_->mux->subscribe();
  for (;;) {
    std::optional<Probed> first;
    std::optional<SocketAddr> peer;
    {
      auto state = shared_->mux->lock();
      first = std::exchange(state->first, std::nullopt);
      if (state->peer && state->any_answering()) peer = state->peer;
    }
    if (first && first->handshake.is_open()) co_return std::move(*first);
    first.reset();  // closed meanwhile: dialed afresh below
    if (peer) {
      auto raced = co_await (dial(*peer) || shared_->runtime.sleep(kFreshConnectLimit));
      if (raced.index() == 1) co_return std::unexpected(Error::handshake_timeout(kFreshConnectLimit.count()));
      co_return std::move(std::get<0>(raced));
    }
    co_await changes.changed();
  }
}

boost::asio::awaitable<RaceOutcome> Paths::race() const {
  auto self = *this;
  std::function<std::vector<SocketAddr>()> addresses = [self] {
    std::vector<SocketAddr> distinct;
    auto state = self.shared_->mux->lock();
    for (const auto& known : state->addresses) {
      if (std::ranges::none_of(distinct, [&](const SocketAddr& a) { return same_address(a, known.address); }))
        distinct.push_back(known.address);
    }
    return distinct;
  };
  std::function<boost::asio::awaitable<std::optional<TcpWon>>(SocketAddr)> attempt =
      [tls = shared_->tls](SocketAddr to) -> boost::asio::awaitable<std::optional<TcpWon>> {
    auto reached = co_await stream::connect({to.address(), to.port()}, tls);
    if (!reached) co_return std::nullopt;
    co_return TcpWon{std::move(reached->first), std::move(reached->second), to};
  };
  auto won = co_await race_branches<QuicOutcome, TcpWon>(
      quic_branch(), tcp_branch<TcpWon, SocketAddr>(kTcpHeadStart, std::move(addresses), std::move(attempt)));
  co_return std::visit([](auto&& outcome) { return RaceOutcome(std::move(outcome)); }, std::move(won));
}

std::optional<std::string> Paths::key() const {
  auto state = shared_->mux->lock();
  return state->host_key;
}

bool Paths::refused_key() const {
  auto state = shared_->mux->lock();
  return std::ranges::any_of(state->legs, [](const Leg& leg) { return leg.refused; });
}

std::uint8_t Paths::best() const {
  auto state = shared_->mux->lock();
  std::uint8_t best = kNoneAnswers;
  for (const auto& leg : state->legs)
    if (leg.answering) best = std::min(best, static_cast<std::uint8_t>(leg.way->kind()));
  return best;
}

std::optional<Active> Paths::active() const {
  auto state = shared_->mux->lock();
  if (!state->current) return std::nullopt;
  const Leg* leg = state->find(*state->current);
  if (!leg) return std::nullopt;
  return Active{leg->name, leg->way->remote(), leg->way->kind()};
}

void Paths::keep_addresses(std::span<const std::pair<std::string, std::uint16_t>> keep) {
  std::vector<std::uint16_t> ids;
  {
    auto state = shared_->mux->lock();
    std::erase_if(state->addresses, [&](const KnownAddress& k) {
      return std::ranges::none_of(
          keep, [&](const auto& pair) { return pair.first == k.name && pair.second == k.address.port(); });
    });
    std::vector<std::string> texts;
    for (const auto& k : state->addresses) texts.push_back(address_text(k.address));
    for (const auto& leg : state->legs) {
      if (leg.from_address && std::ranges::find(texts, leg.key) == texts.end()) ids.push_back(leg.id);
    }
  }
  for (auto id : ids) shared_->mux->remove(id);
}

}  // namespace brimlock_net::transport::paths
