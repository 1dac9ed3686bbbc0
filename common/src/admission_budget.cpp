#include "brimlock/admission_budget.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace brimlock {

namespace {

// An address text as 16 bytes (IPv4 as its mapped IPv6 form); none when it
// is no address. A zone ("%en0") and brackets are ignored.
std::optional<std::array<unsigned char, 16>> bytesOf(std::string text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool isMapped(const std::array<unsigned char, 16>& a) {
  static constexpr std::array<unsigned char, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix.data(), prefix.size()) == 0;
}

struct Subnet {
  std::array<unsigned char, 16> address;
  std::array<unsigned char, 16> mask;
};

std::vector<Subnet> interfaceSubnets() {
  std::vector<Subnet> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    Subnet s{};
    if (i->ifa_addr->sa_family == AF_INET) {
      s.address[10] = s.address[11] = 0xff;
      std::memcpy(s.address.data() + 12, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      s.mask.fill(0xff);
      std::memcpy(s.mask.data() + 12, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(s.address.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      std::memcpy(s.mask.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(s);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

AdmissionBudget::Ticket& AdmissionBudget::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    id_ = other.id_;
  }
  return *this;
}

void AdmissionBudget::Ticket::release() {
  if (auto budget = std::move(budget_)) budget->give_back(id_);
}

void AdmissionBudget::Ticket::proven(Instant now) {
  if (auto budget = std::move(budget_)) budget->mark_proven(id_, now);
}

std::string AdmissionBudget::network_of(const std::string& source) {
  const auto a = bytesOf(source);
  if (!a) return {};
  static constexpr char hex[] = "0123456789abcdef";
  const bool v4 = isMapped(*a);
  std::string out = v4 ? "4:" : "6:";
  // The /24 of IPv4, the /64 of IPv6.
  for (std::size_t i = v4 ? 12 : 0; i < (v4 ? 15u : 8u); ++i) {
    out.push_back(hex[(*a)[i] >> 4]);
    out.push_back(hex[(*a)[i] & 15]);
  }
  return out;
}

bool AdmissionBudget::on_own_subnet(const std::string& source) {
  const auto a = bytesOf(source);
  if (!a) return false;
  // Read again at most once a second: addresses change rarely, floods fast.
  static std::mutex lock;
  static std::vector<Subnet> subnets;
  static std::optional<std::chrono::steady_clock::time_point> read;
  std::lock_guard guard(lock);
  const auto now = std::chrono::steady_clock::now();
  if (!read || now - *read > std::chrono::seconds(1)) {
    subnets = interfaceSubnets();
    read = now;
  }
  for (const auto& s : subnets) {
    bool inside = true;
    for (std::size_t i = 0; i < 16 && inside; ++i) inside = ((*a)[i] & s.mask[i]) == (s.address[i] & s.mask[i]);
    if (inside) return true;
  }
  return false;
}

void AdmissionBudget::set_nearby(Nearby nearby) {
  std::lock_guard lock(mutex_);
  nearby_ = std::move(nearby);
}

template <class Under>
bool AdmissionBudget::take_back(Under under, Evict& evicted) {
  // The oldest place of the source that holds the most: a peer with one
  // attempt under way loses it only when every source holds no more, so a
  // flood from many addresses churns its own places, not a phone's.
  std::unordered_map<std::string_view, std::size_t> counts;
  std::size_t most = 0;
  for (const auto& [id, place] : places_)
    if (place.evict && under(place)) most = std::max(most, ++counts[place.source]);
  if (most == 0) return false;
  for (auto it = places_.begin(); it != places_.end(); ++it) {
    if (!it->second.evict || !under(it->second) || counts[it->second.source] != most) continue;
    evicted = std::move(it->second.evict);
    drop(it);
    return true;
  }
  return false;
}

std::optional<AdmissionBudget::Ticket> AdmissionBudget::admit(const std::string& source, Instant now, Evict evict) {
  Evict evicted;
  std::optional<Ticket> ticket;
  {
    std::lock_guard lock(mutex_);
    expire(now);
    std::string network;
    if (limits_.per_network > 0) {
      network = network_of(source);
      if (!network.empty()) {
        // Only a full network's share asks whether the source is nearby.
        const auto count = by_network_.find(network);
        if (count != by_network_.end() && count->second >= limits_.per_network &&
            (nearby_ ? nearby_(source) : on_own_subnet(source)))
          network.clear();
      }
    }
    const auto mine = by_source_.find(source);
    const auto ours = network.empty() ? by_network_.end() : by_network_.find(network);
    const bool sourceFull = mine != by_source_.end() && mine->second >= limits_.per_source;
    const bool networkFull = ours != by_network_.end() && ours->second >= limits_.per_network;
    if (!may_start(source, now)) return std::nullopt;
    if (sourceFull || networkFull || places_.size() >= limits_.total) {
      // A source that holds places gives up its own oldest first, so that a
      // flood reopening its attempts churns only its own; then the oldest
      // under the cap that is full.
      const bool taken =
          take_back([&](const Place& p) { return p.source == source; }, evicted) ||
          (!sourceFull && networkFull && take_back([&](const Place& p) { return p.network == network; }, evicted)) ||
          (!sourceFull && !networkFull && take_back([](const Place&) { return true; }, evicted));
      if (!taken) return std::nullopt;
    }
    ++by_source_[source];
    if (!network.empty()) ++by_network_[network];
    const std::uint64_t id = next_id_++;
    places_.emplace(id, Place{source, std::move(network), now, std::move(evict)});
    // Only an unproven source has recent starts to keep (see may_start).
    if (const auto recent = starts_.find(source); recent != starts_.end()) {
      recent->second.push_back(now);
      if (recent->second.size() > limits_.pressed_starts) recent->second.erase(recent->second.begin());
    }
    ticket = Ticket(shared_from_this(), id);
  }
  if (evicted) evicted();
  return ticket;
}

std::size_t AdmissionBudget::held(Instant now) {
  std::lock_guard lock(mutex_);
  expire(now);
  return places_.size();
}

std::size_t AdmissionBudget::held_by(const std::string& source, Instant now) {
  std::lock_guard lock(mutex_);
  expire(now);
  const auto it = by_source_.find(source);
  return it == by_source_.end() ? 0 : it->second;
}

void AdmissionBudget::expire(Instant now) {
  // Ids grow with admission; a place admitted earlier at a later time (the
  // caller's clocks may differ by thread) is found on a later sweep.
  for (auto it = places_.begin(); it != places_.end();) {
    if (now - it->second.since < limits_.hold) break;
    auto gone = it++;
    drop(gone);
  }
}

void AdmissionBudget::drop(std::map<std::uint64_t, Place>::iterator place) {
  const auto count = by_source_.find(place->second.source);
  if (count != by_source_.end() && --count->second == 0) by_source_.erase(count);
  if (!place->second.network.empty()) {
    const auto net = by_network_.find(place->second.network);
    if (net != by_network_.end() && --net->second == 0) by_network_.erase(net);
  }
  places_.erase(place);
}

void AdmissionBudget::give_back(std::uint64_t id) {
  Evict unused;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  const auto place = places_.find(id);
  if (place != places_.end()) {
    unused = std::move(place->second.evict);
    drop(place);  // else it had expired already or was taken back
  }
}

void AdmissionBudget::mark_proven(std::uint64_t id, Instant now) {
  Evict unused;
  std::lock_guard lock(mutex_);
  const auto place = places_.find(id);
  if (place == places_.end()) return;
  if (limits_.pressed_starts > 0) {
    if (proven_.size() >= 4 * limits_.total)
      std::erase_if(proven_, [&](const auto& p) { return now - p.second > kProvenFor; });
    proven_[place->second.source] = now;
    starts_.erase(place->second.source);
  }
  unused = std::move(place->second.evict);
  drop(place);
}

bool AdmissionBudget::may_start(const std::string& source, Instant now) {
  if (limits_.pressed_starts == 0) return true;
  const auto proven = proven_.find(source);
  if (proven != proven_.end()) {
    if (now - proven->second <= kProvenFor) return true;
    proven_.erase(proven);
  }
  // Starts are kept while there is no pressure too, so a flood is capped
  // from the moment it makes any.
  if (starts_.size() >= 4 * limits_.total)
    std::erase_if(starts_, [&](const auto& s) { return s.second.empty() || now - s.second.back() >= kStartWindow; });
  auto& recent = starts_[source];
  std::erase_if(recent, [&](Instant at) { return now - at >= kStartWindow; });
  // The start is recorded by admit once a place is taken.
  return places_.size() * 4 < limits_.total || recent.size() < limits_.pressed_starts;
}

}  // namespace brimlock
