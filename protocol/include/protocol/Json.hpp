#pragma once
// JSON coding of the protocol records: one fixed set of rules that derives a
// record's JSON from its declaration.
//
// Declaring a record
//   A record lists its stored fields once, in declaration order, with their
//   keys; that order is the order in which keys are written:
//
//     struct VideoLimits {
//       std::int64_t fps = 0;
//       std::int64_t bitrate = 0;
//       static constexpr auto jsonFields() {
//         return std::tuple{json::field("fps", &VideoLimits::fps),
//                           json::field("bitrate", &VideoLimits::bitrate)};
//       }
//     };
//
//   A std::optional field that holds no value is left out when writing; a
//   missing key and a null read alike as "no value". A non-optional field must
//   be present. Keys that name no field are ignored.
//
// Enumerations with payloads
//   A type that derives from `Cases`, a std::variant of case structs, is
//   written as a one-key object {"caseName": {payload}}. Each case struct has
//   `static constexpr std::string_view caseName` and `jsonFields()` like a
//   record: unlabelled payload elements use the keys "_0", "_1", ... (their
//   position among all elements of the case), labelled ones their label, and
//   a case without payload lists no fields and is written as {"caseName": {}}.
//   Reading counts only the keys that name a case (exactly, case-sensitive):
//   anything but exactly one fails with `invalidCaseCount`; the value under it
//   must be an object, whose extra keys are ignored.
//
//     struct ShapeCases {
//       struct Dot { static constexpr std::string_view caseName = "dot";
//                    static constexpr auto jsonFields() { return std::tuple{}; } };
//       struct Line { static constexpr std::string_view caseName = "line";
//                     double length = 0;
//                     static constexpr auto jsonFields() {
//                       return std::tuple{json::field("_0", &Line::length)}; } };
//     };
//     struct Shape : ShapeCases, std::variant<ShapeCases::Dot, ShapeCases::Line> {
//       using Cases = std::variant<ShapeCases::Dot, ShapeCases::Line>;
//       using Cases::Cases;
//     };
//
// Enumerations with raw values
//   Define `json::RawValues<E>` for the type with a `static constexpr` array
//   `table` of (case, raw value) pairs, the raw value a std::string_view or a
//   std::int64_t. The bare raw value is written; reading matches it exactly.
//
// Field types
//   bool; std::int64_t, std::int32_t, std::uint16_t, std::uint32_t,
//   std::uint64_t (read only when the number is integral and in range);
//   double (encoding fails on NaN and infinities); std::string (UTF-8);
//   Uuid (upper-case text, either case read); Bytes (Base64 text); Date
//   (seconds since 2001-01-01); Size ([w, h]); Rect ([[x, y], [w, h]]);
//   std::vector<T> (an array); records and enumerations as above. Any other
//   type can have its own `json::Coding<T>` with
//     static void write(Writer&, const T&);
//     static T read(const Value&);   // throws DecodeError through fail()
//   using json::member / json::optionalMember for the keys of an object.
//
// Numbers
//   The reader keeps the exact value of every number: a number written with a
//   fraction or exponent whose value is a whole number (1.0, 1e2, 12.50e1)
//   reads into an integer field like 1, 100, 125; 1.5 or a value outside the
//   field's range fails.
//
// Writers
//   No white space, keys in declaration order, "/" written as "\/" by the
//   default writer and as itself by the control message's writer
//   (Slashes::unescaped); non-ASCII text is written as UTF-8, not escaped.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlock/bytes.hpp"
#include "protocol/Base64.hpp"
#include "protocol/Date.hpp"
#include "protocol/Geometry.hpp"
#include "protocol/Uuid.hpp"

// Bytes (brimlock::Bytes) travel as Base64 text.

