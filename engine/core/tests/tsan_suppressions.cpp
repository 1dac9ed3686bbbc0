// Reports that ThreadSanitizer cannot judge:
// - Asio counts the owners of a type-erased strand with a release decrement
//   and an acquire fence; fences are not modelled, so the last owner's delete
//   looks like a race with the others' decrements.
// - libcrypto is not instrumented: its atomics and locks are invisible, and
//   its exit-time cleanup of global locks looks like a race with the engine's
//   workers, which run until the process ends.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor\n"
         "race:libcrypto.so\n";
}
