#include "brimlock_net/tailnet/control_json.hpp"

#include "tailnet/tls_http/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace brimlock_net::tailnet::control_json {
namespace {

bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The decimal integer of a whole text in JSON's syntax (no leading zero, no
// plus sign, no fraction or exponent); nothing when it is not one.
struct ParsedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};
std::optional<ParsedInteger> parse_integer(std::string_view text) {
  ParsedInteger out;
  if (text.starts_with('-')) {
    out.negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || !is_digit(static_cast<std::uint8_t>(text[0]))) return std::nullopt;
  if (text[0] == '0' && text.size() > 1) return std::nullopt;
  for (const char c : text) {
    if (!is_digit(static_cast<std::uint8_t>(c))) return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.magnitude);
  if (ec == std::errc::result_out_of_range) out.overflow = true;
  return out;
}

// Whether the integer lies in [minimum, maximum]; the value when it does.
std::optional<std::int64_t> within(const ParsedInteger& n, std::int64_t minimum, std::uint64_t maximum) {
  if (n.overflow) return std::nullopt;
  if (n.negative) {
    if (n.magnitude == 0) return 0;
    const std::uint64_t limit = minimum >= 0 ? 0 : static_cast<std::uint64_t>(-(minimum + 1)) + 1;
    if (n.magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(0 - n.magnitude);
  }
  if (n.magnitude > maximum) return std::nullopt;
  return static_cast<std::int64_t>(n.magnitude);
}

}  // namespace

