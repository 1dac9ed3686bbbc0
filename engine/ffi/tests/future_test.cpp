// Polled futures: the scheduler's edge cases with synthetic bodies, and an
// Asio body whose completions only wake it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brimlock_ffi/asio_call.hpp"
#include "brimlock_ffi/entry_points.h"
#include "brimlock_ffi/objects.hpp"

namespace {

using namespace brimlock_ffi::abi;

struct Callbacks {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::int8_t>> seen;
  static void record(std::uint64_t data, std::int8_t result) {
    std::lock_guard lock(instance().mutex);
    instance().seen.emplace_back(data, result);
  }
  static Callbacks& instance() {
    static Callbacks c;
    return c;
  }
  static std::vector<std::pair<std::uint64_t, std::int8_t>> take() {
    std::lock_guard lock(instance().mutex);
    return std::exchange(instance().seen, {});
  }
};

// A body the test steers: it keeps the latest waker, optionally wakes itself
// while being advanced, and finishes when told.
struct Script {
  std::mutex mutex;
  std::optional<Waker<EngineBuffer>> waker;
  bool wake_while_advancing = false;
  bool finish = false;
  int advances = 0;
  bool dropped = false;
  void wake() {
    std::optional<Waker<EngineBuffer>> w;
    {
      std::lock_guard lock(mutex);
      w = waker;
    }
    if (w) w->wake();
  }
};

class ScriptedBody final : public Body<EngineBuffer> {
 public:
  explicit ScriptedBody(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  ~ScriptedBody() override {
    std::lock_guard lock(s_->mutex);
    s_->dropped = true;
    s_->waker.reset();
  }
  std::optional<Result> advance(const Waker<EngineBuffer>& waker) override {
    bool self_wake;
    {
      std::lock_guard lock(s_->mutex);
      ++s_->advances;
      s_->waker = waker;
      self_wake = s_->wake_while_advancing;
      if (s_->finish) return Result(make_buffer(Bytes{0}));
    }
    if (self_wake) waker.wake();
    return std::nullopt;
  }

 private:
  std::shared_ptr<Script> s_;
};

std::uint64_t scripted(std::shared_ptr<Script> s) {
  return new_call<EngineBuffer>(std::make_unique<ScriptedBody>(s));
}

class FutureTest : public ::testing::Test {
 protected:
  void SetUp() override { Callbacks::take(); }
};

TEST_F(FutureTest, ACallThatFinishesInItsFirstAdvanceCallsBackReadyFromInsideThePoll) {
  auto s = std::make_shared<Script>();
  s->finish = true;
  const auto f = scripted(s);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 0}}));
  EXPECT_TRUE(s->dropped) << "a finished body is dropped";
  EngineCallStatus status{0, {0, 0, nullptr}};
  EngineBuffer out = brimlock_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(out.len, 1u);
  free_buffer(out);
  // Completed once: a second completion finds nothing.
  brimlock_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 3);
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, AWakeDuringTheAdvanceCallsBackPollAgainAtOnce) {
  auto s = std::make_shared<Script>();
  s->wake_while_advancing = true;
  const auto f = scripted(s);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 3);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{3, 1}}));
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, WakesBetweenPollsCollapseIntoOneCallback) {
  auto s = std::make_shared<Script>();
  const auto f = scripted(s);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EXPECT_TRUE(Callbacks::take().empty()) << "pending: no callback yet";
  s->wake();
  s->wake();
  s->wake();
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 1}}));
  // The two wakes after the callback leave one Waked: the next poll answers at once.
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 3);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{3, 1}}));
  EXPECT_EQ(s->advances, 2);
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, CompletingAnUnfinishedCallGivesStatus3AndNoResult) {
  auto s = std::make_shared<Script>();
  const auto f = scripted(s);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EngineCallStatus status{0, {0, 0, nullptr}};
  EngineBuffer out = brimlock_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(out.data, nullptr);
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, FreeingAnUnfinishedCallDropsItsWorkAndAnswersTheStoredCallbackOnce) {
  auto s = std::make_shared<Script>();
  const auto f = scripted(s);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 5);
  brimlock_ffi_future_free_buffer(f);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{5, 0}}));
  EXPECT_TRUE(s->dropped);
  s->wake();  // a late wake from the dropped work reaches nobody
  EXPECT_TRUE(Callbacks::take().empty());
}

