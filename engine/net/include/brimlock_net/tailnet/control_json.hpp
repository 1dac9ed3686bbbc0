#pragma once
// The strict JSON pull reader every control record is read with.
//
// The coordination server's answers are read leniently as to shape (unknown
// members skipped, missing ones defaulted, a record also as an array of its
// members in order) and strictly as to types. What no general reader gives
// us: no byte-order mark, white space of exactly space, tab, LF and CR; the
// values of unknown members checked for syntax only (their strings' UTF-8
// and surrogates are not looked at) and skipped without a nesting budget,
// iteratively, so any depth costs no stack; every array or object of a
// record, list, map or generic value counting against a budget of 128 (at
// most 127 open at once). The first fault wins and ends the read; it is
// reported with its line (from 1, counted at line feeds) and column (bytes
// within the line, from 1).
//
// A record reader is a field table handed to read_record(); read_value()
// overloads cover the value types, and a record type gets one by declaring
// its own read_value() that calls read_record().

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brimlock_net::tailnet::control_json {

inline constexpr int kNestingBudget = 128;

// Any JSON value, as written: integers stay integers (signed when they fit,
// else unsigned, else a double), other numbers doubles.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;  // a repeated key holds its later value
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> value = nullptr;

  bool operator==(const JsonValue&) const = default;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}
  explicit Reader(std::string_view input) : input_(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()) {}

  // The fault that ended the read: what failed, " at line L column C".
  const std::optional<std::string>& error() const noexcept { return error_; }
  bool failed() const noexcept { return error_.has_value(); }
  // Records `what` at the current position unless an earlier fault is
  // there; always false.
  bool fail(std::string_view what);
  // "invalid type: <what comes next>, expected <expected>" (or the end of
  // the input); always false.
  bool type_error(std::string_view expected);

  // After the document: only white space may follow.
  bool finish();

  // The next byte after white space, without taking it; 0 at the end.
  std::uint8_t peek();
  // Takes "null" when it comes next.
  bool take_null();

  // Arrays and objects, each open one counting against the budget. begin_*
  // takes the opening bracket; next_* answers false with done set at the
  // closing one (which it takes, leaving the budget), false without done on
  // a fault, true for another element or member (whose name is in `name`,
  // the colon taken).
  bool begin_array();
  bool next_element(bool& done);
  bool begin_object();
  bool next_member(std::string& name, bool& done);

  bool read_text(std::string& out);
  bool read_bool(bool& out);
  bool read_u16(std::uint16_t& out);
  bool read_i32(std::int32_t& out);
  bool read_i64(std::int64_t& out);
  bool read_generic(JsonValue& out);
  // The key of an integer-keyed map: exactly the decimal integer.
  bool key_i64(std::string_view key, std::int64_t& out);
  bool key_u16(std::string_view key, std::uint16_t& out);

  // Any value, checked for syntax only, without the budget.
  bool skip_value();

 private:
  enum class NumberKind { Integer, Float };
  struct Number {
    std::string_view text;
    NumberKind kind;
  };

  void skip_space();
  bool at_end() const noexcept { return pos_ >= input_.size(); }
  bool enter();
  bool expect(std::uint8_t byte, std::string_view what);
  bool literal(std::string_view word);
  bool scan_number(Number& out);
  bool scan_string_raw();  // for skipped values
  bool read_string_into(std::string& out, bool is_key);
  bool read_integer(std::int64_t minimum, std::uint64_t maximum, std::string_view type, std::int64_t& out);
  std::string found_here();

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Per open array or object: whether an element came yet.
  std::vector<bool> started_;
  std::optional<std::string> error_;
};

// Plain values.
inline bool read_value(Reader& r, std::string& out) {
  return r.read_text(out);
}
inline bool read_value(Reader& r, bool& out) {
  return r.read_bool(out);
}
inline bool read_value(Reader& r, std::uint16_t& out) {
  return r.read_u16(out);
}
inline bool read_value(Reader& r, std::int32_t& out) {
  return r.read_i32(out);
}
inline bool read_value(Reader& r, std::int64_t& out) {
  return r.read_i64(out);
}
inline bool read_value(Reader& r, JsonValue& out) {
  return r.read_generic(out);
}

