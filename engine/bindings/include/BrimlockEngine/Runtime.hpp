#pragma once
// The host side of the engine's calling convention: how the bindings call
// the engine, convert values and fail.
//
// Every engine call of the bindings either returns its value or stops the
// process: a failure of the interface itself (an engine panic, a malformed
// buffer, an unexpected status, a contract mismatch) has no recovery path.
// Failures of the engine's work come back as values (absent or false).
//
// The first engine call of the process runs the contract check; it is run
// once, and every later call reads its stored result.

#include <bit>
#include <coroutine>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "brimlock_ffi/abi.h"

namespace BrimlockEngine {

using ByteArray = std::vector<std::uint8_t>;

// Selects the constructor of an instance with no engine object behind it.
struct NoHandle {};

class EngineInternalError : public std::exception {
 public:
  enum class Case {
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedStatusCode,
    unexpectedCallError,
    unexpectedStaleHandle,
    enginePanic,
  };
  explicit EngineInternalError(Case c, std::string message = {});
  Case kind() const { return case_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case case_;
  std::string description_;
};

// Writes "Fatal error: <message>" to standard error and stops the process.
[[noreturn]] void fatalError(const std::string& message);

// ---- contract check

class ContractSource {
 public:
  virtual ~ContractSource() = default;
  virtual std::uint32_t contractVersion() = 0;
  // The engine's checksum of the index-th export in the check's order.
  virtual std::uint16_t checksum(std::size_t index) = 0;
};

enum class ContractResult { ok, contractVersionMismatch, apiChecksumMismatch };

// Version first (nothing else read on a mismatch), then each checksum in
// order until the first difference.
ContractResult contractCheck(ContractSource& engine, std::uint32_t version, std::span<const std::uint16_t> expected);

// Runs the check once, however many threads ask first, and then only reads
// its result; a mismatch stops the process.
class ContractGuard {
 public:
  ContractGuard(ContractSource& engine, std::uint32_t version, std::vector<std::uint16_t> expected)
      : engine_(engine), version_(version), expected_(std::move(expected)) {}
  void ensure();

