#include "brimlock_net/transport/ice/ice_core.hpp"

#include <sodium.h>

#include <algorithm>

namespace brimlock_net::transport::ice {

namespace {

// Requests whose answers are still awaited; older ones are forgotten.
constexpr std::size_t max_outstanding = 1024;

bool same_family(const Candidate& local, const quic::SocketAddr& remote) {
  const auto address = local.socket_address();
  return address && address->address().is_v4() == remote.address().is_v4();
}

std::string random_ice_chars(std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[randombytes_uniform(64)]);
  return out;
}

}  // namespace

std::string_view connection_state_name(ConnectionState state) noexcept {
  switch (state) {
    case ConnectionState::New: return "New";
    case ConnectionState::Checking: return "Checking";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Failed: return "Failed";
    case ConnectionState::Closed: return "Closed";
  }
  return "New";
}

IceCredentials random_credentials() {
  return {random_ice_chars(16), random_ice_chars(32)};
}

IceCore::IceCore(IceConfig config, IceCredentials local, std::uint64_t tie_breaker)
    : config_(config), local_(std::move(local)), tie_breaker_(tie_breaker) {}

std::size_t IceCore::add_local(Candidate candidate) {
  locals_.push_back(std::move(candidate));
  const std::size_t l = locals_.size() - 1;
  for (std::size_t r = 0; r < remotes_.size(); ++r) pair_for(l, r);
  return l;
}

bool IceCore::add_remote(Candidate candidate) {
  const auto address = candidate.socket_address();
  if (!address) return false;
  if (std::ranges::find(remote_addresses_, *address) != remote_addresses_.end()) return true;
  remotes_.push_back(std::move(candidate));
  remote_addresses_.push_back(*address);
  const std::size_t r = remotes_.size() - 1;
  for (std::size_t l = 0; l < locals_.size(); ++l) pair_for(l, r);
  return true;
}

void IceCore::set_remote_credentials(IceCredentials remote) {
  remote_ = std::move(remote);
}

std::size_t IceCore::pair_for(std::size_t local, std::size_t remote) {
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
  if (!same_family(locals_[local], remote_addresses_[remote])) return pairs_.size();
  CheckPair p{local, remote};
  const auto lp = locals_[local].priority, rp = remotes_[remote].priority;
  p.priority = controlling_ ? pair_priority(lp, rp) : pair_priority(rp, lp);
  pairs_.push_back(p);
  return pairs_.size() - 1;
}

void IceCore::reprioritise() {
  for (auto& p : pairs_) {
    const auto lp = locals_[p.local].priority, rp = remotes_[p.remote].priority;
    p.priority = controlling_ ? pair_priority(lp, rp) : pair_priority(rp, lp);
  }
}

void IceCore::set_state(ConnectionState state) {
  if (state == state_) return;
  state_ = state;
  changes_.push_back(state);
}

void IceCore::start(bool controlling, async::Instant now) {
  if (started_ || state_ == ConnectionState::Closed) return;
  controlling_ = controlling;
  reprioritise();
  started_ = true;
  checks_started_ = now;
  next_check_ = now;
  last_heard_ = now;
  set_state(ConnectionState::Checking);
  // Checks triggered by requests that came before the start.
  while (!triggered_.empty()) {
    const auto p = triggered_.front();
    triggered_.pop_front();
    if (pairs_[p].state != PairState::Succeeded) send_check(p, false);
  }
}

void IceCore::close() {
  outstanding_.clear();
  triggered_.clear();
  set_state(ConnectionState::Closed);
}

std::vector<std::uint8_t> IceCore::local_key() const {
  return {local_.password.begin(), local_.password.end()};
}
std::vector<std::uint8_t> IceCore::remote_key() const {
  return {remote_.password.begin(), remote_.password.end()};
}

void IceCore::send_check(std::size_t pair, bool use_candidate) {
  auto& p = pairs_[pair];
  const auto id = random_transaction_id();
  StunBuilder b(StunClass::Request, stun_binding, id);
  b.username(remote_.ufrag + ":" + local_.ufrag);
  if (controlling_)
    b.ice_controlling(tie_breaker_);
  else
    b.ice_controlled(tie_breaker_);
  b.priority(candidate_priority(CandidateType::PeerReflexive, locals_[p.local].component));
  if (use_candidate) b.use_candidate();
  const auto key = remote_key();
  auto bytes = b.finish(std::span<const std::uint8_t>(key), true);
  if (!bytes) return;
  if (outstanding_.size() >= max_outstanding) outstanding_.erase(outstanding_.begin());
  outstanding_.push_back({id, pair, use_candidate, controlling_});
  ++p.requests;
  if (p.state == PairState::Waiting || p.state == PairState::Failed) p.state = PairState::InProgress;
  transmits_.push_back({p.local, remote_addresses_[p.remote], std::move(*bytes)});
}

