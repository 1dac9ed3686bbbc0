#pragma once
// How many peers that have not yet shown who they are (a handshake under
// way) one listener holds at a time: in total, per source address and, for
// sources beyond this machine's own subnets, per /24 (IPv4) or /64 (IPv6).
// Each admitted peer holds a Ticket; dropping it (the handshake finished,
// failed or ran out of time) gives its place back. A place held longer than
// `hold` stops counting, so a ticket that is never dropped cannot shrink the
// budget for good. The caller passes the time, so tests run in virtual time.
//
// A peer admitted with an eviction callback may lose its place to a newer
// one: when a cap is full, the oldest evictable place under that cap (the
// source's own, the network's, or any) is taken back and its callback told
// to drop the attempt. So a flood of peers that never finish can only churn
// places, never keep a new peer out; memory stays bounded by the caps.
// Places admitted without a callback are never taken back.
//
//   auto budget = brimlock::AdmissionBudget::make({256, 16, 10s, 64});
//   auto ticket = budget->admit(peer_address_text, now, [] { drop the attempt; });
//   if (!ticket) drop the attempt;   // else keep it for the handshake
//
// Any thread may use one budget; callbacks run on the admitting thread,
// after the budget's lock is let go.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brimlock {

class AdmissionBudget : public std::enable_shared_from_this<AdmissionBudget> {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Evict = std::function<void()>;
  // Whether a source address is within this machine's own subnets.
  using Nearby = std::function<bool(const std::string& source)>;

  struct Limits {
    std::size_t total;
    std::size_t per_source;
    std::chrono::steady_clock::duration hold;
    // Per /24 or /64 of sources beyond this machine's subnets; 0: no such cap.
    std::size_t per_network = 0;
    // While a quarter of `total` or more is held, a source that has not
    // finished a handshake in the last minute may start at most this many
    // attempts a second (0: no such cap). Real handshakes that never finish
    // then cost a bounded share of the machine's time however many places
    // they churn, while a peer that gets in keeps getting in.
    std::size_t pressed_starts = 0;
  };

  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : budget_(std::move(other.budget_)), id_(other.id_) {}
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    void release();
    // Gives the place back for a handshake that finished: its source is
    // spared the pressed start cap for a while.
    void proven(Instant now);

   private:
    friend class AdmissionBudget;
    Ticket(std::shared_ptr<AdmissionBudget> budget, std::uint64_t id) : budget_(std::move(budget)), id_(id) {}
    std::shared_ptr<AdmissionBudget> budget_;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<AdmissionBudget> make(Limits limits) {
    return std::shared_ptr<AdmissionBudget>(new AdmissionBudget(limits));
  }

  // A place for a peer from `source` at `now`, or nothing when a cap is full
  // and no place under it can be taken back.
  std::optional<Ticket> admit(const std::string& source, Instant now, Evict evict = {});
  // Places counting at `now`.
  std::size_t held(Instant now);
  std::size_t held_by(const std::string& source, Instant now);
  const Limits& limits() const noexcept { return limits_; }
  // Replaces the test of this machine's subnets (by default its interfaces'
  // addresses and masks).
  void set_nearby(Nearby nearby);

  // The /24 or /64 of an address text ("" when it is none), and whether an
  // address is in the subnet of one of this machine's interfaces.
  static std::string network_of(const std::string& source);
  static bool on_own_subnet(const std::string& source);

 private:
  struct Place {
    std::string source;
    std::string network;  // empty: not under a network cap
    Instant since;
    Evict evict;
  };
  explicit AdmissionBudget(Limits limits) : limits_(limits) {}
  void expire(Instant now);                                   // with mutex_ held
  void drop(std::map<std::uint64_t, Place>::iterator place);  // with mutex_ held
  // Takes back the oldest evictable place that `under` holds, with mutex_
  // held; its callback goes to `evicted`. False when there is none.
  template <class Under>
  bool take_back(Under under, Evict& evicted);
  void give_back(std::uint64_t id);
  void mark_proven(std::uint64_t id, Instant now);
  // Whether `source` may start one more attempt at `now`, with mutex_ held
  // (admit records the start once the attempt has its place).
  bool may_start(const std::string& source, Instant now);

  static constexpr std::chrono::seconds kProvenFor{60};
  static constexpr std::chrono::seconds kStartWindow{1};

  const Limits limits_;
  std::mutex mutex_;
  Nearby nearby_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Place> places_;  // by id, so oldest first
  std::unordered_map<std::string, std::size_t> by_source_;
  std::unordered_map<std::string, std::size_t> by_network_;
  std::unordered_map<std::string, Instant> proven_;               // last finished handshake
  std::unordered_map<std::string, std::vector<Instant>> starts_;  // unproven sources' recent starts
};

}  // namespace brimlock
