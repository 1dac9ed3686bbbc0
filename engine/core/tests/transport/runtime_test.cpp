#include "brimlock_core/transport/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>

namespace {

using namespace brimlock_core::transport;

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

TEST(Runtime, OneSharedRuntimeWithTwoNamedWorkers) {
  Runtime* rt = runtime();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(runtime(), rt) << "never rebuilt";
  EXPECT_EQ(threads_named("brimlock-io"), 2);

  // Work runs on the workers, each with the runtime entered as the peer
  // transport's current one.
  std::promise<std::pair<std::string, bool>> seen;
  boost::asio::post(rt->executor(), [&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    const auto current = brimlock_net::async::Runtime::current();
    seen.set_value({buf, current && current->executor() == rt->executor()});
  });
  const auto [name, entered] = seen.get_future().get();
  EXPECT_EQ(name, "brimlock-io");
  EXPECT_TRUE(entered);
  EXPECT_FALSE(brimlock_net::async::Runtime::current()) << "nothing is entered on other threads";
}

TEST(Runtime, AFailedBuildIsFinal) {
  OnceCell<int> cell;
  int builds = 0;
  auto failing = [&]() -> std::unique_ptr<int> {
    ++builds;
    throw std::runtime_error("no threads");
  };
  EXPECT_EQ(cell.get(failing), nullptr);
  EXPECT_EQ(cell.get([] { return std::make_unique<int>(1); }), nullptr) << "no second build";
  EXPECT_EQ(builds, 1);
}

}  // namespace