void IceCore::respond_error(std::size_t local, const quic::SocketAddr& to, const TransactionId& id, std::uint16_t code,
                            std::string_view reason, bool checked) {
  const auto key = local_key();
  // Only a request that proved our password gets an answer keyed with it.
  auto bytes = StunBuilder(StunClass::Error, stun_binding, id)
                   .error_code(code, reason)
                   .finish(checked ? std::optional(std::span<const std::uint8_t>(key)) : std::nullopt, true);
  if (bytes) transmits_.push_back({local, to, std::move(*bytes)});
}

bool IceCore::may_refuse(async::Instant now, const quic::SocketAddr& to) {
  const double burst = config_.refusal_burst;
  const auto refill = [&](Bucket& b) {
    const double seconds = std::chrono::duration<double>(now - b.filled).count();
    if (seconds > 0) b.tokens = std::min(burst, b.tokens + seconds * config_.refusals_per_second);
    b.filled = std::max(b.filled, now);
  };
  auto it = refusals_.find(to.address());
  if (it == refusals_.end()) {
    if (refusals_.size() >= max_buckets) {
      // Full buckets say nothing a new one would not: forget them first.
      std::erase_if(refusals_, [&](auto& entry) {
        refill(entry.second);
        return entry.second.tokens >= burst;
      });
      if (refusals_.size() >= max_buckets) return false;
    }
    it = refusals_.emplace(to.address(), Bucket{burst, now}).first;
  }
  refill(it->second);
  if (it->second.tokens < 1) return false;
  it->second.tokens -= 1;
  return true;
}

bool IceCore::receive(async::Instant now, std::size_t local, const quic::SocketAddr& from,
                      std::span<const std::uint8_t> datagram) {
  if (state_ == ConnectionState::Closed || local >= locals_.size()) return false;
  if (!is_stun(datagram)) {
    if (!selected_pair_ || remote_addresses_[selected_->remote] != from) return false;
    last_heard_ = now;
    if (state_ == ConnectionState::Disconnected) set_state(ConnectionState::Connected);
    return true;
  }
  const auto m = StunMessage::decode(datagram);
  // A bad or missing fingerprint: not a check of ours, dropped without a word.
  if (!m || !m->has_fingerprint() || m->method() != stun_binding) return false;
  switch (m->message_class()) {
    case StunClass::Request: handle_request(now, local, from, *m); break;
    case StunClass::Success:
    case StunClass::Error: handle_response(now, *m); break;
    case StunClass::Indication: break;
  }
  return false;
}

void IceCore::handle_request(async::Instant now, std::size_t local, const quic::SocketAddr& from,
                             const StunMessage& m) {
  const auto username = m.username();
  if (!username || !m.has(StunAttr::MessageIntegrity)) {
    if (may_refuse(now, from)) respond_error(local, from, m.transaction_id(), 400, "Bad Request", false);
    return;
  }
  const bool user_ok = remote_.ufrag.empty() ? username->starts_with(local_.ufrag + ":")
                                             : *username == local_.ufrag + ":" + remote_.ufrag;
  if (!user_ok || !m.integrity_ok(local_key())) {
    if (may_refuse(now, from)) respond_error(local, from, m.transaction_id(), 401, "Unauthorized", false);
    return;
  }
  // Role conflict (RFC 8445 7.3.1.1).
  if (const auto theirs = m.ice_controlling(); theirs && controlling_) {
    if (tie_breaker_ >= *theirs) {
      respond_error(local, from, m.transaction_id(), 487, "Role Conflict", true);
      return;
    }
    controlling_ = false;
    reprioritise();
  } else if (const auto theirs_controlled = m.ice_controlled(); theirs_controlled && !controlling_) {
    if (tie_breaker_ < *theirs_controlled) {
      respond_error(local, from, m.transaction_id(), 487, "Role Conflict", true);
      return;
    }
    controlling_ = true;
    reprioritise();
  }

  auto remote = static_cast<std::size_t>(std::ranges::find(remote_addresses_, from) - remote_addresses_.begin());
  if (remote == remote_addresses_.size()) {
    // Learned from the check itself: a peer-reflexive candidate.
    Candidate c;
    c.type = CandidateType::PeerReflexive;
    c.address = from.address().to_string();
    c.port = from.port();
    c.priority = m.priority().value_or(candidate_priority(CandidateType::PeerReflexive));
    c.foundation = candidate_foundation(c.type, c.address, "udp");
    remotes_.push_back(std::move(c));
    remote_addresses_.push_back(from);
    for (std::size_t l = 0; l < locals_.size(); ++l) pair_for(l, remote);
  }

  const auto key = local_key();
  auto bytes = StunBuilder(StunClass::Success, stun_binding, m.transaction_id())
                   .xor_mapped_address(from)
                   .finish(std::span<const std::uint8_t>(key), true);
  if (bytes) transmits_.push_back({local, from, std::move(*bytes)});

  if (selected_ && selected_->remote == remote && selected_->local == local) {
    last_heard_ = now;
    if (state_ == ConnectionState::Disconnected) set_state(ConnectionState::Connected);
  }

  const auto pair = pair_for(local, remote);
  if (pair == pairs_.size() || selected_) return;
  if (m.has(StunAttr::UseCandidate) && !controlling_) {
    if (pairs_[pair].state == PairState::Succeeded) {
      select(now, pair);
      return;
    }
    pairs_[pair].nominate_on_success = true;
  }
  if (pairs_[pair].state != PairState::Succeeded) {
    if (!started_) {
      triggered_.push_back(pair);
    } else {
      if (pairs_[pair].state == PairState::Failed) pairs_[pair].requests = 0;
      send_check(pair, false);
    }
  }
}

