#include "brimlock_net/async/detail/strand.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace brimlock_net::async::detail {
namespace {

// The io_context's executor as a runtime holds it, and as a work guard's
// copy of it (the same with work tracked).
using Plain = boost::asio::io_context::executor_type;
using Tracked = boost::asio::io_context::basic_executor_type<std::allocator<void>, 4>;

static_assert(sizeof(boost::asio::strand<Plain>) <= 3 * sizeof(void*),
              "a strand over an io_context must fit in place in an any_io_executor");

}  // namespace

Executor make_strand(const Executor& executor) {
  if (const auto* plain = executor.target<Plain>()) return boost::asio::make_strand(*plain);
  if (const auto* tracked = executor.target<Tracked>()) return boost::asio::make_strand(*tracked);
  return boost::asio::make_strand(executor);
}

bool is_strand(const Executor& executor) {
  return executor.target<boost::asio::strand<Plain>>() != nullptr ||
         executor.target<boost::asio::strand<Tracked>>() != nullptr ||
         executor.target<boost::asio::strand<Executor>>() != nullptr;
}

}  // namespace brimlock_net::async::detail