TEST_F(FutureTest, ACancelledCallAnswersEveryPollReady) {
  auto s = std::make_shared<Script>();
  const auto f = scripted(s);
  brimlock_ffi_future_cancel_buffer(f);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 0}}));
  EXPECT_EQ(s->advances, 0);
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, WakesFromOtherThreadsRaceThePollsWithoutLosingOne) {
  auto s = std::make_shared<Script>();
  const auto f = scripted(s);
  std::atomic<bool> stop = false;
  std::thread waker([&] {
    while (!stop) s->wake();
  });
  // Every poll must produce exactly one callback, however the wakes fall.
  for (std::uint64_t i = 0; i < 2000; ++i) {
    brimlock_ffi_future_poll_buffer(f, &Callbacks::record, i);
    for (;;) {
      std::lock_guard lock(Callbacks::instance().mutex);
      if (!Callbacks::instance().seen.empty()) break;
    }
    auto got = Callbacks::take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(i, std::int8_t{1}));
  }
  stop = true;
  waker.join();
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, AnArgumentThatDoesNotConvertIsReportedAtTheFirstPoll) {
  auto socket = Ref<brimlock_ffi::native::MediaSocket>::make(nullptr);
  const auto f = brimlock_ffi_method_media_socket_receive(Ref(socket).into_handle(), 2);
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 0}}));
  EngineCallStatus status{0, {0, 0, nullptr}};
  brimlock_ffi_future_complete_buffer(f, &status);
  ASSERT_EQ(status.code, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status.error_buf.data), status.error_buf.len),
            "Failed to convert arg 'bootstrap':\nunexpected byte for Boolean");
  free_buffer(status.error_buf);
  brimlock_ffi_future_free_buffer(f);
  EXPECT_EQ(socket.count(), 1u) << "the call's reference to the object was dropped";
}

using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

boost::asio::awaitable<std::optional<std::string>> receive_one(std::shared_ptr<Channel> channel,
                                                               std::shared_ptr<std::atomic<int>> steps) {
  steps->fetch_add(1);
  auto [ec, v] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  steps->fetch_add(1);
  if (ec) co_return std::nullopt;
  co_return std::to_string(v);
}

TEST_F(FutureTest, AnAsioCompletionOnlyWakesTheCallAndTheNextPollAdvancesIt) {
  boost::asio::io_context io;
  auto channel = std::make_shared<Channel>(io.get_executor(), 1);
  auto steps = std::make_shared<std::atomic<int>>(0);
  const auto f = start_async<std::optional<std::string>>(false, [&] { return receive_one(channel, steps); });
  EXPECT_EQ(steps->load(), 0) << "nothing runs before the first poll";
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  EXPECT_EQ(steps->load(), 1);
  EXPECT_TRUE(Callbacks::take().empty());

  // The channel completes on its own executor (the runtime's workers in
  // the engine), which hands the coroutine's resumption to the call.
  std::thread sender([&] {
    channel->try_send(boost::system::error_code{}, 42);
    io.poll();
  });
  sender.join();
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 1}}));
  EXPECT_EQ(steps->load(), 1) << "the completion only woke the call";

  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 3);
  EXPECT_EQ(steps->load(), 2);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{3, 0}}));
  EngineCallStatus status{0, {0, 0, nullptr}};
  EngineBuffer out = brimlock_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Bytes(out.data, out.data + out.len), (Bytes{1, 0, 0, 0, 2, '4', '2'}));
  free_buffer(out);
  brimlock_ffi_future_free_buffer(f);
}

TEST_F(FutureTest, FreeingAWaitingAsioCallDestroysItsCoroutine) {
  boost::asio::io_context io;
  auto channel = std::make_shared<Channel>(io.get_executor(), 1);
  auto steps = std::make_shared<std::atomic<int>>(0);
  const auto f = start_async<std::optional<std::string>>(false, [&] { return receive_one(channel, steps); });
  brimlock_ffi_future_poll_buffer(f, &Callbacks::record, 1);
  brimlock_ffi_future_free_buffer(f);
  EXPECT_EQ(Callbacks::take(), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 0}}));
  channel->try_send(boost::system::error_code{}, 1);
  io.poll();
  EXPECT_EQ(steps->load(), 1) << "the dropped coroutine never resumed";
  EXPECT_EQ(steps.use_count(), 1) << "and its frame is gone";
}

}  // namespace