namespace brimlock::protocol::json {

// The parsed document the reader works on.
using Value = nlohmann::json;

enum class Slashes { escaped, unescaped };

// The one failure description that is part of the contract.
inline constexpr std::string_view invalidCaseCount = "Invalid number of keys found, expected one.";

struct EncodeError {
  std::string description;
  std::vector<std::string> path;  // keys from the outside in
  std::string message() const;
};

struct DecodeError {
  enum class Kind { dataCorrupted, typeMismatch, keyNotFound };
  Kind kind = Kind::dataCorrupted;
  std::string description;
  std::vector<std::string> path;  // keys and indices from the outside in
  std::string message() const;
};

// Raises a decoding failure (used by hand-written codings).
[[noreturn]] void fail(DecodeError::Kind kind, std::string description);
[[noreturn]] void typeMismatch(std::string_view expected, const Value& found);

// Appends compact JSON text. A value in an object follows key(); commas are
// placed by the writer.
class Writer {
 public:
  explicit Writer(Slashes slashes = Slashes::escaped) : slashes_(slashes) { out_.reserve(256); }

  void beginObject() {
    separate();
    out_.push_back('{');
    comma_ = false;
  }
  void endObject() {
    out_.push_back('}');
    comma_ = true;
  }
  void beginArray() {
    separate();
    out_.push_back('[');
    comma_ = false;
  }
  void endArray() {
    out_.push_back(']');
    comma_ = true;
  }
  void key(std::string_view name) {
    string(name);
    out_.push_back(':');
    comma_ = false;
  }
  void null() {
    separate();
    out_ += "null";
  }
  void boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
  }
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  // Throws EncodeError for NaN and infinities.
  void number(double value);
  void string(std::string_view text);
  void uuid(const Uuid& id) {
    separate();
    char text[38];
    text[0] = '"';
    id.write(text + 1);
    text[37] = '"';
    out_.append(text, sizeof text);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
    comma_ = true;
  }

  std::string out_;
  Slashes slashes_;
  bool comma_ = false;
};

// Writes a parsed document back with the writer's rules. An object's keys
// come out sorted: the parsed form keeps no key order.
void writeValue(Writer& writer, const Value& value);

// Parses text into a document, keeping exact integers (see Numbers above).
std::expected<Value, DecodeError> parse(std::string_view text);

template <class T>
struct Coding;  // one for every supported type, below

// --- declaring fields -------------------------------------------------------

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::* member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::* member) {
  return {key, member};
}

template <class E>
struct RawValues;  // per enumeration: `static constexpr auto table = std::array{...}`

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
concept CaseEnum = requires { typename T::Cases; } && std::derived_from<T, typename T::Cases>;

template <class T>
concept RawEnum = requires { RawValues<T>::table; };

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Runs `body`, prefixing the failure's path with `key` when it throws.
template <class F>
decltype(auto) underKey(std::string_view key, F&& body) {
  try {
    return body();
  } catch (DecodeError& e) {
    e.path.insert(e.path.begin(), std::string(key));
    throw;
  } catch (EncodeError& e) {
    e.path.insert(e.path.begin(), std::string(key));
    throw;
  }
}

[[noreturn]] void keyNotFound(std::string_view key);
[[noreturn]] void integerOutOfRange(const Value& found, std::string_view type);
[[noreturn]] void unknownRawValue(const Value& found);

// What the document reader does with a string: one coding for both readers.
Uuid uuidFromText(std::string_view text);
Bytes bytesFromText(std::string_view text);

template <class T>
constexpr std::string_view integerName() {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return "Int64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "Int32";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "Int16";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "Int8";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "UInt64";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "UInt32";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "UInt16";
  else
    return "UInt8";
}

}  // namespace detail

// --- reading the members of an object (for hand-written codings) -----------

inline const Value& requireObject(const Value& value) {
  if (!value.is_object()) typeMismatch("a dictionary", value);
  return value;
}

// The value under a required key of an object.
template <class T>
T member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) detail::keyNotFound(key);
  return detail::underKey(key, [&] { return Coding<T>::read(*it); });
}

// The value under an optional key: none when missing or null.
template <class T>
std::optional<T> optionalMember(const Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return detail::underKey(key, [&] { return std::optional<T>(Coding<T>::read(*it)); });
}

// Writes key and value; an absent optional writes nothing.
template <class T>
void writeMember(Writer& writer, std::string_view key, const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    if (!value) return;
    writer.key(key);
    detail::underKey(key, [&] { Coding<typename T::value_type>::write(writer, *value); });
  } else {
    writer.key(key);
    detail::underKey(key, [&] { Coding<T>::write(writer, value); });
  }
}