template <class T>
bool read_value(Reader& r, std::optional<T>& out);
template <class T>
bool read_value(Reader& r, std::vector<T>& out);
template <class T>
bool read_value(Reader& r, std::map<std::int64_t, T>& out);
template <class T>
bool read_value(Reader& r, std::map<std::uint16_t, T>& out);
template <class T>
bool read_value(Reader& r, std::map<std::string, T>& out);

// Null reads as none; anything else as the value.
template <class T>
bool read_value(Reader& r, std::optional<T>& out) {
  if (r.take_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return read_value(r, *out);
}

template <class T>
bool read_value(Reader& r, std::vector<T>& out) {
  if (!r.begin_array()) return false;
  out.clear();
  for (bool done = false;;) {
    if (!r.next_element(done)) return done;
    if (!read_value(r, out.emplace_back())) return false;
  }
}

namespace detail {
template <class Key, class T, class ReadKey>
bool read_map(Reader& r, std::map<Key, T>& out, ReadKey read_key) {
  if (!r.begin_object()) return false;
  out.clear();
  std::string name;
  for (bool done = false;;) {
    if (!r.next_member(name, done)) return done;
    Key key{};
    if (!read_key(name, key)) return false;
    T value{};
    if (!read_value(r, value)) return false;
    out.insert_or_assign(std::move(key), std::move(value));
  }
}
}  // namespace detail

template <class T>
bool read_value(Reader& r, std::map<std::int64_t, T>& out) {
  return detail::read_map(r, out, [&r](std::string_view key, std::int64_t& k) { return r.key_i64(key, k); });
}
template <class T>
bool read_value(Reader& r, std::map<std::uint16_t, T>& out) {
  return detail::read_map(r, out, [&r](std::string_view key, std::uint16_t& k) { return r.key_u16(key, k); });
}
template <class T>
bool read_value(Reader& r, std::map<std::string, T>& out) {
  return detail::read_map(r, out, [](std::string_view key, std::string& k) {
    k = key;
    return true;
  });
}

// One member of a record: its wire name and how its value is read.
template <class R>
struct Field {
  std::string_view name;
  bool (*read)(Reader&, R&);
};

template <class R, auto Member>
bool member(Reader& r, R& record) {
  return read_value(r, record.*Member);
}

// A record as an object (members by name, unknown ones skipped, a known one
// twice refused) or as an array (members in table order, no more than the
// table has). Members not given keep the record's defaults.
template <class R, std::size_t N>
bool read_record(Reader& r, R& out, const Field<R> (&fields)[N]) {
  static_assert(N <= 64);
  const std::uint8_t next = r.peek();
  if (next == '[') {
    if (!r.begin_array()) return false;
    for (std::size_t i = 0;; ++i) {
      bool done = false;
      if (!r.next_element(done)) return done;
      if (i >= N) return r.fail("too many elements for the record's " + std::to_string(N) + " members");
      if (!fields[i].read(r, out)) return false;
    }
  }
  if (next != '{') return r.type_error("an object or an array for a record");
  if (!r.begin_object()) return false;
  std::uint64_t seen = 0;
  std::string name;
  for (bool done = false;;) {
    if (!r.next_member(name, done)) return done;
    std::size_t i = 0;
    while (i < N && fields[i].name != name) ++i;
    if (i == N) {
      if (!r.skip_value()) return false;
      continue;
    }
    if ((seen >> i) & 1) return r.fail("duplicate field `" + name + "`");
    seen |= std::uint64_t{1} << i;
    if (!fields[i].read(r, out)) return false;
  }
}

// A whole document: one value and white space around it.
template <class R>
bool read_document(Reader& r, R& out) {
  return read_value(r, out) && r.finish();
}

}  // namespace brimlock_net::tailnet::control_json
