// The engine side of the calling convention: what a broken host would meet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "brimlock_ffi/codec.hpp"
#include "brimlock_ffi/entry_points.h"
#include "brimlock_ffi/handle.hpp"
#include "brimlock_ffi/interface.hpp"

namespace {

using namespace brimlock_ffi::abi;

EngineBuffer buffer_of(const Bytes& bytes) {
  return make_buffer(bytes);
}

std::string take_text(EngineBuffer b) {
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  free_buffer(b);
  return s;
}

Bytes state_bytes() {
  return Bytes(12, 0);
}  // gesture "" and sequence 0

// "up" with an empty gesture and every number 0: 59 bytes.
Bytes event_bytes(std::uint8_t moves = 0) {
  Writer w;
  Nested<brimlock_ffi::InputEvent>::write(w, brimlock_ffi::InputEvent{"up", false, "", 0, 0, 0, 0, 0, 0});
  Bytes b = w.bytes();
  b[4 + 2] = moves;
  return b;
}

struct Refusal {
  const char* name;
  Bytes state;
  std::int8_t control;
  Bytes event;
  const char* text;
};

TEST(EngineConvention, ArgumentsThatDoNotConvertFailTheCallNamingTheArgument) {
  Bytes long_event = event_bytes();
  long_event.push_back(0);
  Bytes bad_utf8_state = {0, 0, 0, 1, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  const Refusal rows[] = {
      {"moves byte 2", state_bytes(), 1, event_bytes(2), "Failed to convert arg 'event':\nunexpected byte for Boolean"},
      {"one byte too many", state_bytes(), 1, long_event,
       "Failed to convert arg 'event':\njunk data left in buffer after lifting (count: 1)"},
      {"short state", Bytes(11, 0), 1, event_bytes(),
       "Failed to convert arg 'state':\nnot enough bytes remaining in buffer (7 < 8)"},
      {"state text not UTF-8", bad_utf8_state, 1, event_bytes(),
       "Failed to convert arg 'state':\ninvalid UTF-8 in string"},
      {"control byte 2", state_bytes(), 2, event_bytes(),
       "Failed to convert arg 'control':\nunexpected byte for Boolean"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EngineCallStatus status{0, {0, 0, nullptr}};
    EngineBuffer out =
        brimlock_ffi_fn_advance_input(buffer_of(row.state), row.control, 1, buffer_of(row.event), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(take_text(status.error_buf), row.text);
  }
}

TEST(EngineConvention, BrokenBuffersHandedBackArePanics) {
  std::uint8_t byte = 0;
  const struct {
    EngineBuffer buffer;
    const char* text;
  } rows[] = {
      {{4, 0, nullptr}, "null buffer with non-zero capacity"},
      {{0, 4, nullptr}, "null buffer with non-zero length"},
  };
  for (const auto& row : rows) {
    EngineCallStatus status{0, {0, 0, nullptr}};
    brimlock_ffi_buffer_free(row.buffer, &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(take_text(status.error_buf), row.text);
  }
  EngineCallStatus status{0, {0, 0, nullptr}};
  brimlock_ffi_buffer_from_bytes(HostBytes{-1, &byte}, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status.error_buf), "bytes length negative or overflowed");
}

TEST(EngineConvention, BufferEntryPointsKeepTheirSizes) {
  EngineCallStatus status{0, {0, 0, nullptr}};
  EngineBuffer zero = brimlock_ffi_buffer_alloc(5, &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(zero.len, 5u);
  EXPECT_EQ(Bytes(zero.data, zero.data + 5), Bytes(5, 0));
  EngineBuffer more = brimlock_ffi_buffer_reserve(zero, 100, &status);
  EXPECT_GE(more.capacity - more.len, 100u);
  EXPECT_EQ(more.len, 5u);
  brimlock_ffi_buffer_free(more, &status);
  EXPECT_EQ(status.code, 0);
}

struct Counter {
  std::atomic<int>* destroyed;
  ~Counter() { destroyed->fetch_add(1); }
};

TEST(EngineHandles, ConcurrentClonesAndFreesLeaveTheCountWhereItWas) {
  std::atomic<int> destroyed = 0;
  auto ref = Ref<Counter>::make(Counter{&destroyed});
  destroyed = 0;  // the moved-from temporary
  const std::uint64_t handle = ref.handle();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([handle] {
      for (int i = 0; i < 10000; ++i) {
        clone_handle<Counter>(handle);
        free_handle<Counter>(handle);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ref.count(), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  ref = Ref<Counter>();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(EngineHandlesDeathTest, CloningACountAt2To63Aborts) {
  auto ref = Ref<int>::make(7);
  brimlock_ffi::abi::detail::Counted<int>::count(ref.get()).store(std::uint64_t{1} << 63);
  EXPECT_DEATH(clone_handle<int>(ref.handle()), "");
  brimlock_ffi::abi::detail::Counted<int>::count(ref.get()).store(1);
}

}  // namespace
