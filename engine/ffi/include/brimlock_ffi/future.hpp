#pragma once
// Polled futures: how an asynchronous export runs without a thread of its own.
//
// An asynchronous entry point converts its arguments and returns the handle
// of a new call state without running any of its work. The host then drives
// it: future_poll advances the body once on the polling thread and arranges
// exactly one callback; future_complete takes the result; future_free drops
// the call (stopping unfinished work where it waited).
//
// The call state holds two things under two locks, never one inside the
// other except that a waker may fire while the body is being advanced:
//   the slot      the body, or its finished result, or nothing;
//   the scheduler Empty, Waked, Cancelled or Set(callback, data):
//
//     state      store (poll)             wake                 cancel
//     Empty      Set(cb, data)            Waked                Cancelled
//     Waked      Empty; cb(data, 1)       Waked                Cancelled
//     Set(o, d)  o(d, 0); Set(cb, data)   Empty; o(d, 1)       Cancelled; o(d, 0)
//     Cancelled  cb(data, 0)              Cancelled            Cancelled
//
// so any number of wakes between two polls produce one callback.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "brimlock_ffi/abi.h"
#include "brimlock_ffi/codec.hpp"
#include "brimlock_ffi/handle.hpp"

namespace brimlock_ffi::abi {

// The direct result of a call of the none kind.
struct NoValue {};

// A call that ended with status 2 and this text.
struct Failure {
  std::string text;
};

template <class D>
class CallState;

// Hands a wake to one call; holds its own reference to the call state.
template <class D>
class Waker {
 public:
  explicit Waker(Ref<CallState<D>> state) : state_(std::move(state)) {}
  void wake() const {
    if (state_) state_->wake();
  }

 private:
  Ref<CallState<D>> state_;
};

// The work of one call. advance() runs once per poll and gives the result
// in direct form once the work is done; it may throw, which fails the call.
template <class D>
class Body {
 public:
  using Result = std::variant<D, Failure>;
  virtual ~Body() = default;
  virtual std::optional<Result> advance(const Waker<D>& waker) = 0;
};

template <class D>
class CallState {
 public:
  using Result = typename Body<D>::Result;

  explicit CallState(std::unique_ptr<Body<D>> body) : slot_(std::move(body)) {}
  explicit CallState(Failure failure) : slot_(Result(std::move(failure))) {}

  static void poll(std::uint64_t handle, EngineFutureCallback callback, std::uint64_t data) {
    Ref<CallState> self = Ref<CallState>::borrow(handle);
    {
      std::unique_lock lock(self->sched_mutex_);
      if (self->sched_ == Sched::Cancelled) {
        lock.unlock();
        callback(data, 0);
        return;
      }
    }
    bool ready = true;
    {
      std::lock_guard lock(self->slot_mutex_);
      if (auto* body = std::get_if<std::unique_ptr<Body<D>>>(&self->slot_)) {
        std::optional<Result> done;
        try {
          done = (*body)->advance(Waker<D>(self));
        } catch (const std::exception& e) {
          done = Result(Failure{e.what()});
        } catch (...) {
          done = Result(Failure{"Unknown panic!"});
        }
        if (done)
          self->slot_ = std::move(*done);
        else
          ready = false;
      }
    }
    if (ready) {
      callback(data, 0);
      return;
    }
    self->store(callback, data);
  }

  static D complete(std::uint64_t handle, EngineCallStatus* status) {
    Ref<CallState> self = Ref<CallState>::borrow(handle);
    Slot taken;
    {
      std::lock_guard lock(self->slot_mutex_);
      taken = std::exchange(self->slot_, std::monostate{});
    }
    if (auto* result = std::get_if<Result>(&taken)) {
      if (auto* value = std::get_if<D>(result)) return std::move(*value);
      set_panic(status, std::get<Failure>(*result).text);
      return D{};
    }
    status->code = 3;
    return D{};
  }

  static void cancel(std::uint64_t handle) { Ref<CallState>::borrow(handle)->cancel(); }

  static void free(std::uint64_t handle) {
    Ref<CallState> self = Ref<CallState>::adopt(handle);
    self->cancel();
    Slot dropped;
    {
      std::lock_guard lock(self->slot_mutex_);
      dropped = std::exchange(self->slot_, std::monostate{});
    }
  }

  void wake() {
    std::lock_guard lock(sched_mutex_);
    switch (sched_) {
      case Sched::Empty: sched_ = Sched::Waked; break;
      case Sched::Set:
        sched_ = Sched::Empty;
        callback_(data_, 1);
        break;
      case Sched::Waked:
      case Sched::Cancelled: break;
    }
  }

 private:
  enum class Sched { Empty, Waked, Cancelled, Set };
  using Slot = std::variant<std::monostate, std::unique_ptr<Body<D>>, Result>;

  void store(EngineFutureCallback callback, std::uint64_t data) {
    std::lock_guard lock(sched_mutex_);
    switch (sched_) {
      case Sched::Empty:
        sched_ = Sched::Set;
        callback_ = callback;
        data_ = data;
        break;
      case Sched::Waked:
        sched_ = Sched::Empty;
        callback(data, 1);
        break;
      case Sched::Set:
        callback_(data_, 0);
        callback_ = callback;
        data_ = data;
        break;
      case Sched::Cancelled: callback(data, 0); break;
    }
  }

  void cancel() {
    std::lock_guard lock(sched_mutex_);
    if (sched_ == Sched::Set) callback_(data_, 0);
    sched_ = Sched::Cancelled;
  }

  std::mutex slot_mutex_;
  Slot slot_;
  std::mutex sched_mutex_;
  Sched sched_ = Sched::Empty;
  EngineFutureCallback callback_ = nullptr;
  std::uint64_t data_ = 0;
};

// A new call around `body`; the handle stands for the host's reference.
template <class D>
std::uint64_t new_call(std::unique_ptr<Body<D>> body) {
  return Ref<CallState<D>>::make(std::move(body)).into_handle();
}
// A call whose arguments did not convert: the first poll is ready and
// completing gives status 2 with the conversion text.
template <class D>
std::uint64_t failed_call(std::string text) {
  return Ref<CallState<D>>::make(Failure{std::move(text)}).into_handle();
}

}  // namespace brimlock_ffi::abi