// --- codings of the field types --------------------------------------------

template <>
struct Coding<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(const Value& v) {
    if (!v.is_boolean()) typeMismatch("Bool", v);
    return v.get<bool>();
  }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Coding<I> {
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.unsignedInteger(static_cast<std::uint64_t>(v));
    }
  }
  static I read(const Value& v) {
    using Limits = std::numeric_limits<I>;
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(Limits::max())) detail::integerOutOfRange(v, detail::integerName<I>());
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      const auto s = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<I>) {
        if (s < static_cast<std::int64_t>(Limits::min()) || s > static_cast<std::int64_t>(Limits::max())) {
          detail::integerOutOfRange(v, detail::integerName<I>());
        }
      } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(Limits::max())) {
          detail::integerOutOfRange(v, detail::integerName<I>());
        }
      }
      return static_cast<I>(s);
    }
    // A float here is negative zero (kept as a float for Double fields), a
    // number that is not a whole number, or one too large.
    if (v.is_number_float()) {
      if (v.get<double>() == 0) return 0;
      detail::integerOutOfRange(v, detail::integerName<I>());
    }
    typeMismatch(detail::integerName<I>(), v);
  }
};

template <>
struct Coding<double> {
  static void write(Writer& w, double v) { w.number(v); }
  static double read(const Value& v) {
    if (!v.is_number()) typeMismatch("Double", v);
    return v.get<double>();
  }
};

template <>
struct Coding<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static std::string read(const Value& v) {
    if (!v.is_string()) typeMismatch("String", v);
    return v.get_ref<const std::string&>();
  }
};

template <>
struct Coding<Uuid> {
  static void write(Writer& w, const Uuid& v) { w.uuid(v); }
  static Uuid read(const Value& v);
};

template <>
struct Coding<Bytes> {
  static void write(Writer& w, const Bytes& v) { w.string(base64::encode(v)); }
  static Bytes read(const Value& v);
};

template <>
struct Coding<Date> {
  static void write(Writer& w, const Date& v) { w.number(v.sinceReferenceDate); }
  static Date read(const Value& v) { return Date{Coding<double>::read(v)}; }
};

template <>
struct Coding<Size> {
  static void write(Writer& w, const Size& v) {
    w.beginArray();
    w.number(v.width);
    w.number(v.height);
    w.endArray();
  }
  static Size read(const Value& v);
};

template <>
struct Coding<Rect> {
  static void write(Writer& w, const Rect& v) {
    w.beginArray();
    w.beginArray();
    w.number(v.origin.x);
    w.number(v.origin.y);
    w.endArray();
    Coding<Size>::write(w, v.size);
    w.endArray();
  }
  static Rect read(const Value& v);
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Coding<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.beginArray();
    for (const auto& e : v) Coding<T>::write(w, e);
    w.endArray();
  }
  static std::vector<T> read(const Value& v) {
    if (!v.is_array()) typeMismatch("an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    std::size_t index = 0;
    for (const auto& e : v) {
      out.push_back(detail::underKey(std::to_string(index), [&] { return Coding<T>::read(e); }));
      ++index;
    }
    return out;
  }
};

template <Record T>
struct Coding<T> {
  static void write(Writer& w, const T& v) {
    w.beginObject();
    std::apply([&](const auto&... f) { (writeMember(w, f.key, v.*(f.member)), ...); }, T::jsonFields());
    w.endObject();
  }
  static T read(const Value& v) {
    requireObject(v);
    T out{};
    std::apply([&](const auto&... f) { (readField(v, out, f), ...); }, T::jsonFields());
    return out;
  }

 private:
  // Owner is T or a base of it.
  template <class Owner, class M>
  static void readField(const Value& object, T& out, const Field<Owner, M>& f) {
    if constexpr (detail::IsOptional<M>::value) {
      out.*(f.member) = optionalMember<typename M::value_type>(object, f.key);
    } else {
      out.*(f.member) = member<M>(object, f.key);
    }
  }
};

template <CaseEnum T>
struct Coding<T> {
  using Cases = typename T::Cases;
  static constexpr std::size_t count = std::variant_size_v<Cases>;

