#pragma once
// The engine side of the calling convention: buffers, the nested and direct
// forms of every value, argument conversion and the status of a call.
//
// Nested form (inside a buffer): integers and f64 big-endian, bool one byte
// (0 or 1), string and bytes an i32 length then the bytes, a sequence an i32
// count then its items, an optional a tag byte (0 absent, 1 present) then
// the value, a record its fields in order, an object its 8-byte handle.
// Direct form (top level): scalars and handles as themselves; a string is a
// buffer of bare UTF-8; everything else a buffer holding the nested form.
//
// An argument that does not convert never reaches the call: the call fails
// with status 2 and "Failed to convert arg '<name>':\n<reason>".

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "brimlock_ffi/abi.h"
#include "brimlock_ffi/handle.hpp"

namespace brimlock_ffi::abi {

using Bytes = std::vector<std::uint8_t>;

// A new buffer of the engine's allocator holding a copy of `bytes`.
EngineBuffer make_buffer(std::span<const std::uint8_t> bytes);
// Frees a buffer handed back to the engine; an engine panic (thrown) when its
// fields contradict each other.
void free_buffer(EngineBuffer buffer);
// The text that a broken buffer gives, or nothing for a sound one.
std::optional<std::string> buffer_fault(const EngineBuffer& buffer);

// A failure of one value's conversion; the reason names what was wrong.
struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A conversion failure of one named argument.
struct ArgError {
  std::string text;
};

// Writes status 2 with `text` (left empty when even the text cannot be stored).
void set_panic(EngineCallStatus* status, std::string_view text);

// A buffer argument, taken over at once and freed when it goes, whether or
// not it converts.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(EngineBuffer buffer) noexcept : buffer_(buffer) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer();
  // The bytes in use; an engine panic (thrown) for a broken buffer.
  std::span<const std::uint8_t> bytes() const;

