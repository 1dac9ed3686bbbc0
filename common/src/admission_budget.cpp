#include "brimlock/admission_budget.hpp"

namespace brimlock {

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

std::optional<AdmissionBudget::Ticket> AdmissionBudget::admit(const std::string& source, Instant now) {
  std::lock_guard lock(mutex_);
  expire(now);
  if (places_.size() >= limits_.total) return std::nullopt;
  auto& mine = by_source_[source];
  if (mine >= limits_.per_source) return std::nullopt;
  ++mine;
  const std::uint64_t id = next_id_++;
  places_.emplace(id, Place{source, now});
  return Ticket(shared_from_this(), id);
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
  places_.erase(place);
}

void AdmissionBudget::give_back(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto place = places_.find(id);
  if (place != places_.end()) drop(place);  // else it had expired already
}

}  // namespace brimlock
