#pragma once
// A user-defaults value: the property-list types. A dictionary keeps its keys
// sorted, as property lists do.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::defaults {

struct Value;
using Date = std::chrono::system_clock::time_point;
using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

struct Value : std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary> {
  using variant::variant;
  Value(const char* text) : variant(std::string(text)) {}
  Value(int number) : variant(static_cast<std::int64_t>(number)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  // The value when it has exactly type T; none otherwise (no conversion).
  template <class T>
  std::optional<T> as() const {
    if (auto* p = std::get_if<T>(this)) return *p;
    return std::nullopt;
  }

  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace platform::defaults
