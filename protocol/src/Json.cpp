#include "protocol/Json.hpp"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brimlock::protocol::json {
namespace {

// Containers nested deeper than this fail to read as invalid JSON, in the
// document reader and the record readers alike: the parser recurses per
// level, and no record comes near this depth.
constexpr std::size_t maxDepth = 128;

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out.push_back('.');
    out += p;
  }
  return out;
}

std::string_view describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "a dictionary";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "a number";
    default: return "an unsupported value";
  }
}

// Bytes at which the string writer stops copying: controls, quote,
// backslash, non-ASCII (checked as UTF-8) and, for the default writer, "/".
constexpr std::array<bool, 256> stopTable(bool slash) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (slash && c == '/');
  return t;
}
constexpr auto stopsEscaped = stopTable(true);
constexpr auto stopsPlain = stopTable(false);

// Length of a valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xF0 && b1 < 0x90) return 0;
    if (b == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Exact value of a JSON number literal when it is a whole number that fits
// 64 bits ("1.0", "1e2", "-0.5e1"); none otherwise. Negative zero stays a
// float so that a Double field keeps its sign.
struct Whole {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::optional<Whole> wholeNumber(std::string_view raw) {
  std::size_t i = 0;
  Whole w;
  if (i < raw.size() && raw[i] == '-') {
    w.negative = true;
    ++i;
  }
  std::string digits;  // significant digits, integer part then fraction
  long long exponent = 0;
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') digits.push_back(raw[i++]);
  if (i < raw.size() && raw[i] == '.') {
    ++i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') {
      digits.push_back(raw[i++]);
      --exponent;
    }
  }
  if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < raw.size() && (raw[i] == '+' || raw[i] == '-')) negExp = raw[i++] == '-';
    long long e = 0;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') {
      if (e < 100000) e = e * 10 + (raw[i] - '0');
      ++i;
    }
    exponent += negExp ? -e : e;
  }
  if (i != raw.size()) return std::nullopt;
  // Drop leading zeros, and trailing zeros into the exponent.
  std::size_t start = digits.find_first_not_of('0');
  if (start == std::string::npos) {
    if (w.negative) return std::nullopt;  // -0.0
    return w;
  }
  digits.erase(0, start);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (exponent < 0) return std::nullopt;  // has a fraction
  if (static_cast<long long>(digits.size()) + exponent > 20) return std::nullopt;
  std::uint64_t value = 0;
  auto times10plus = [&](unsigned digit) {
    return !__builtin_mul_overflow(value, 10u, &value) && !__builtin_add_overflow(value, digit, &value);
  };
  for (char c : digits) {
    if (!times10plus(static_cast<unsigned>(c - '0'))) return std::nullopt;
  }
  for (long long k = 0; k < exponent; ++k) {
    if (!times10plus(0)) return std::nullopt;
  }
  w.magnitude = value;
  if (w.negative && w.magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
  return w;
}

// Builds the document from the parser's events, turning whole numbers
// written with a fraction or exponent into exact integers.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& raw) {
    if (auto w = wholeNumber(raw)) {
      if (!w->negative) return put(Value(static_cast<number_unsigned_t>(w->magnitude)));
      // Two's complement wrap gives the negative value, including -2^63.
      return put(Value(static_cast<number_integer_t>(~w->magnitude + 1)));
    }
    return put(Value(v));
  }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (stack_.size() >= maxDepth) return false;
    Value* v = slot(Value(Value::value_t::object));
    stack_.push_back(v);
    return true;
  }
  bool key(string_t& k) {
    member_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= maxDepth) return false;
    Value* v = slot(Value(Value::value_t::array));
    stack_.push_back(v);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Value take() { return std::move(root_); }

 private:
  bool put(Value&& v) {
    slot(std::move(v));
    return true;
  }
  Value* slot(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->get_ref<Value::array_t&>().push_back(std::move(v));
      return &top->get_ref<Value::array_t&>().back();
    }
    *member_ = std::move(v);
    return member_;
  }

  Value root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
};

