// The future_* entry points of every result kind, and the runtime entry of
// polled bodies.
#include <stdexcept>

#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>

#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_ffi/asio_call.hpp"
#include "brimlock_net/async/runtime.hpp"

namespace brimlock_ffi::abi {

namespace {

// Entry for bodies that need the engine's IO runtime. It looks the runtime up on each call and
// stores nothing, so creating the entry works without a runtime; context and run throw if there is
// none by then.
class EngineRuntimeEntry final : public RuntimeEntry {
 public:
  boost::asio::execution_context& context() override {
    auto* rt = brimlock_core::transport::runtime();
    if (!rt) throw std::runtime_error("Brimlock IO runtime");
    return rt->context();
  }
  void run(const std::function<void()>& advance) override {
    auto* rt = brimlock_core::transport::runtime();
    if (!rt) throw std::runtime_error("Brimlock IO runtime");
    // The guard is a named local so that it lasts until advance returns. Bodies that ask for
    // Runtime::current(), as the dials and logins do, depend on being advanced inside it.
    brimlock_net::async::Runtime::Enter entered(rt->net());
    advance();
  }
};

// Entry for bodies that use no engine runtime: advance runs directly, with no runtime entered
// around it, and no lookup here can throw for a missing one.
class NoRuntimeEntry final : public RuntimeEntry {
 public:
  boost::asio::execution_context& context() override {
    // The queue executor is asked for the execution context it belongs to, so work is tied to that
    // queue and not to the IO runtime.
    return boost::asio::query(brimlock_core::transport::queue_executor(), boost::asio::execution::context);
  }
  void run(const std::function<void()>& advance) override { advance(); }
};

}  // namespace

std::unique_ptr<RuntimeEntry> engine_runtime_entry() {
  return std::make_unique<EngineRuntimeEntry>();
}
std::unique_ptr<RuntimeEntry> no_runtime_entry() {
  return std::make_unique<NoRuntimeEntry>();
}

}  // namespace brimlock_ffi::abi

using brimlock_ffi::abi::CallState;
using brimlock_ffi::abi::NoValue;

// Defines the four C entry points of one result kind. C linkage rules out overloads, so NAME is
// pasted into each symbol: u8 gives brimlock_ffi_future_poll_u8 and its siblings. They forward to
// CallState<TYPE>, so a handle must stay with the family of its own result type from poll to free.
#define BRIMLOCK_FFI_FUTURE_DEFINE(NAME, TYPE)                                                          \
  void brimlock_ffi_future_poll_##NAME(uint64_t handle, EngineFutureCallback callback, uint64_t data) { \
    CallState<TYPE>::poll(handle, callback, data);                                                      \
  }                                                                                                     \
  TYPE brimlock_ffi_future_complete_##NAME(uint64_t handle, EngineCallStatus* status) {                 \
    return CallState<TYPE>::complete(handle, status);                                                   \
  }                                                                                                     \
  void brimlock_ffi_future_cancel_##NAME(uint64_t handle) {                                             \
    CallState<TYPE>::cancel(handle);                                                                    \
  }                                                                                                     \
  void brimlock_ffi_future_free_##NAME(uint64_t handle) {                                               \
    CallState<TYPE>::free(handle);                                                                      \
  }

extern "C" {
// One line per result kind; NAME becomes part of the exported symbol, so renaming one breaks
// callers that link to it.
BRIMLOCK_FFI_FUTURE_DEFINE(u8, uint8_t)
BRIMLOCK_FFI_FUTURE_DEFINE(i8, int8_t)
BRIMLOCK_FFI_FUTURE_DEFINE(u16, uint16_t)
BRIMLOCK_FFI_FUTURE_DEFINE(i16, int16_t)
BRIMLOCK_FFI_FUTURE_DEFINE(u32, uint32_t)
BRIMLOCK_FFI_FUTURE_DEFINE(i32, int32_t)
BRIMLOCK_FFI_FUTURE_DEFINE(u64, uint64_t)
BRIMLOCK_FFI_FUTURE_DEFINE(i64, int64_t)
BRIMLOCK_FFI_FUTURE_DEFINE(f32, float)
BRIMLOCK_FFI_FUTURE_DEFINE(f64, double)
BRIMLOCK_FFI_FUTURE_DEFINE(buffer, EngineBuffer)

void brimlock_ffi_future_poll_none(uint64_t handle, EngineFutureCallback callback, uint64_t data) {
  // Written by hand because the macro would make complete return its TYPE, while a call without a
  // result has to return void to C. NoValue stands in as the type inside CallState.
  CallState<NoValue>::poll(handle, callback, data);
}
void brimlock_ffi_future_complete_none(uint64_t handle, EngineCallStatus* status) {
  // The NoValue result is dropped; the status is the one thing handed back.
  CallState<NoValue>::complete(handle, status);
}
void brimlock_ffi_future_cancel_none(uint64_t handle) {
  CallState<NoValue>::cancel(handle);
}
void brimlock_ffi_future_free_none(uint64_t handle) {
  CallState<NoValue>::free(handle);
}
}