  static void write(Writer& w, const T& v) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          w.beginObject();
          writeMember(w, C::caseName, c);
          w.endObject();
        },
        static_cast<const Cases&>(v));
  }

  static T read(const Value& v) {
    requireObject(v);
    std::size_t index = count;
    const Value* payload = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::size_t i = indexOf(it.key());
      if (i == count) continue;
      if (payload != nullptr) fail(DecodeError::Kind::typeMismatch, std::string(invalidCaseCount));
      index = i;
      payload = &it.value();
    }
    if (payload == nullptr) fail(DecodeError::Kind::typeMismatch, std::string(invalidCaseCount));
    return detail::underKey(names[index], [&] { return readers[index](*payload); });
  }

 private:
  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> namesOf(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, Cases>::caseName...};
  }
  static constexpr std::array<std::string_view, count> names = namesOf(std::make_index_sequence<count>{});

  static std::size_t indexOf(std::string_view key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == key) return i;
    }
    return count;
  }

  using Reader = T (*)(const Value&);
  template <std::size_t... I>
  static constexpr std::array<Reader, count> readersOf(std::index_sequence<I...>) {
    return {+[](const Value& p) -> T { return T(Coding<std::variant_alternative_t<I, Cases>>::read(p)); }...};
  }
  static constexpr std::array<Reader, count> readers = readersOf(std::make_index_sequence<count>{});
};

template <RawEnum E>
struct Coding<E> {
  static void write(Writer& w, const E& v) {
    for (const auto& [value, raw] : RawValues<E>::table) {
      if (value == v) {
        writeRaw(w, raw);
        return;
      }
    }
    throw EncodeError{"a value without a raw value", {}};
  }
  static E read(const Value& v) {
    using Raw = std::decay_t<decltype(RawValues<E>::table[0].second)>;
    if constexpr (std::is_same_v<Raw, std::string_view>) {
      if (!v.is_string()) typeMismatch("String", v);
      const auto& text = v.get_ref<const std::string&>();
      for (const auto& [value, raw] : RawValues<E>::table) {
        if (raw == text) return value;
      }
    } else {
      const auto number = Coding<std::int64_t>::read(v);
      for (const auto& [value, raw] : RawValues<E>::table) {
        if (raw == number) return value;
      }
    }
    detail::unknownRawValue(v);
  }

 private:
  static void writeRaw(Writer& w, std::string_view raw) { w.string(raw); }
  static void writeRaw(Writer& w, std::int64_t raw) { w.integer(raw); }
};

// --- reading straight from the text -----------------------------------------
//
// decode() drives the JSON library's incremental parser and hands each value
// to a reader made from the codings above, so no document is built on the
// way. A coding that has only read(const Value&) still works: the value under
// it is built as a document and read by that. The outcome is the document
// reader's: a record reports its first failing field in declaration order, an
// array its first failing element, the last of duplicate keys wins, and text
// that is not valid JSON fails as such whatever else is wrong with it.

namespace detail::stream {

// A reader's failure, if any. One pointer, so that setting up a record's
// failures (one for each field) costs next to nothing; failures are rare.
class Error {
 public:
  Error() = default;
  Error& operator=(DecodeError&& e) {
    value_ = std::make_unique<DecodeError>(std::move(e));
    return *this;
  }
  explicit operator bool() const { return value_ != nullptr; }
  DecodeError& operator*() { return *value_; }
  DecodeError* operator->() { return value_.get(); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<DecodeError> value_;
};

class Frame;
class Stack;

// How a reader takes one value into `dest`, leaving a failure in `error`.
struct SlotOps {
  void (*scalar)(void* dest, Error& error, const Value& value);  // null, boolean, number
  void (*string)(void* dest, Error& error, std::string_view text);
  Frame* (*open)(Stack& stack, void* dest, Error& error, bool object);
};

// Where the next value goes; a slot without ops skips its value.
struct Slot {
  const SlotOps* ops = nullptr;
  void* dest = nullptr;
  Error* error = nullptr;
};

// An open object or array.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual Slot member(std::string_view) { return {}; }
  virtual Slot element() { return {}; }
  virtual void close() {}
};

// The frame that ignores a container and everything in it.
Frame* skipFrame();

// Frames live here, made and dropped last in, first out; the memory is kept
// for the next message.
class Stack {
 public:
  struct Mark {
    std::size_t chunk = 0;
    std::size_t offset = 0;
  };
  static constexpr std::size_t chunkSize = 16384;