// The document value of a number literal, as the document reader makes it:
// plain integers that fit 64 bits as integers, whole numbers written with a
// fraction or exponent as exact integers, anything else as the nearest
// double. False for a literal whose value is not finite.
bool numberValue(std::string_view literal, Value& out) {
  // The parser has checked the grammar, -?digits(.digits)?([eE][+-]?digits)?,
  // so one pass finds the parts.
  const char* first = literal.data();
  const char* last = first + literal.size();
  const char* p = first + (literal.front() == '-' ? 1 : 0);
  while (p != last && *p >= '0' && *p <= '9') ++p;
  const bool dot = p != last && *p == '.';
  bool fractionDigit = false;  // a nonzero digit after the point
  if (dot) {
    for (++p; p != last && *p >= '0' && *p <= '9'; ++p) fractionDigit |= *p != '0';
  }
  const bool exponent = p != last;
  if (!dot && !exponent) {
    if (literal.front() == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) {
        out = Value(static_cast<Value::number_integer_t>(v));
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) {
        out = Value(static_cast<Value::number_unsigned_t>(v));
        return true;
      }
    }
  }
  // The nearest double, as strtod (the document reader's) gives it: the two
  // agree wherever from_chars finds the value in range.
  double d = 0;
  if (auto r = std::from_chars(first, last, d); r.ec != std::errc{} || r.ptr != last) {
    const std::string copy(literal);
    d = std::strtod(copy.c_str(), nullptr);
  }
  if (!std::isfinite(d)) return false;
  // Without an exponent, a nonzero digit after the point means a fraction.
  if (fractionDigit && !exponent) {
    out = Value(d);
    return true;
  }
  if (auto w = wholeNumber(literal)) {
    if (!w->negative) {
      out = Value(static_cast<Value::number_unsigned_t>(w->magnitude));
    } else {
      out = Value(static_cast<Value::number_integer_t>(~w->magnitude + 1));
    }
    return true;
  }
  out = Value(d);
  return true;
}

class SkipFrame final : public detail::stream::Frame {};
SkipFrame skipping;

// Takes the parser's events to the readers' frames.
class Handler {
 public:
  using Frame = detail::stream::Frame;
  using Slot = detail::stream::Slot;
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit Handler(detail::stream::Stack& stack) : stack_(stack) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() { clear(); }

  // Ready for the next text; what an unfinished one left open is dropped.
  void start(Slot root) {
    clear();
    root_ = root;
    pending_ = {};
    text_.clear();
  }
  void clear() {
    while (!open_.empty()) drop();
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open(true);
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    close();
    return true;
  }
  bool on_array_begin(error_code&) {
    open(false);
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    close();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    pending_ = open_.back().frame->member(whole(s));
    text_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    const Slot slot = next();
    if (slot.ops != nullptr) slot.ops->string(slot.dest, *slot.error, whole(s));
    text_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, error_code&) {
    scalar(Value(b));
    return true;
  }
  bool on_null(error_code&) {
    scalar(Value(nullptr));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Open {
    Frame* frame;
    detail::stream::Stack::Mark mark;
    bool owned;
    bool array;
  };

  // A key, string or number split over parts arrives whole here.
  std::string_view whole(string_view last) {
    if (text_.empty()) return {last.data(), last.size()};
    text_.append(last.data(), last.size());
    return text_;
  }

  Slot next() {
    if (open_.empty()) return std::exchange(root_, Slot{});
    const Open& top = open_.back();
    return top.array ? top.frame->element() : pending_;
  }

  void scalar(const Value& v) {
    const Slot slot = next();
    if (slot.ops != nullptr) slot.ops->scalar(slot.dest, *slot.error, v);
  }

  bool number(string_view s, error_code& ec) {
    Value v;
    const bool finite = numberValue(whole(s), v);
    text_.clear();
    if (!finite) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    scalar(v);
    return true;
  }

  void open(bool object) {
    const Slot slot = next();
    const auto mark = stack_.mark();
    Frame* frame = &skipping;
    bool owned = false;
    if (slot.ops != nullptr) {
      frame = slot.ops->open(stack_, slot.dest, *slot.error, object);
      owned = stack_.takeMade() == frame;
    }
    open_.push_back({frame, mark, owned, !object});
  }

  void close() {
    open_.back().frame->close();
    drop();
  }

  void drop() {
    const Open top = open_.back();
    open_.pop_back();
    if (top.owned) {
      top.frame->~Frame();
      stack_.release(top.mark);
    }
  }

  detail::stream::Stack& stack_;
  Slot root_;
  Slot pending_;
  std::vector<Open> open_;
  std::string text_;
};

boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  // The parser recurses on the thread's stack for each level of a text that
  // is all there, as every frame is; the document reader stops at the same
  // depth.
  options.max_depth = maxDepth;
  options.numbers = boost::json::number_precision::none;  // read from the literal
  return options;
}

}  // namespace

