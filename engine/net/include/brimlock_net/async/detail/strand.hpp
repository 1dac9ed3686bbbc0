#pragma once
// Strands for the engine's tasks and endpoints.
//
// any_io_executor keeps a small executor in place and any larger one on the
// heap, and every property asked of it (work tracking, never blocking, a
// continuation) makes a new copy: one allocation each, several per wake of
// a task. A strand over an io_context's own executor is small enough to stay
// in place; one over an any_io_executor is not. make_strand() therefore
// looks through the type-erased executor for the io_context's.

#include "brimlock_net/async/runtime.hpp"

namespace brimlock_net::async::detail {

// A new strand over `executor`.
Executor make_strand(const Executor& executor);
// True when `executor` is a strand make_strand() made: what runs on it runs
// one at a time already.
bool is_strand(const Executor& executor);

}  // namespace brimlock_net::async::detail