  template <class F, class... A>
  F* make(A&&... args) {
    static_assert(sizeof(F) <= chunkSize);
    F* f = new (allocate(sizeof(F), alignof(F))) F(std::forward<A>(args)...);
    made_ = f;
    return f;
  }
  Mark mark() const { return {chunk_, offset_}; }
  void release(Mark m) {
    chunk_ = m.chunk;
    offset_ = m.offset;
  }
  // The frame made since the last call, if any.
  Frame* takeMade() { return std::exchange(made_, nullptr); }

 private:
  void* allocate(std::size_t size, std::size_t align);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;
  Frame* made_ = nullptr;
};

// Parses `text` into `root`. False when the text is not valid JSON.
bool run(std::string_view text, Slot root);

template <class F>
void store(Error& error, F&& body) {
  try {
    body();
  } catch (DecodeError& e) {
    error = std::move(e);
  }
}

// A container where the reader wants something else: the document reader's
// failure, and the container is skipped.
Frame* mismatch(Error& error, std::string_view expected, bool object);
DecodeError mismatchError(std::string_view expected, bool object);
void stringMismatch(Error& error, std::string_view expected);
void scalarMismatch(Error& error, std::string_view expected, const Value& found);

// Builds the document of one container value for a coding that reads
// documents only.
class DocumentFrame : public Frame {
 public:
  explicit DocumentFrame(bool object);
  Slot member(std::string_view key) override;
  Slot element() override;
  void close() override;

 protected:
  virtual void finish(const Value& document) = 0;

 private:
  static const SlotOps ops;
  Value root_;
  std::vector<Value*> open_;
  Value* next_ = nullptr;
  Error unused_;  // building a document cannot fail
};

// Reads the document with T's coding into dest (a T, or an optional T).
template <class T, class Dest = T>
class DocumentReadFrame final : public DocumentFrame {
 public:
  DocumentReadFrame(Dest& dest, Error& error, bool object) : DocumentFrame(object), dest_(dest), error_(error) {}