std::string EncodeError::message() const {
  return path.empty() ? description : joined(path) + ": " + description;
}

std::string DecodeError::message() const {
  return path.empty() ? description : joined(path) + ": " + description;
}

void fail(DecodeError::Kind kind, std::string description) {
  throw DecodeError{kind, std::move(description), {}};
}

void typeMismatch(std::string_view expected, const Value& found) {
  fail(DecodeError::Kind::typeMismatch,
       "Expected to decode " + std::string(expected) + " but found " + std::string(describe(found)) + " instead.");
}

namespace detail {

void keyNotFound(std::string_view key) {
  fail(DecodeError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
}

void integerOutOfRange(const Value& found, std::string_view type) {
  fail(DecodeError::Kind::dataCorrupted,
       "Parsed JSON number <" + found.dump() + "> does not fit in " + std::string(type) + ".");
}

void unknownRawValue(const Value& found) {
  fail(DecodeError::Kind::dataCorrupted, "Cannot initialize from invalid raw value " + found.dump() + ".");
}

}  // namespace detail

void Writer::integer(std::int64_t value) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::unsignedInteger(std::uint64_t value) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) {
    throw EncodeError{
        "Unable to encode " + std::string(std::isnan(value) ? "NaN" : "an infinite number") + " directly in JSON.", {}};
  }
  separate();
  // "-0" would read back as the integer 0; keep the sign.
  if (value == 0 && std::signbit(value)) {
    out_ += "-0.0";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::string(std::string_view text) {
  separate();
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escape in one go.
    const auto& stops = slashes_ == Slashes::escaped ? stopsEscaped : stopsPlain;
    std::size_t j = i;
    while (j < text.size() && !stops[static_cast<unsigned char>(text[j])]) ++j;
    out_.append(text.data() + i, j - i);
    i = j;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8Length(text, i);
      if (n == 0) {
        out_ += "\xEF\xBF\xBD";  // not UTF-8: the replacement character
        ++i;
      } else {
        out_.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '/': out_ += "\\/"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_.push_back(hex[c >> 4]);
        out_.push_back(hex[c & 15]);
    }
    ++i;
  }
  out_.push_back('"');
}

