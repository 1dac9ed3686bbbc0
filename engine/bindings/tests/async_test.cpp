// Asynchronous calls through the bindings: polled on general threads, resumed
// on the caller's actor, one continuation handle per poll.
#include <gtest/gtest.h>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BrimlockEngine/Fakes.hpp"
#include "BrimlockEngine/Interface.hpp"
#include "bindings_testing/await.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace BrimlockEngine;

using brimlock::testing::Actor;
using brimlock::testing::Detached;

class AsyncCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    installAsyncExecutor({[this](std::function<void()> w) { general_.post(std::move(w)); },
                          [this](std::function<void()> w) { main_.post(std::move(w)); }});
  }
  template <class F>
  void onMain(F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    main_.post([&] {
      f([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      });
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  Actor general_;
  Actor main_;
};

TEST_F(AsyncCalls, APipeClosedWhileReceivingResumesTheCallerOnItsActorWithAbsent) {
  auto pipe = createControlPipe();
  ASSERT_TRUE(pipe);
  std::optional<std::optional<ControlPacket>> got;
  bool resumedOnMain = false;
  onMain([&](std::function<void()> done) {
    [](std::shared_ptr<ControlPipe> p, auto& out, bool& onMainActor, Actor& main,
       std::function<void()> finished) -> Detached {
      auto result = co_await p->receive();
      onMainActor = main.isCurrent();
      out = std::move(result);
      finished();
    }(*pipe, got, resumedOnMain, main_, done);
    (*pipe)->close();
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(resumedOnMain);
}

TEST_F(AsyncCalls, ContinuationHandlesAreSuccessiveOddNumbers) {
  EngineHandleMap map;
  EXPECT_EQ(map.insert([](std::int8_t) {}), 1u);
  EXPECT_EQ(map.insert([](std::int8_t) {}), 3u);
  EXPECT_EQ(map.insert([](std::int8_t) {}), 5u);
  EXPECT_TRUE(map.remove(3));
  EXPECT_FALSE(map.remove(3)) << "each handle is used once";
}

TEST_F(AsyncCalls, AnUnknownContinuationHandleOnlyWritesALine) {
  testing::internal::CaptureStdout();
  futureContinuationCallback(2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("futureContinuationCallback"), std::string::npos);
  EXPECT_NE(out.find("invalid"), std::string::npos);
}

TEST_F(AsyncCalls, FakesAnswerAtOnceAndRecordTheirCalls) {
  FakeMediaSocket socket;
  socket.receiveResult = MediaFrame{1, {'{', '}'}};
  std::optional<std::optional<MediaFrame>> got;
  [](FakeMediaSocket& s, auto& out) -> Detached { out = co_await s.receive(true); }(socket, got);
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, (MediaFrame{1, {'{', '}'}}));
  EXPECT_EQ(socket.calls, std::vector<std::string>{"receive"});
  EXPECT_EQ(std::get<0>(socket.receiveCalls.at(0)), true);
}

// A key of white space is refused before anything connects to the server.
TEST_F(AsyncCalls, ABlankAuthKeyGivesAbsentWithoutAConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string control = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  for (const char* key : {"   ", "\n\r\n", "\t \n"}) {
    EXPECT_EQ(brimlock::testing::awaited(meshLoginWithKey("Studio", meshMachineKey(), key, control)), std::nullopt);
  }
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "nothing connected";
  ::close(listener);
}

}  // namespace