 private:
  void finish(const Value& document) override {
    store(error_, [&] { dest_ = Coding<T>::read(document); });
  }
  Dest& dest_;
  Error& error_;
};

// Any coding: scalars and strings go through read(const Value&), containers
// through their document.
template <class T>
struct DocumentReader {
  static void scalar(void* d, Error& e, const Value& v) {
    store(e, [&] { *static_cast<T*>(d) = Coding<T>::read(v); });
  }
  static void string(void* d, Error& e, std::string_view s) {
    store(e, [&] { *static_cast<T*>(d) = Coding<T>::read(Value(std::string(s))); });
  }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    return st.make<DocumentReadFrame<T>>(*static_cast<T*>(d), e, object);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(T& dest, Error& error) { return {&ops, &dest, &error}; }
};

template <class T>
struct Reader : DocumentReader<T> {};

// A type read from a string only; `Parse` turns the text into the value or
// throws the coding's failure.
template <class T, auto Parse>
struct TextReader {
  static void string(void* d, Error& e, std::string_view s) {
    store(e, [&] { *static_cast<T*>(d) = Parse(s); });
  }
  static constexpr SlotOps ops{&DocumentReader<T>::scalar, &string, &DocumentReader<T>::open};
  static Slot slot(T& dest, Error& error) { return {&ops, &dest, &error}; }
};

inline std::string stringFromText(std::string_view s) {
  return std::string(s);
}

template <>
struct Reader<std::string> : TextReader<std::string, &stringFromText> {};
template <>
struct Reader<Uuid> : TextReader<Uuid, &uuidFromText> {};
template <>
struct Reader<Bytes> : TextReader<Bytes, &bytesFromText> {};

template <RawEnum E>
  requires std::is_same_v<std::decay_t<decltype(RawValues<E>::table[0].second)>, std::string_view>
struct Reader<E> {
  static void scalar(void*, Error& e, const Value& v) { scalarMismatch(e, "String", v); }
  static void string(void* d, Error& e, std::string_view s) {
    for (const auto& [value, raw] : RawValues<E>::table) {
      if (raw == s) {
        *static_cast<E*>(d) = value;
        return;
      }
    }
    store(e, [&] { unknownRawValue(Value(std::string(s))); });
  }
  static Frame* open(Stack&, void*, Error& e, bool object) { return mismatch(e, "String", object); }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(E& dest, Error& error) { return {&ops, &dest, &error}; }
};

// A missing key and a null read alike as no value. A type without a
// default value is read whole by its coding.
template <class T>
  requires(!std::is_default_constructible_v<T>)
struct Reader<std::optional<T>> {
  static void scalar(void* d, Error& e, const Value& v) {
    auto& o = *static_cast<std::optional<T>*>(d);
    if (v.is_null()) {
      o.reset();
      return;
    }
    store(e, [&] { o = Coding<T>::read(v); });
  }
  static void string(void* d, Error& e, std::string_view s) {
    store(e, [&] { *static_cast<std::optional<T>*>(d) = Coding<T>::read(Value(std::string(s))); });
  }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    return st.make<DocumentReadFrame<T, std::optional<T>>>(*static_cast<std::optional<T>*>(d), e, object);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(std::optional<T>& dest, Error& error) { return {&ops, &dest, &error}; }
};

template <class T>
  requires std::is_default_constructible_v<T>
struct Reader<std::optional<T>> {
  static void scalar(void* d, Error& e, const Value& v) {
    auto& o = *static_cast<std::optional<T>*>(d);
    if (v.is_null()) {
      o.reset();
      return;
    }
    Reader<T>::ops.scalar(&o.emplace(), e, v);
  }
  static void string(void* d, Error& e, std::string_view s) {
    Reader<T>::ops.string(&static_cast<std::optional<T>*>(d)->emplace(), e, s);
  }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    return Reader<T>::ops.open(st, &static_cast<std::optional<T>*>(d)->emplace(), e, object);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(std::optional<T>& dest, Error& error) { return {&ops, &dest, &error}; }
};

// Prefixes the failure's path with `key` and moves it to `to`.
inline void raise(Error& to, Error& from, std::string_view key) {
  from->path.insert(from->path.begin(), std::string(key));
  to = std::move(from);
}

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
class VectorFrame final : public Frame {
 public:
  VectorFrame(std::vector<T>& out, Error& error) : out_(out), error_(error) { out_.clear(); }
  Slot element() override {
    if (failed()) return {};
    return Reader<T>::slot(out_.emplace_back(), item_);
  }
  void close() override { failed(); }

 private:
  // The document reader stops at the first failing element.
  bool failed() {
    if (done_) return true;
    if (!item_) return false;
    done_ = true;
    raise(error_, item_, std::to_string(out_.size() - 1));
    return true;
  }
  std::vector<T>& out_;
  Error& error_;
  Error item_;
  bool done_ = false;
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t> && std::is_default_constructible_v<T>)
struct Reader<std::vector<T>> {
  static void scalar(void*, Error& e, const Value& v) { scalarMismatch(e, "an array", v); }
  static void string(void*, Error& e, std::string_view) { stringMismatch(e, "an array"); }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    if (object) return mismatch(e, "an array", true);
    return st.make<VectorFrame<T>>(*static_cast<std::vector<T>*>(d), e);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(std::vector<T>& dest, Error& error) { return {&ops, &dest, &error}; }
};

// A two-element array (a size, a rectangle): the count is checked before
// the elements, as the document reader does.
template <class T, class E, auto Make>
class PairFrame final : public Frame {
 public:
  PairFrame(T& out, Error& error, std::string_view expected) : out_(out), error_(error), expected_(expected) {}
  Slot element() override {
    const std::size_t k = count_++;
    if (k >= 2) return {};
    return Reader<E>::slot(items_[k], errors_[k]);
  }
  void close() override {
    if (count_ != 2) {
      error_ = mismatchError(expected_, false);
      return;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      if (errors_[k]) {
        raise(error_, errors_[k], k == 0 ? "0" : "1");
        return;
      }
    }
    out_ = Make(items_);
  }