void writeValue(Writer& writer, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: writer.null(); break;
    case Value::value_t::boolean: writer.boolean(value.get<bool>()); break;
    case Value::value_t::number_integer: writer.integer(value.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: writer.unsignedInteger(value.get<std::uint64_t>()); break;
    case Value::value_t::number_float: writer.number(value.get<double>()); break;
    case Value::value_t::string: writer.string(value.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      writer.beginArray();
      for (const auto& e : value) writeValue(writer, e);
      writer.endArray();
      break;
    case Value::value_t::object:
      writer.beginObject();
      for (auto it = value.begin(); it != value.end(); ++it) {
        writer.key(it.key());
        writeValue(writer, it.value());
      }
      writer.endObject();
      break;
    default: throw EncodeError{"a value that JSON cannot hold", {}};
  }
}

DecodeError invalidJson() {
  return DecodeError{DecodeError::Kind::dataCorrupted, "The given data was not valid JSON.", {}};
}

std::expected<Value, DecodeError> parse(std::string_view text) {
  Builder builder;
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(invalidJson());
  return builder.take();
}

namespace detail {

Uuid uuidFromText(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) fail(DecodeError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
  return *id;
}

Bytes bytesFromText(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) fail(DecodeError::Kind::dataCorrupted, "Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

namespace stream {

Frame* skipFrame() {
  return &skipping;
}

void* Stack::allocate(std::size_t size, std::size_t align) {
  if (chunks_.empty()) chunks_.push_back(std::make_unique<std::byte[]>(chunkSize));
  std::size_t at = (offset_ + align - 1) & ~(align - 1);
  if (at + size > chunkSize) {
    ++chunk_;
    if (chunk_ == chunks_.size()) chunks_.push_back(std::make_unique<std::byte[]>(chunkSize));
    at = 0;
  }
  offset_ = at + size;
  return chunks_[chunk_].get() + at;
}

DecodeError mismatchError(std::string_view expected, bool object) {
  Error error;
  mismatch(error, expected, object);
  return std::move(*error);
}

Frame* mismatch(Error& error, std::string_view expected, bool object) {
  store(error, [&] { typeMismatch(expected, Value(object ? Value::value_t::object : Value::value_t::array)); });
  return skipFrame();
}

void stringMismatch(Error& error, std::string_view expected) {
  store(error, [&] { typeMismatch(expected, Value(Value::value_t::string)); });
}

void scalarMismatch(Error& error, std::string_view expected, const Value& found) {
  store(error, [&] { typeMismatch(expected, found); });
}

DocumentFrame::DocumentFrame(bool object)
    : root_(object ? Value::value_t::object : Value::value_t::array), open_{&root_} {}

Slot DocumentFrame::member(std::string_view key) {
  next_ = &(*open_.back())[std::string(key)];
  return {&ops, this, &unused_};
}

Slot DocumentFrame::element() {
  auto& items = open_.back()->get_ref<Value::array_t&>();
  next_ = &items.emplace_back();
  return {&ops, this, &unused_};
}

void DocumentFrame::close() {
  open_.pop_back();
  if (open_.empty()) finish(root_);
}

const SlotOps DocumentFrame::ops{
    [](void* self, Error&, const Value& v) { *static_cast<DocumentFrame*>(self)->next_ = v; },
    [](void* self, Error&, std::string_view s) { *static_cast<DocumentFrame*>(self)->next_ = std::string(s); },
    [](Stack&, void* self, Error&, bool object) -> Frame* {
      auto* frame = static_cast<DocumentFrame*>(self);
      *frame->next_ = Value(object ? Value::value_t::object : Value::value_t::array);
      frame->open_.push_back(frame->next_);
      return frame;
    }};

bool run(std::string_view text, Slot root) {
  // Each thread keeps its parser and its frames' memory for the next text; a
  // reader that decodes while decoding gets its own.
  struct Reading {
    Stack stack;
    boost::json::basic_parser<Handler> parser{parseOptions(), stack};
    bool busy = false;
  };
  thread_local Reading kept;
  std::unique_ptr<Reading> own;  // only for a nested read: rare, and costly to clear
  Reading& reading = kept.busy ? *(own = std::make_unique<Reading>()) : kept;
  reading.busy = true;
  struct Done {
    Reading& r;
    ~Done() {
      r.parser.handler().clear();
      r.busy = false;
    }
  } done{reading};
  reading.parser.reset();
  reading.parser.handler().start(root);
  boost::system::error_code ec;
  const std::size_t used = reading.parser.write_some(false, text.data(), text.size(), ec);
  return !ec && reading.parser.done() && used == text.size();
}

}  // namespace stream
}  // namespace detail

Uuid Coding<Uuid>::read(const Value& v) {
  if (!v.is_string()) typeMismatch("UUID", v);
  return detail::uuidFromText(v.get_ref<const std::string&>());
}

Bytes Coding<Bytes>::read(const Value& v) {
  if (!v.is_string()) typeMismatch("Data", v);
  return detail::bytesFromText(v.get_ref<const std::string&>());
}

Size Coding<Size>::read(const Value& v) {
  if (!v.is_array() || v.size() != 2) typeMismatch("a size [width, height]", v);
  return Size{detail::underKey("0", [&] { return Coding<double>::read(v[0]); }),
              detail::underKey("1", [&] { return Coding<double>::read(v[1]); })};
}

Rect Coding<Rect>::read(const Value& v) {
  if (!v.is_array() || v.size() != 2) typeMismatch("a rectangle [[x, y], [width, height]]", v);
  const Size origin = detail::underKey("0", [&] { return Coding<Size>::read(v[0]); });
  const Size size = detail::underKey("1", [&] { return Coding<Size>::read(v[1]); });
  return Rect{{origin.width, origin.height}, size};
}

}  // namespace brimlock::protocol::json