bool Reader::fail(std::string_view what) {
  if (error_) return false;
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t end = std::min(pos_, input_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (input_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

void Reader::skip_space() {
  while (pos_ < input_.size()) {
    const std::uint8_t c = input_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool Reader::finish() {
  if (failed()) return false;
  skip_space();
  if (!at_end()) return fail("trailing characters");
  return true;
}

std::uint8_t Reader::peek() {
  skip_space();
  return at_end() ? 0 : input_[pos_];
}

std::string Reader::found_here() {
  switch (peek()) {
    case 0: return at_end() ? "end of input" : "a NUL byte";
    case '"': return "a string";
    case 't':
    case 'f': return "a boolean";
    case 'n': return "null";
    case '[': return "an array";
    case '{': return "an object";
    default: return peek() == '-' || is_digit(peek()) ? "a number" : "an unexpected character";
  }
}

bool Reader::type_error(std::string_view expected) {
  if (failed()) return false;
  if (at_end()) return fail("EOF while parsing a value");
  return fail("invalid type: " + found_here() + ", expected " + std::string(expected));
}

bool Reader::expect(std::uint8_t byte, std::string_view what) {
  if (peek() != byte)
    return at_end() ? fail("EOF while parsing " + std::string(what)) : fail("expected " + std::string(what));
  ++pos_;
  return true;
}

bool Reader::literal(std::string_view word) {
  for (const char c : word) {
    if (at_end()) return fail("EOF while parsing a value");
    if (input_[pos_] != static_cast<std::uint8_t>(c)) return fail("expected `" + std::string(word) + "`");
    ++pos_;
  }
  return true;
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  return literal("null");
}

bool Reader::enter() {
  if (depth_ + 1 >= kNestingBudget) return fail("recursion limit exceeded");
  ++depth_;
  return true;
}

bool Reader::begin_array() {
  if (peek() != '[') return type_error("a sequence");
  if (!enter()) return false;
  ++pos_;
  started_.push_back(false);
  return true;
}

bool Reader::next_element(bool& done) {
  done = false;
  if (failed()) return false;
  const std::uint8_t c = peek();
  if (c == ']') {
    ++pos_;
    started_.pop_back();
    --depth_;
    done = true;
    return false;
  }
  if (started_.back()) {
    if (c != ',') return at_end() ? fail("EOF while parsing a list") : fail("expected `,` or `]`");
    ++pos_;
    if (peek() == ']') return fail("trailing comma");
  }
  if (at_end()) return fail("EOF while parsing a list");
  started_.back() = true;
  return true;
}

bool Reader::begin_object() {
  if (peek() != '{') return type_error("a map");
  if (!enter()) return false;
  ++pos_;
  started_.push_back(false);
  return true;
}

bool Reader::next_member(std::string& name, bool& done) {
  done = false;
  if (failed()) return false;
  std::uint8_t c = peek();
  if (c == '}') {
    ++pos_;
    started_.pop_back();
    --depth_;
    done = true;
    return false;
  }
  if (started_.back()) {
    if (c != ',') return at_end() ? fail("EOF while parsing an object") : fail("expected `,` or `}`");
    ++pos_;
    c = peek();
    if (c == '}') return fail("trailing comma");
  }
  if (c != '"') return at_end() ? fail("EOF while parsing an object") : fail("key must be a string");
  started_.back() = true;
  name.clear();
  if (!read_string_into(name, true)) return false;
  return expect(':', "`:`");
}

bool Reader::read_string_into(std::string& out, bool is_key) {
  (void)is_key;
  ++pos_;  // the opening quote
  std::size_t segment = pos_;
  const auto flush = [&]() {
    const std::string_view raw(reinterpret_cast<const char*>(input_.data()) + segment, pos_ - segment);
    if (!tls_http::detail::valid_utf8(raw)) return fail("invalid UTF-8 in a string");
    out.append(raw);
    return true;
  };
  const auto hex4 = [&](std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const int v = hex_value(input_[pos_]);
      if (v < 0) return fail("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return true;
  };
  for (;;) {
    if (at_end()) return fail("EOF while parsing a string");
    const std::uint8_t c = input_[pos_];
    if (c == '"') {
      if (!flush()) return false;
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (!flush()) return false;
    ++pos_;
    if (at_end()) return fail("EOF while parsing a string");
    const std::uint8_t e = input_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (input_.size() - pos_ < 2 || input_[pos_] != '\\' || input_[pos_ + 1] != 'u') {
            return fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: --pos_; return fail("invalid escape");
    }
    segment = pos_;
  }
}

bool Reader::scan_string_raw() {
  ++pos_;
  for (;;) {
    if (at_end()) return fail("EOF while parsing a string");
    const std::uint8_t c = input_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (c != '\\') continue;
    if (at_end()) return fail("EOF while parsing a string");
    const std::uint8_t e = input_[pos_++];
    if (e == 'u') {
      for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        if (hex_value(input_[pos_]) < 0) return fail("invalid escape");
        ++pos_;
      }
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
      --pos_;
      return fail("invalid escape");
    }
  }
}

bool Reader::scan_number(Number& out) {
  const std::size_t start = pos_;
  out.kind = NumberKind::Integer;
  if (!at_end() && input_[pos_] == '-') ++pos_;
  if (at_end() || !is_digit(input_[pos_])) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
  if (input_[pos_] == '0') {
    ++pos_;
  } else {
    while (!at_end() && is_digit(input_[pos_])) ++pos_;
  }
  if (!at_end() && input_[pos_] == '.') {
    out.kind = NumberKind::Float;
    ++pos_;
    if (at_end() || !is_digit(input_[pos_])) return fail("invalid number");
    while (!at_end() && is_digit(input_[pos_])) ++pos_;
  }
  if (!at_end() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    out.kind = NumberKind::Float;
    ++pos_;
    if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    if (at_end() || !is_digit(input_[pos_])) return fail("invalid number");
    while (!at_end() && is_digit(input_[pos_])) ++pos_;
  }
  out.text = std::string_view(reinterpret_cast<const char*>(input_.data()) + start, pos_ - start);
  return true;
}

bool Reader::read_text(std::string& out) {
  if (peek() != '"') return type_error("a string");
  out.clear();
  return read_string_into(out, false);
}

bool Reader::read_bool(bool& out) {
  const std::uint8_t c = peek();
  if (c == 't') {
    out = true;
    return literal("true");
  }
  if (c == 'f') {
    out = false;
    return literal("false");
  }
  return type_error("a boolean");
}

bool Reader::read_integer(std::int64_t minimum, std::uint64_t maximum, std::string_view type, std::int64_t& out) {
  const std::uint8_t c = peek();
  if (c != '-' && !is_digit(c)) return type_error(type);
  const std::size_t start = pos_;
  Number number;
  if (!scan_number(number)) return false;
  if (number.kind == NumberKind::Float) {
    pos_ = start;
    return fail("invalid type: floating point `" + std::string(number.text) + "`, expected " + std::string(type));
  }
  const auto parsed = parse_integer(number.text);
  const auto value = parsed ? within(*parsed, minimum, maximum) : std::nullopt;
  if (!value) {
    pos_ = start;
    return fail("invalid value: integer `" + std::string(number.text) + "`, expected " + std::string(type));
  }
  out = *value;
  return true;
}

bool Reader::read_u16(std::uint16_t& out) {
  std::int64_t v = 0;
  if (!read_integer(0, 65'535, "u16", v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool Reader::read_i32(std::int32_t& out) {
  std::int64_t v = 0;
  if (!read_integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32", v)) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool Reader::read_i64(std::int64_t& out) {
  return read_integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64", out);
}

bool Reader::key_i64(std::string_view key, std::int64_t& out) {
  const auto parsed = parse_integer(key);
  const auto value =
      parsed ? within(*parsed, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
             : std::nullopt;
  if (!value) return fail("invalid map key `" + std::string(key) + "`, expected i64");
  out = *value;
  return true;
}

bool Reader::key_u16(std::string_view key, std::uint16_t& out) {
  const auto parsed = parse_integer(key);
  const auto value = parsed ? within(*parsed, 0, 65'535) : std::nullopt;
  if (!value) return fail("invalid map key `" + std::string(key) + "`, expected u16");
  out = static_cast<std::uint16_t>(*value);
  return true;
}

bool Reader::read_generic(JsonValue& out) {
  const std::uint8_t c = peek();
  switch (c) {
    case 'n': out.value = nullptr; return literal("null");
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      out.value = b;
      return true;
    }
    case '"': {
      std::string text;
      if (!read_string_into(text, false)) return false;
      out.value = std::move(text);
      return true;
    }
    case '[': {
      if (!begin_array()) return false;
      JsonValue::Array items;
      for (bool done = false;;) {
        if (!next_element(done)) {
          if (done) out.value = std::move(items);
          return done;
        }
        if (!read_generic(items.emplace_back())) return false;
      }
    }
    case '{': {
      if (!begin_object()) return false;
      JsonValue::Object members;
      std::string name;
      for (bool done = false;;) {
        if (!next_member(name, done)) {
          if (done) out.value = std::move(members);
          return done;
        }
        JsonValue value;
        if (!read_generic(value)) return false;
        members.insert_or_assign(name, std::move(value));
      }
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return type_error("any valid JSON value");
  const std::size_t start = pos_;
  Number number;
  if (!scan_number(number)) return false;
  if (number.kind == NumberKind::Integer) {
    const auto parsed = parse_integer(number.text);
    if (parsed && !parsed->overflow) {
      if (const auto v = within(*parsed, std::numeric_limits<std::int64_t>::min(),
                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        out.value = *v;
        return true;
      }
      if (!parsed->negative) {
        out.value = parsed->magnitude;
        return true;
      }
    }
  }
  const std::string text(number.text);
  const double d = std::strtod(text.c_str(), nullptr);
  if (std::isinf(d)) {
    pos_ = start;
    return fail("number out of range");
  }
  out.value = d;
  return true;
}

bool Reader::skip_value() {
  // The kinds of the open containers, true for an object: a bit each, so a
  // run of 32 MiB of brackets costs 4 MiB here and no stack.
  std::vector<bool> open;
  for (;;) {
    // A value.
    const std::uint8_t c = peek();
    bool closed_at_once = false;
    switch (c) {
      case '{':
      case '[': {
        ++pos_;
        const bool object = c == '{';
        const std::uint8_t next = peek();
        if (next == (object ? '}' : ']')) {
          ++pos_;
          closed_at_once = true;
          break;
        }
        open.push_back(object);
        if (object) {
          if (next != '"') return at_end() ? fail("EOF while parsing an object") : fail("key must be a string");
          if (!scan_string_raw() || !expect(':', "`:`")) return false;
        }
        continue;  // the first element or member value
      }
      case '"':
        if (!scan_string_raw()) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return at_end() ? fail("EOF while parsing a value") : fail("expected value");
        Number number;
        if (!scan_number(number)) return false;
      }
    }
    (void)closed_at_once;
    // After a value: close what ends here, or go on to the next element.
    for (;;) {
      if (open.empty()) return true;
      const bool object = open.back();
      const std::uint8_t next = peek();
      if (next == (object ? '}' : ']')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (next != ',') {
        if (at_end()) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
        return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++pos_;
      if (object) {
        if (peek() != '"') return at_end() ? fail("EOF while parsing an object") : fail("key must be a string");
        if (!scan_string_raw() || !expect(':', "`:`")) return false;
      }
      break;
    }
  }
}

}  // namespace brimlock_net::tailnet::control_json