void IceCore::handle_response(async::Instant now, const StunMessage& m) {
  const auto out = std::ranges::find_if(outstanding_, [&](const Outstanding& o) { return o.id == m.transaction_id(); });
  if (out == outstanding_.end()) return;
  // A response that fails integrity is discarded; the real one may follow.
  if (!m.integrity_ok(remote_key())) return;
  const auto sent = *out;
  outstanding_.erase(out);
  auto& p = pairs_[sent.pair];
  if (p.local < locals_.size() && selected_pair_ == sent.pair) last_heard_ = now;
  if (state_ == ConnectionState::Disconnected && selected_pair_ == sent.pair) set_state(ConnectionState::Connected);
  if (m.message_class() == StunClass::Error) {
    const auto error = m.error_code();
    if (error && error->code == 487) {
      // The opposite of the role the request went out in, which an
      // earlier conflict may already have switched to.
      controlling_ = !sent.controlling;
      reprioritise();
      p.nominating = false;
      if (!selected_ && p.requests < config_.max_binding_requests) send_check(sent.pair, false);
      return;
    }
    if (!selected_) p.state = PairState::Failed;
    return;
  }
  if (selected_) return;
  p.state = PairState::Succeeded;
  if ((controlling_ && sent.use_candidate) || (!controlling_ && p.nominate_on_success)) {
    select(now, sent.pair);
    return;
  }
  maybe_nominate(now);
}

std::chrono::milliseconds IceCore::wait_of(CandidateType type) const {
  switch (type) {
    case CandidateType::Host: return config_.host_wait;
    case CandidateType::ServerReflexive: return config_.srflx_wait;
    case CandidateType::PeerReflexive: return config_.prflx_wait;
    case CandidateType::Relay: return config_.relay_wait;
  }
  return config_.relay_wait;
}

void IceCore::maybe_nominate(async::Instant now) {
  if (!controlling_ || selected_ || !started_) return;
  if (std::ranges::any_of(pairs_, [](const CheckPair& p) { return p.nominating; })) return;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].state == PairState::Succeeded && (!best || pairs_[i].priority > pairs_[*best].priority)) best = i;
  if (!best) return;
  auto& p = pairs_[*best];
  const auto wait = std::max(wait_of(locals_[p.local].type), wait_of(remotes_[p.remote].type));
  if (now - checks_started_ < wait) return;
  p.nominating = true;
  p.requests = 0;
  send_check(*best, true);
}

void IceCore::select(async::Instant now, std::size_t pair) {
  selected_pair_ = pair;
  selected_ = Pair{pairs_[pair].local, pairs_[pair].remote};
  last_heard_ = now;
  next_keepalive_ = now + config_.keepalive;
  triggered_.clear();
  set_state(ConnectionState::Connected);
}

void IceCore::handle_timeout(async::Instant now) {
  if (!started_ || state_ == ConnectionState::Closed || state_ == ConnectionState::Failed) return;
  const auto fail = [&] {
    set_state(ConnectionState::Failed);
    close();
  };
  if (selected_) {
    if (now - last_heard_ >= config_.failed) return fail();
    if (now - last_heard_ >= config_.disconnected) set_state(ConnectionState::Disconnected);
    if (now >= next_keepalive_) {
      send_check(*selected_pair_, false);
      next_keepalive_ = now + config_.keepalive;
    }
    return;
  }
  if (now - checks_started_ >= config_.failed) return fail();
  if (now < next_check_) return;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    auto& p = pairs_[i];
    const bool checking = p.state == PairState::Waiting || p.state == PairState::InProgress;
    if (!checking && !(p.state == PairState::Succeeded && p.nominating)) continue;
    if (p.requests >= config_.max_binding_requests) {
      p.state = PairState::Failed;
      p.nominating = false;
      continue;
    }
    send_check(i, p.nominating);
  }
  maybe_nominate(now);
  next_check_ = now + config_.check_interval;
}

std::optional<async::Instant> IceCore::next_timeout() const {
  if (!started_ || state_ == ConnectionState::Closed || state_ == ConnectionState::Failed) return std::nullopt;
  if (selected_) {
    auto t = std::min(next_keepalive_, last_heard_ + config_.failed);
    if (state_ == ConnectionState::Connected) t = std::min(t, last_heard_ + config_.disconnected);
    return t;
  }
  return std::min(next_check_, checks_started_ + config_.failed);
}

std::vector<IceCore::Transmit> IceCore::take_transmits() {
  return std::exchange(transmits_, {});
}
std::vector<ConnectionState> IceCore::take_state_changes() {
  return std::exchange(changes_, {});
}

std::optional<quic::SocketAddr> IceCore::remote_address() const {
  if (!selected_) return std::nullopt;
  return remote_addresses_[selected_->remote];
}

}  // namespace brimlock_net::transport::ice