 private:
  T& out_;
  Error& error_;
  std::string_view expected_;
  std::array<E, 2> items_{};
  std::array<Error, 2> errors_{};
  std::size_t count_ = 0;
};

template <class T, class E, auto Make, const std::string_view& Expected>
struct PairReader {
  static void scalar(void*, Error& e, const Value& v) { scalarMismatch(e, Expected, v); }
  static void string(void*, Error& e, std::string_view) { stringMismatch(e, Expected); }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    if (object) return mismatch(e, Expected, true);
    return st.make<PairFrame<T, E, Make>>(*static_cast<T*>(d), e, Expected);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(T& dest, Error& error) { return {&ops, &dest, &error}; }
};

inline constexpr std::string_view sizeExpected = "a size [width, height]";
inline constexpr std::string_view rectExpected = "a rectangle [[x, y], [width, height]]";
inline Size sizeOf(const std::array<double, 2>& v) {
  return Size{v[0], v[1]};
}
inline Rect rectOf(const std::array<Size, 2>& v) {
  return Rect{{v[0].width, v[0].height}, v[1]};
}

template <>
struct Reader<Size> : PairReader<Size, double, &sizeOf, sizeExpected> {};
template <>
struct Reader<Rect> : PairReader<Rect, Size, &rectOf, rectExpected> {};

template <Record T>
class RecordFrame final : public Frame {
  using Fields = decltype(T::jsonFields());
  static constexpr std::size_t count = std::tuple_size_v<Fields>;
  static_assert(count <= 64);
  static constexpr Fields fields = T::jsonFields();

  template <std::size_t I>
  using MemberOf = std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(fields).member))>;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> keysOf(std::index_sequence<I...>) {
    return {std::get<I>(fields).key...};
  }
  static constexpr std::array<std::string_view, count> keys = keysOf(std::make_index_sequence<count>{});

  using SlotOf = Slot (*)(T&, Error&);
  template <std::size_t... I>
  static constexpr std::array<SlotOf, count> slotsOf(std::index_sequence<I...>) {
    return {+[](T& out, Error& e) { return Reader<MemberOf<I>>::slot(out.*(std::get<I>(fields).member), e); }...};
  }
  static constexpr std::array<SlotOf, count> fieldSlots = slotsOf(std::make_index_sequence<count>{});

 public:
  // `out` is freshly made: every reader hands out a new value, and a
  // duplicate key's value is read whole over the earlier one (each field is
  // set again, or fails, and close() sets absent optionals to none).
  RecordFrame(T& out, Error& error) : out_(out), error_(error) {}

  Slot member(std::string_view key) override {
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] != key) continue;
      seen_ |= std::uint64_t{1} << i;
      errors_[i].reset();  // a later duplicate replaces the earlier value
      return fieldSlots[i](out_, errors_[i]);
    }
    return {};
  }

  void close() override {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      static_cast<void>((check<I>() && ...));
    }(std::make_index_sequence<count>{});
  }

 private:
  template <std::size_t I>
  bool check() {
    if (errors_[I]) {
      raise(error_, errors_[I], keys[I]);
      return false;
    }
    if ((seen_ >> I & 1) == 0) {
      if constexpr (IsOptional<MemberOf<I>>::value) {
        out_.*(std::get<I>(fields).member) = std::nullopt;
      } else {
        store(error_, [] { keyNotFound(keys[I]); });
        return false;
      }
    }
    return true;
  }

  T& out_;
  Error& error_;
  std::uint64_t seen_ = 0;
  std::array<Error, count> errors_;
};

// Records and case objects both read from a dictionary, each into its frame.
template <class T, class FrameOf>
struct DictionaryReader {
  static void scalar(void*, Error& e, const Value& v) { scalarMismatch(e, "a dictionary", v); }
  static void string(void*, Error& e, std::string_view) { stringMismatch(e, "a dictionary"); }
  static Frame* open(Stack& st, void* d, Error& e, bool object) {
    if (!object) return mismatch(e, "a dictionary", false);
    return st.make<FrameOf>(*static_cast<T*>(d), e);
  }
  static constexpr SlotOps ops{&scalar, &string, &open};
  static Slot slot(T& dest, Error& error) { return {&ops, &dest, &error}; }
};

