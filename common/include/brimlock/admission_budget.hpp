#pragma once
// How many peers that have not yet shown who they are (a handshake under
// way) one listener holds at a time, in total and per source address. Each
// admitted peer holds a Ticket; dropping it (the handshake finished, failed
// or ran out of time) gives its place back. A place held longer than `hold`
// stops counting, so a ticket that is never dropped cannot shrink the budget
// for good. The caller passes the time, so tests run in virtual time.
//
//   auto budget = brimlock::AdmissionBudget::make({256, 16, 10s});
//   auto ticket = budget->admit(peer_address_text, now);
//   if (!ticket) drop the attempt;   // else keep it for the handshake
//
// Any thread may use one budget; it bounds resources only and changes
// nothing a peer within the caps sees.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brimlock {

class AdmissionBudget : public std::enable_shared_from_this<AdmissionBudget> {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  struct Limits {
    std::size_t total;
    std::size_t per_source;
    std::chrono::steady_clock::duration hold;
  };

  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : budget_(std::move(other.budget_)), id_(other.id_) {}
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    void release();

   private:
    friend class AdmissionBudget;
    Ticket(std::shared_ptr<AdmissionBudget> budget, std::uint64_t id) : budget_(std::move(budget)), id_(id) {}
    std::shared_ptr<AdmissionBudget> budget_;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<AdmissionBudget> make(Limits limits) {
    return std::shared_ptr<AdmissionBudget>(new AdmissionBudget(limits));
  }

  // A place for a peer from `source` at `now`, or nothing when the total or
  // that source's share is taken.
  std::optional<Ticket> admit(const std::string& source, Instant now);
  // Places counting at `now`.
  std::size_t held(Instant now);
  std::size_t held_by(const std::string& source, Instant now);
  const Limits& limits() const noexcept { return limits_; }

 private:
  struct Place {
    std::string source;
    Instant since;
  };
  explicit AdmissionBudget(Limits limits) : limits_(limits) {}
  void expire(Instant now);                                   // with mutex_ held
  void drop(std::map<std::uint64_t, Place>::iterator place);  // with mutex_ held
  void give_back(std::uint64_t id);

  const Limits limits_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Place> places_;  // by id, so oldest first
  std::unordered_map<std::string, std::size_t> by_source_;
};

}  // namespace brimlock
