#include "BrimlockEngine/Runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "BrimlockEngine/Interface.hpp"
#include "brimlock_ffi/entry_points.h"

namespace BrimlockEngine {

namespace {

const char* describe(EngineInternalError::Case c) {
  using C = EngineInternalError::Case;
  switch (c) {
    case C::bufferOverflow: return "Reading the requested value would read past the end of the buffer";
    case C::incompleteData: return "The buffer still has data after lifting its containing value";
    case C::unexpectedOptionalTag: return "Unexpected optional tag; should be 0 or 1";
    case C::unexpectedEnumCase: return "Raw enum value doesn't match any cases";
    case C::unexpectedNullPointer: return "Raw pointer value was null";
    case C::unexpectedStatusCode: return "Unexpected status code from the engine call";
    case C::unexpectedCallError: return "CALL_ERROR but no errorClass specified";
    case C::unexpectedStaleHandle: return "The object in the handle map has been dropped already";
    case C::enginePanic: return "The engine panicked";
  }
  return "";
}

}  // namespace

EngineInternalError::EngineInternalError(Case c, std::string message)
    : case_(c), description_(c == Case::enginePanic ? std::move(message) : describe(c)) {}

void fatalError(const std::string& message) {
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

ContractResult contractCheck(ContractSource& engine, std::uint32_t version, std::span<const std::uint16_t> expected) {
  if (engine.contractVersion() != version) return ContractResult::contractVersionMismatch;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (engine.checksum(i) != expected[i]) return ContractResult::apiChecksumMismatch;
  }
  return ContractResult::ok;
}

void ContractGuard::ensure() {
  std::call_once(once_, [this] { result_ = contractCheck(engine_, version_, expected_); });
  switch (result_) {
    case ContractResult::ok: return;
    case ContractResult::contractVersionMismatch:
      fatalError(
          "The contract version of the engine interface does not match the bindings; "
          "clean and rebuild the project");
    case ContractResult::apiChecksumMismatch:
      fatalError(
          "The API checksum of the engine interface does not match the bindings; "
          "clean and rebuild the project");
  }
}

void ensureEngineInitialized() {
  static ContractGuard guard = [] {
    std::vector<std::uint16_t> expected;
    for (const auto& e : kExportChecksums) expected.push_back(e.expected);
    return ContractGuard(linkedEngine(), kContractVersion, std::move(expected));
  }();
  guard.ensure();
}

void checkCallStatus(EngineCallStatus& status) {
  switch (status.code) {
    case 0: return;
    case 1: bufferFree(status.error_buf); throw EngineInternalError(EngineInternalError::Case::unexpectedCallError);
    case 2: {
      std::string message = "The engine panicked without a message";
      if (status.error_buf.len > 0)
        message = FfiConverterString::lift(status.error_buf);
      else if (status.error_buf.data)
        bufferFree(status.error_buf);
      throw EngineInternalError(EngineInternalError::Case::enginePanic, std::move(message));
    }
    case 3: fatalError("Cancellation not supported yet");
    default: throw EngineInternalError(EngineInternalError::Case::unexpectedStatusCode);
  }
}

EngineBuffer bufferFromBytes(const ByteArray& bytes) {
  if (bytes.size() > 0x7fffffffu) fatalError("A buffer of more than 2147483647 bytes cannot cross the interface");
  return engineCall([&](EngineCallStatus* status) {
    return brimlock_ffi_buffer_from_bytes(HostBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, status);
  });
}

void bufferFree(EngineBuffer buffer) {
  engineCall([&](EngineCallStatus* status) { brimlock_ffi_buffer_free(buffer, status); });
}

void writeLength(std::size_t n, ByteArray& out) {
  if (n > 0x7fffffffu) fatalError("A length of more than 2147483647 cannot cross the interface");
  writeBigEndian(static_cast<std::uint32_t>(n), out);
}

std::string decodeText(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xe0) == 0xc0)
      n = 1, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0)
      n = 2, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0)
      n = 3, cp = c & 0x07;
    bool ok = n > 0 && i + n < b.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    ok = ok && !((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
                 (cp >= 0xd800 && cp <= 0xdfff));
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(&b[i]), n + 1);
    i += n + 1;
  }
  return out;
}

std::string FfiConverterString::lift(EngineBuffer buffer) {
  std::string text = buffer.data ? decodeText({buffer.data, static_cast<std::size_t>(buffer.len)}) : std::string();
  bufferFree(buffer);
  return text;
}

EngineBuffer FfiConverterString::lower(const std::string& v) {
  return bufferFromBytes(ByteArray(v.begin(), v.end()));
}

namespace {
AsyncExecutor& installed() {
  static AsyncExecutor executor;
  return executor;
}
}  // namespace

void installAsyncExecutor(AsyncExecutor executor) {
  installed() = std::move(executor);
}
const AsyncExecutor& asyncExecutor() {
  return installed();
}

std::uint64_t EngineHandleMap::insert(std::function<void(std::int8_t)> continuation) {
  std::lock_guard lock(lock_);
  const std::uint64_t h = currentHandle_;
  if (currentHandle_ > UINT64_MAX - 2) fatalError("The continuation handles of the engine interface ran out");
  currentHandle_ += 2;
  map_.emplace(h, std::move(continuation));
  return h;
}

std::optional<std::function<void(std::int8_t)>> EngineHandleMap::remove(std::uint64_t handle) {
  std::lock_guard lock(lock_);
  auto it = map_.find(handle);
  if (it == map_.end()) return std::nullopt;
  auto continuation = std::move(it->second);
  map_.erase(it);
  return continuation;
}

EngineHandleMap& continuationHandleMap() {
  static EngineHandleMap* map = new EngineHandleMap;  // lives as long as the process
  return *map;
}

extern "C" void futureContinuationCallback(std::uint64_t handle, std::int8_t pollResult) {
  auto continuation = continuationHandleMap().remove(handle);
  if (!continuation) {
    std::printf("futureContinuationCallback: invalid continuation handle %llu\n",
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
    return;
  }
  (*continuation)(pollResult);
}

}  // namespace BrimlockEngine