template <Record T>
struct Reader<T> : DictionaryReader<T, RecordFrame<T>> {};

template <CaseEnum T>
class CaseFrame final : public Frame {
  using Cases = typename T::Cases;
  static constexpr std::size_t count = std::variant_size_v<Cases>;
  static_assert(count <= 64);

  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> namesOf(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, Cases>::caseName...};
  }
  static constexpr std::array<std::string_view, count> names = namesOf(std::make_index_sequence<count>{});

  using SlotOf = Slot (*)(T&, Error&);
  template <std::size_t... I>
  static constexpr std::array<SlotOf, count> slotsOf(std::index_sequence<I...>) {
    return {+[](T& out, Error& e) {
      using C = std::variant_alternative_t<I, Cases>;
      return Reader<C>::slot(static_cast<Cases&>(out).template emplace<I>(), e);
    }...};
  }
  static constexpr std::array<SlotOf, count> fieldSlots = slotsOf(std::make_index_sequence<count>{});

 public:
  CaseFrame(T& out, Error& error) : out_(out), error_(error) {}

  // Only keys that name a case count; the last of duplicates wins.
  Slot member(std::string_view key) override {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] != key) continue;
      seen_ |= std::uint64_t{1} << i;
      last_ = i;
      payload_.reset();
      return fieldSlots[i](out_, payload_);
    }
    return {};
  }

  void close() override {
    if (seen_ == 0 || (seen_ & (seen_ - 1)) != 0) {
      store(error_, [] { fail(DecodeError::Kind::typeMismatch, std::string(invalidCaseCount)); });
      return;
    }
    if (payload_) raise(error_, payload_, names[last_]);
  }

 private:
  T& out_;
  Error& error_;
  Error payload_;
  std::uint64_t seen_ = 0;
  std::size_t last_ = 0;
};

template <CaseEnum T>
struct Reader<T> : DictionaryReader<T, CaseFrame<T>> {};

}  // namespace detail::stream

// The raw value of a case, and the case of a raw value (exact match).
template <RawEnum E>
constexpr auto rawValueOf(E value) {
  for (const auto& [v, raw] : RawValues<E>::table) {
    if (v == value) return raw;
  }
  return decltype(RawValues<E>::table[0].second){};
}

template <RawEnum E, class Raw>
constexpr std::optional<E> fromRawValue(const Raw& raw) {
  for (const auto& [v, r] : RawValues<E>::table) {
    if (r == raw) return v;
  }
  return std::nullopt;
}

// --- whole documents ----------------------------------------------------------

template <class T>
std::expected<std::string, EncodeError> encode(const T& value, Slashes slashes = Slashes::escaped) {
  Writer writer(slashes);
  try {
    Coding<T>::write(writer, value);
  } catch (EncodeError& e) {
    return std::unexpected(std::move(e));
  }
  return writer.take();
}

template <class T>
std::expected<T, DecodeError> decodeValue(const Value& value) {
  try {
    return Coding<T>::read(value);
  } catch (DecodeError& e) {
    return std::unexpected(std::move(e));
  }
}

// The failure for text that is not JSON.
DecodeError invalidJson();

template <class T>
std::expected<T, DecodeError> decode(std::string_view text) {
  // A NUL byte ends the input, as it does for the document parser: text after
  // one is never read (a NUL inside a string leaves that string unfinished).
  text = text.substr(0, text.find('\0'));
  if constexpr (std::is_default_constructible_v<T>) {
    std::expected<T, DecodeError> out{std::in_place};  // read in place: no copy of the record on the way out
    detail::stream::Error error;
    if (!detail::stream::run(text, detail::stream::Reader<T>::slot(*out, error))) return std::unexpected(invalidJson());
    if (error) return std::unexpected(std::move(*error));
    return out;
  } else {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return decodeValue<T>(*value);
  }
}

}  // namespace brimlock::protocol::json
