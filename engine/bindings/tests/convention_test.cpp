// The encodings both halves agree on, and the host's answer to a broken call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BrimlockEngine/Interface.hpp"
#include "brimlock_ffi/interface.hpp"

namespace {

using namespace BrimlockEngine;
using Bytes = std::vector<std::uint8_t>;

template <class HostC, class EngineT>
struct Row {
  static Bytes host(const typename HostC::Host& v) {
    Bytes out;
    HostC::write(v, out);
    return out;
  }
  // The engine reads the bytes and writes them back unchanged.
  static Bytes engine(const Bytes& b) {
    brimlock_ffi::abi::Reader r(b);
    auto v = brimlock_ffi::abi::Nested<EngineT>::read(r);
    r.finish();
    brimlock_ffi::abi::Writer w;
    brimlock_ffi::abi::Nested<EngineT>::write(w, v);
    return w.bytes();
  }
};

struct Vector {
  const char* name;
  Bytes host;
  Bytes engine;  // the same bytes after the engine read and wrote them
  Bytes expected;
};

template <class HostC, class EngineT>
Vector vec(const char* name, const typename HostC::Host& v, Bytes expected) {
  return {name, Row<HostC, EngineT>::host(v), Row<HostC, EngineT>::engine(expected), expected};
}

TEST(Encodings, BothHalvesWriteTheSameBytes) {
  using Opt = FfiConverterOptional<FfiConverterString>;
  using EOptString = std::optional<std::string>;
  Bytes packet = {1, 0, 0, 0, 7};
  for (char c : std::string("{\"a\":1}")) packet.push_back(static_cast<std::uint8_t>(c));
  Bytes minus_zero_event = {0, 0, 0, 2, 'u', 'p', 0, 0, 0, 0, 0};
  minus_zero_event.insert(minus_zero_event.end(), 8, 0);                         // sequence
  minus_zero_event.insert(minus_zero_event.end(), {0x80, 0, 0, 0, 0, 0, 0, 0});  // x = -0.0
  minus_zero_event.insert(minus_zero_event.end(), 32, 0);                        // y, amount, dx, dy
  const Vector rows[] = {
      vec<FfiConverterString, std::string>("empty nested string", "", {0, 0, 0, 0}),
      vec<Opt, EOptString>("optional \"ab\"", std::string("ab"), {1, 0, 0, 0, 2, 'a', 'b'}),
      vec<Opt, EOptString>("absent optional", std::nullopt, {0}),
      vec<FfiConverterSequenceString, std::vector<std::string>>("strings \"a\" and \"\"", {"a", ""},
                                                                {0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0}),
      vec<FfiConverterTypeInputState, brimlock_ffi::InputState>("InputState \"\" 5", {"", 5},
                                                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}),
      vec<FfiConverterOptional<FfiConverterTypeInputState>, std::optional<brimlock_ffi::InputState>>(
          "present InputState \"\" 0", InputState{"", 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      vec<FfiConverterTypeControlPacket, brimlock_ffi::ControlPacket>(
          "ControlPacket motion {\"a\":1}", {true, Bytes(packet.begin() + 5, packet.end())}, packet),
      vec<FfiConverterTypeMeshStatus, brimlock_ffi::native::MeshStatus>("MeshStatus all empty", {}, Bytes(10, 0)),
      vec<FfiConverterTypeInputEvent, brimlock_ffi::InputEvent>(
          "InputEvent up, x -0.0", {"up", false, "", 0, -0.0, 0, 0, 0, 0}, minus_zero_event),
      vec<FfiConverterTypeMediaFrame, brimlock_ffi::native::MediaFrame>("MediaFrame 2 [9]", {2, {9}},
                                                                        {2, 0, 0, 0, 1, 9}),
      vec<FfiConverterDouble, double>("f64 infinity", std::numeric_limits<double>::infinity(),
                                      {0x7f, 0xf0, 0, 0, 0, 0, 0, 0}),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.host, row.expected);
    EXPECT_EQ(row.engine, row.expected);
  }
  EXPECT_EQ(rows[8].expected.size(), 59u) << "an \"up\" event with empty gesture is 59 bytes";
}

TEST(Records, CompareFieldByFieldWithNumbersByValue) {
  InputEvent zero{"up", false, "", 0, 0.0, 0, 0, 0, 0};
  InputEvent minus = zero;
  minus.x = -0.0;
  EXPECT_EQ(zero, minus);
  EXPECT_EQ(std::hash<InputEvent>{}(zero), std::hash<InputEvent>{}(minus));
  InputEvent nan = zero;
  nan.dx = std::nan("");
  EXPECT_FALSE(nan == nan);
  EXPECT_NE((ControlPacket{true, {1}}), (ControlPacket{false, {1}}));
}

TEST(HostLift, ReadsAnyNonZeroBoolAndReplacesBrokenText) {
  Bytes two = {2};
  Cursor bool_cursor(two);
  EXPECT_TRUE(FfiConverterBool::read(bool_cursor));
  Bytes text = {0, 0, 0, 2, 'a', 0xff};
  Cursor text_cursor(text);
  EXPECT_EQ(FfiConverterString::read(text_cursor), "a\xEF\xBF\xBD");
  EXPECT_EQ(FfiConverterString::lift(EngineBuffer{0, 0, nullptr}), "");
}

EngineBuffer engine_bytes(const Bytes& b) {
  return bufferFromBytes(b);
}

TEST(HostLiftDeathTest, MalformedResultsAndUnexpectedStatusesStopTheProcess) {
  using OptState = FfiConverterOptional<FfiConverterTypeInputState>;
  const struct {
    const char* name;
    std::function<void()> call;
    const char* message;
  } rows[] = {
      {"past the end", [] { orFatal([] { return OptState::lift(engine_bytes({1, 0, 0})); }); },
       "read past the end of the buffer"},
      {"a byte left over", [] { orFatal([] { return OptState::lift(engine_bytes({0, 0})); }); },
       "still has data after lifting"},
      {"optional tag 2", [] { orFatal([] { return OptState::lift(engine_bytes({2})); }); }, "Unexpected optional tag"},
      {"status 1", [] { syncCall<NoResult>([](EngineCallStatus* s) { s->code = 1; }); },
       "CALL_ERROR but no errorClass"},
      {"status 2 with text",
       [] {
         syncCall<NoResult>([](EngineCallStatus* s) {
           s->code = 2;
           s->error_buf = bufferFromBytes(Bytes{'b', 'o', 'o', 'm'});
         });
       },
       "boom"},
      {"status 2 without text", [] { syncCall<NoResult>([](EngineCallStatus* s) { s->code = 2; }); },
       "engine panicked"},
      {"status 3", [] { syncCall<NoResult>([](EngineCallStatus* s) { s->code = 3; }); },
       "Cancellation not supported yet"},
      {"status 4", [] { syncCall<NoResult>([](EngineCallStatus* s) { s->code = 4; }); }, "Unexpected status code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_DEATH(row.call(), row.message);
  }
}

TEST(HostObjects, AnInstanceWithoutHandleReleasesWithoutAnEngineCall) {
  // A call into the engine with handle 0 would crash; releasing must not make one.
  auto pipe = ControlPipe::noHandle(NoHandle{});
  EXPECT_EQ(pipe->handle(), 0u);
  pipe.reset();
}

struct Probe : ContractSource {
  Probe(std::uint32_t v, std::vector<std::uint16_t> s) : version(v), sums(std::move(s)) {}
  std::uint32_t version;
  std::vector<std::uint16_t> sums;
  int versionReads = 0;
  std::vector<std::size_t> checksumReads;
  std::uint32_t contractVersion() override {
    ++versionReads;
    return version;
  }
  std::uint16_t checksum(std::size_t i) override {
    checksumReads.push_back(i);
    return sums[i];
  }
};

std::vector<std::uint16_t> linkedChecksums() {
  std::vector<std::uint16_t> out;
  for (const auto& e : kExportChecksums) out.push_back(e.expected);
  return out;
}

TEST(ContractCheck, ComparesVersionFirstAndChecksumsInOrder) {
  const auto expected = linkedChecksums();
  ASSERT_EQ(expected.size(), 58u);
  EXPECT_STREQ(kExportChecksums[0].name, "advance_input");
  EXPECT_STREQ(kExportChecksums[57].name, "MeshNode.status");

  Probe old(29, expected);
  old.sums.back() ^= 1;  // both differ: the version decides
  EXPECT_EQ(contractCheck(old, kContractVersion, expected), ContractResult::contractVersionMismatch);
  EXPECT_TRUE(old.checksumReads.empty()) << "no checksum is read after a version mismatch";

  Probe last(30, expected);
  last.sums.back() ^= 1;
  EXPECT_EQ(contractCheck(last, kContractVersion, expected), ContractResult::apiChecksumMismatch);
  EXPECT_EQ(last.checksumReads.size(), 58u);

  EXPECT_EQ(contractCheck(linkedEngine(), kContractVersion, expected), ContractResult::ok);
}

TEST(ContractCheck, APassingCheckRunsOnce) {
  Probe ok(30, linkedChecksums());
  ContractGuard guard(ok, kContractVersion, linkedChecksums());
  guard.ensure();
  guard.ensure();
  guard.ensure();
  EXPECT_EQ(ok.versionReads, 1);
}

TEST(ContractCheckDeathTest, AMismatchStopsTheFirstCall) {
  Probe old(29, linkedChecksums());
  ContractGuard version(old, kContractVersion, linkedChecksums());
  EXPECT_DEATH(version.ensure(), "contract version of the engine interface does not match");
  Probe last(30, linkedChecksums());
  last.sums.back() ^= 1;
  ContractGuard checksum(last, kContractVersion, linkedChecksums());
  EXPECT_DEATH(checksum.ensure(), "API checksum of the engine interface does not match");
}

}  // namespace