 private:
  ContractSource& engine_;
  std::uint32_t version_;
  std::vector<std::uint16_t> expected_;
  std::once_flag once_;
  ContractResult result_ = ContractResult::ok;
};

// The process's guard over the linked engine.
void ensureEngineInitialized();

// ---- synchronous calls

// Examines a call's status: code 0 returns; anything else raises (or, for 3,
// stops the process at once).
void checkCallStatus(EngineCallStatus& status);

// Calls one entry point with a fresh status and checks it.
template <class F>
auto engineCall(F&& f) -> decltype(f(std::declval<EngineCallStatus*>())) {
  ensureEngineInitialized();
  EngineCallStatus status{0, EngineBuffer{0, 0, nullptr}};
  if constexpr (std::is_void_v<decltype(f(&status))>) {
    f(&status);
    checkCallStatus(status);
  } else {
    auto result = f(&status);
    checkCallStatus(status);
    return result;
  }
}

// Runs `f`, turning any EngineInternalError into a fatal error naming it.
template <class F>
auto orFatal(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const EngineInternalError& e) {
    fatalError(std::string("EngineInternalError: ") + e.what());
  }
}

EngineBuffer bufferFromBytes(const ByteArray& bytes);
void bufferFree(EngineBuffer buffer);

// ---- converters

// A cursor over a result buffer, read in place.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> take(std::size_t n) {
    if (bytes_.size() - pos_ < n) throw EngineInternalError(EngineInternalError::Case::bufferOverflow);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <class U>
  U bigEndian() {
    U v = 0;
    for (auto b : take(sizeof(U))) v = static_cast<U>((v << 8) | b);
    return v;
  }
  std::size_t length() {
    const auto n = static_cast<std::int32_t>(bigEndian<std::uint32_t>());
    if (n < 0) throw EngineInternalError(EngineInternalError::Case::bufferOverflow);
    return static_cast<std::size_t>(n);
  }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

template <class U>
void writeBigEndian(U v, ByteArray& out) {
  for (int shift = (sizeof(U) - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// An i32 length; a length that cannot be encoded stops the process.
void writeLength(std::size_t n, ByteArray& out);
// Text from the engine, invalid UTF-8 replaced by U+FFFD.
std::string decodeText(std::span<const std::uint8_t> bytes);

// Reads a whole result buffer with C, requires it to be used up, frees it.
template <class C>
typename C::Host liftFromBuffer(EngineBuffer buffer) {
  struct Free {
    EngineBuffer b;
    ~Free() { bufferFree(b); }
  } release{buffer};
  Cursor cursor({buffer.data, static_cast<std::size_t>(buffer.len)});
  auto value = C::read(cursor);
  if (!cursor.atEnd()) throw EngineInternalError(EngineInternalError::Case::incompleteData);
  return value;
}
template <class C>
EngineBuffer lowerIntoBuffer(const typename C::Host& value) {
  ByteArray out;
  C::write(value, out);
  return bufferFromBytes(out);
}

struct FfiConverterBool {
  using Host = bool;
  static bool lift(std::int8_t v) { return v != 0; }
  static std::int8_t lower(bool v) { return v ? 1 : 0; }
  static bool read(Cursor& c) { return c.bigEndian<std::uint8_t>() != 0; }
  static void write(bool v, ByteArray& out) { out.push_back(v ? 1 : 0); }
};

template <class U>
struct FfiConverterUnsigned {
  using Host = U;
  static U lift(U v) { return v; }
  static U lower(U v) { return v; }
  static U read(Cursor& c) { return c.bigEndian<U>(); }
  static void write(U v, ByteArray& out) { writeBigEndian(v, out); }
};
using FfiConverterUInt8 = FfiConverterUnsigned<std::uint8_t>;
using FfiConverterUInt16 = FfiConverterUnsigned<std::uint16_t>;
using FfiConverterUInt32 = FfiConverterUnsigned<std::uint32_t>;
using FfiConverterUInt64 = FfiConverterUnsigned<std::uint64_t>;

struct FfiConverterDouble {
  using Host = double;
  static double lift(double v) { return v; }
  static double lower(double v) { return v; }
  static double read(Cursor& c) { return std::bit_cast<double>(c.bigEndian<std::uint64_t>()); }
  static void write(double v, ByteArray& out) { writeBigEndian(std::bit_cast<std::uint64_t>(v), out); }
};

struct FfiConverterString {
  using Host = std::string;
  // A top-level string is the buffer's bare UTF-8.
  static std::string lift(EngineBuffer buffer);
  static EngineBuffer lower(const std::string& v);
  static std::string read(Cursor& c) { return decodeText(c.take(c.length())); }
  static void write(const std::string& v, ByteArray& out) {
    writeLength(v.size(), out);
    out.insert(out.end(), v.begin(), v.end());
  }
};

struct FfiConverterData {
  using Host = std::vector<std::uint8_t>;
  static Host lift(EngineBuffer b) { return liftFromBuffer<FfiConverterData>(b); }
  static EngineBuffer lower(const Host& v) { return lowerIntoBuffer<FfiConverterData>(v); }
  static Host read(Cursor& c) {
    auto b = c.take(c.length());
    return Host(b.begin(), b.end());
  }
  static void write(const Host& v, ByteArray& out) {
    writeLength(v.size(), out);
    out.insert(out.end(), v.begin(), v.end());
  }
};

struct FfiConverterSequenceString {
  using Host = std::vector<std::string>;
  static Host lift(EngineBuffer b) { return liftFromBuffer<FfiConverterSequenceString>(b); }
  static EngineBuffer lower(const Host& v) { return lowerIntoBuffer<FfiConverterSequenceString>(v); }
  static Host read(Cursor& c) {
    Host out;
    for (std::size_t i = 0, n = c.length(); i < n; ++i) out.push_back(FfiConverterString::read(c));
    return out;
  }
  static void write(const Host& v, ByteArray& out) {
    writeLength(v.size(), out);
    for (const auto& s : v) FfiConverterString::write(s, out);
  }
};

template <class C>
struct FfiConverterOptional {
  using Host = std::optional<typename C::Host>;
  static Host lift(EngineBuffer b) { return liftFromBuffer<FfiConverterOptional>(b); }
  static EngineBuffer lower(const Host& v) { return lowerIntoBuffer<FfiConverterOptional>(v); }
  static Host read(Cursor& c) {
    switch (c.bigEndian<std::uint8_t>()) {
      case 0: return std::nullopt;
      case 1: return C::read(c);
      default: throw EngineInternalError(EngineInternalError::Case::unexpectedOptionalTag);
    }
  }
  static void write(const Host& v, ByteArray& out) {
    out.push_back(v ? 1 : 0);
    if (v) C::write(*v, out);
  }
};

// The "converter" of an export without a result.
struct NoResult {
  using Host = void;
};

// A synchronous export: check the contract, call, check the status, lift.
template <class Lift, class F>
typename Lift::Host syncCall(F&& f) {
  return orFatal([&]() -> typename Lift::Host {
    if constexpr (std::is_void_v<typename Lift::Host>) {
      engineCall(f);
    } else {
      return Lift::lift(engineCall(f));
    }
  });
}

// Hashing of record fields; f64 by numeric value (0.0 and -0.0 alike).
inline void hashCombine(std::size_t& seed, double v) {
  if (v == 0) v = 0;
  seed ^= std::hash<double>{}(v) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
template <class T>
void hashCombine(std::size_t& seed, const T& v) {
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    seed ^= std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size())) +
            0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  } else {
    seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  }
}

// ---- asynchronous calls

// Where asynchronous calls run: `general` runs work on one of the host's
// general task threads (never the main actor); `resume` hands the caller's
// continuation back to its own actor (MainActor::post on the host).
struct AsyncExecutor {
  std::function<void(std::function<void()>)> general;
  std::function<void(std::function<void()>)> resume;
};
// Installed once by the host before its first asynchronous engine call.
void installAsyncExecutor(AsyncExecutor executor);
const AsyncExecutor& asyncExecutor();

// The continuations of calls waiting for a poll's callback, by their odd
// handles 1, 3, 5, ...
class EngineHandleMap {
 public:
  std::uint64_t insert(std::function<void(std::int8_t)> continuation);
  std::optional<std::function<void(std::int8_t)>> remove(std::uint64_t handle);

 private:
  std::mutex lock_;
  std::unordered_map<std::uint64_t, std::function<void(std::int8_t)>> map_;
  std::uint64_t currentHandle_ = 1;
};
EngineHandleMap& continuationHandleMap();
// The callback every future_poll is given.
extern "C" void futureContinuationCallback(std::uint64_t handle, std::int8_t pollResult);

// The result of an asynchronous export, awaited by a host coroutine; the
// coroutine resumes on the actor the executor's `resume` names.
template <class T>
class EngineAwaitable {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Start = std::function<void(std::function<void(Stored)>)>;

  explicit EngineAwaitable(Start start) : start_(std::move(start)) {}
  static EngineAwaitable ready(Stored value = {}) {
    EngineAwaitable a(nullptr);
    a.value_.emplace(std::move(value));
    return a;
  }

  bool await_ready() const { return value_.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) {
    start_([this, handle](Stored value) {
      value_.emplace(std::move(value));
      handle.resume();
    });
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  Start start_;
  std::optional<Stored> value_;
};

// The future entry points of one result kind.
struct FutureBuffer {
  using Direct = EngineBuffer;
  static void poll(std::uint64_t f, std::uint64_t data) {
    brimlock_ffi_future_poll_buffer(f, &futureContinuationCallback, data);
  }
  static EngineBuffer complete(std::uint64_t f, EngineCallStatus* s) {
    return brimlock_ffi_future_complete_buffer(f, s);
  }
  static void free(std::uint64_t f) { brimlock_ffi_future_free_buffer(f); }
};
struct FutureNone {
  using Direct = void;
  static void poll(std::uint64_t f, std::uint64_t data) {
    brimlock_ffi_future_poll_none(f, &futureContinuationCallback, data);
  }
  static void complete(std::uint64_t f, EngineCallStatus* s) { brimlock_ffi_future_complete_none(f, s); }
  static void free(std::uint64_t f) { brimlock_ffi_future_free_none(f); }
};

namespace detail {

template <class Lift, class Kind>
struct AsyncCall : std::enable_shared_from_this<AsyncCall<Lift, Kind>> {
  using Stored = typename EngineAwaitable<typename Lift::Host>::Stored;
  std::function<std::uint64_t()> start;
  std::function<void(Stored)> deliver;
  std::uint64_t future = 0;

  void run() {
    orFatal([&] {
      ensureEngineInitialized();
      future = start();
    });
    poll();
  }
  void poll() {
    auto self = this->shared_from_this();
    const std::uint64_t h = continuationHandleMap().insert([self](std::int8_t result) {
      asyncExecutor().general([self, result] { result == 0 ? self->finish() : self->poll(); });
    });
    Kind::poll(future, h);
  }
  void finish() {
    Stored value = orFatal([&]() -> Stored {
      EngineCallStatus status{0, EngineBuffer{0, 0, nullptr}};
      if constexpr (std::is_void_v<typename Lift::Host>) {
        Kind::complete(future, &status);
        checkCallStatus(status);
        return {};
      } else {
        auto raw = Kind::complete(future, &status);
        checkCallStatus(status);
        return Lift::lift(raw);
      }
    });
    Kind::free(future);
    asyncExecutor().resume(
        [deliver = std::move(deliver), value = std::move(value)]() mutable { deliver(std::move(value)); });
  }
};

}  // namespace detail

// Drives one asynchronous export: `start` lowers the arguments and calls the
// export's entry point (on a general thread, after the contract check); the
// future is polled until ready, completed, lifted and freed.
template <class Lift, class Kind, class Start>
EngineAwaitable<typename Lift::Host> callAsync(Start start) {
  using Awaitable = EngineAwaitable<typename Lift::Host>;
  return Awaitable([start = std::function<std::uint64_t()>(std::move(start))](auto deliver) {
    auto call = std::make_shared<detail::AsyncCall<Lift, Kind>>();
    call->start = start;
    call->deliver = std::move(deliver);
    asyncExecutor().general([call] { call->run(); });
  });
}

}  // namespace BrimlockEngine