 private:
  EngineBuffer buffer_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::size_t left = bytes_.size() - pos_;
    if (left < n)
      throw ConvertError("not enough bytes remaining in buffer (" + std::to_string(left) + " < " + std::to_string(n) +
                         ")");
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <class U>
  U big_endian() {
    auto b = take(sizeof(U));
    U v = 0;
    for (auto byte : b) v = static_cast<U>((v << 8) | byte);
    return v;
  }
  std::size_t length() {
    const auto n = static_cast<std::int32_t>(big_endian<std::uint32_t>());
    if (n < 0) throw ConvertError("unexpected negative length (" + std::to_string(n) + ")");
    return static_cast<std::size_t>(n);
  }
  void finish() const {
    if (pos_ != bytes_.size())
      throw ConvertError("junk data left in buffer after lifting (count: " + std::to_string(bytes_.size() - pos_) +
                         ")");
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  template <class U>
  void big_endian(U v) {
    for (int shift = (sizeof(U) - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void length(std::size_t n) {
    if (n > 0x7fffffffu) throw std::length_error("length does not fit the interface's i32");
    big_endian(static_cast<std::uint32_t>(n));
  }
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

bool valid_utf8(std::span<const std::uint8_t> bytes);

template <class T>
struct Nested;

template <>
struct Nested<bool> {
  static bool read(Reader& r) {
    const auto b = r.big_endian<std::uint8_t>();
    if (b > 1) throw ConvertError("unexpected byte for Boolean");
    return b == 1;
  }
  static void write(Writer& w, bool v) { w.big_endian<std::uint8_t>(v ? 1 : 0); }
};

template <class U>
  requires std::is_unsigned_v<U>
struct Nested<U> {
  static U read(Reader& r) { return r.big_endian<U>(); }
  static void write(Writer& w, U v) { w.big_endian(v); }
};

template <>
struct Nested<double> {
  static double read(Reader& r) { return std::bit_cast<double>(r.big_endian<std::uint64_t>()); }
  static void write(Writer& w, double v) { w.big_endian(std::bit_cast<std::uint64_t>(v)); }
};

template <>
struct Nested<std::string> {
  static std::string read(Reader& r) {
    auto b = r.take(r.length());
    if (!valid_utf8(b)) throw ConvertError("invalid UTF-8 in string");
    return std::string(b.begin(), b.end());
  }
  static void write(Writer& w, const std::string& v) {
    w.length(v.size());
    w.raw(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  }
};

template <>
struct Nested<Bytes> {
  static Bytes read(Reader& r) {
    auto b = r.take(r.length());
    return Bytes(b.begin(), b.end());
  }
  static void write(Writer& w, const Bytes& v) {
    w.length(v.size());
    w.raw(v);
  }
};

template <>
struct Nested<std::vector<std::string>> {
  static std::vector<std::string> read(Reader& r) {
    const std::size_t n = r.length();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Nested<std::string>::read(r));
    return out;
  }
  static void write(Writer& w, const std::vector<std::string>& v) {
    w.length(v.size());
    for (const auto& s : v) Nested<std::string>::write(w, s);
  }
};

template <class T>
struct Nested<std::optional<T>> {
  static std::optional<T> read(Reader& r) {
    switch (r.big_endian<std::uint8_t>()) {
      case 0: return std::nullopt;
      case 1: return Nested<T>::read(r);
      default: throw ConvertError("unexpected tag byte for Option");
    }
  }
  static void write(Writer& w, const std::optional<T>& v) {
    w.big_endian<std::uint8_t>(v ? 1 : 0);
    if (v) Nested<T>::write(w, *v);
  }
};

template <class T>
struct Nested<Ref<T>> {
  static Ref<T> read(Reader& r) { return Ref<T>::adopt(r.big_endian<std::uint64_t>()); }
  // Hands the host a reference of its own.
  static void write(Writer& w, const Ref<T>& v) { w.big_endian(Ref<T>(v).into_handle()); }
};

// The direct form of a value: the C type that carries it and its two
// conversions. Buffer-carried values are lifted from a taken-over buffer.
template <class T>
struct Direct {
  using C = EngineBuffer;
  static T lift(const OwnedBuffer& b) {
    Reader r(b.bytes());
    T v = Nested<T>::read(r);
    r.finish();
    return v;
  }
  static EngineBuffer lower(const T& v) {
    Writer w;
    Nested<T>::write(w, v);
    return make_buffer(w.bytes());
  }
};

template <>
struct Direct<std::string> {
  using C = EngineBuffer;
  // Taken as it comes: a top-level string is not checked.
  static std::string lift(const OwnedBuffer& b) {
    auto s = b.bytes();
    return std::string(s.begin(), s.end());
  }
  static EngineBuffer lower(const std::string& v) {
    return make_buffer(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  }
};

template <>
struct Direct<bool> {
  using C = std::int8_t;
  static bool lift(std::int8_t v) {
    if (v != 0 && v != 1) throw ConvertError("unexpected byte for Boolean");
    return v == 1;
  }
  static std::int8_t lower(bool v) { return v ? 1 : 0; }
};

template <class U>
  requires(std::is_unsigned_v<U> || std::is_floating_point_v<U>)
struct Direct<U> {
  using C = U;
  static U lift(U v) { return v; }
  static U lower(U v) { return v; }
};

template <class T>
struct Direct<Ref<T>> {
  using C = std::uint64_t;
  static Ref<T> lift(std::uint64_t v) { return Ref<T>::adopt(v); }
  static std::uint64_t lower(Ref<T> v) { return std::move(v).into_handle(); }
};

// Lifts one argument, naming it in a failure.
template <class T, class In>
T lift_arg(const char* name, const In& in) {
  try {
    return Direct<T>::lift(in);
  } catch (const ConvertError& e) {
    throw ArgError{std::string("Failed to convert arg '") + name + "':\n" + e.what()};
  }
}

// Runs one synchronous call: its result in direct form, or status 2 with the
// conversion failure or the panic's text (and the C type's zero value).
template <class F>
auto call(EngineCallStatus* status, F&& body) -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const ArgError& e) {
    set_panic(status, e.text);
  } catch (const std::exception& e) {
    set_panic(status, e.what());
  } catch (...) {
    set_panic(status, "Unknown panic!");
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace brimlock_ffi::abi
