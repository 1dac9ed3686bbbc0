#include "protocol/KeyCodes.hpp"

#include <unicode/ucasemap.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "protocol/TextCut.hpp"

namespace brimlock::protocol {
namespace {

constexpr std::array<std::pair<char, std::uint16_t>, 48> characters{{
    {'a', 0},   {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},   {'c', 8},  {'v', 9},
    {'b', 11},  {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},  {'2', 19}, {'3', 20},
    {'4', 21},  {'6', 22}, {'5', 23}, {'=', 24}, {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28},  {'0', 29}, {']', 30},
    {'o', 31},  {'u', 32}, {'[', 33}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41},
    {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46}, {'.', 47}, {' ', 49}, {'`', 50},
}};

struct UsageRange {
  std::int64_t first;
  std::array<std::uint16_t, 26> codes;
  std::size_t count;
};

constexpr std::array<UsageRange, 5> ranges{{
    {4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6}, 26},
    {30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}, 10},
    {58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}, 12},
    {89, {83, 84, 85, 86, 87, 88, 89, 91, 92}, 9},
    {104, {105, 107, 113, 106, 64, 79, 80, 90}, 8},
}};

constexpr std::array<std::pair<std::int64_t, std::uint16_t>, 49> singles{{
    {40, 36},   {41, 53},  {42, 51},  {43, 48},  {44, 49},  {45, 27},  {46, 24},  {47, 33},  {48, 30},  {49, 42},
    {50, 42},   {51, 41},  {52, 39},  {53, 50},  {54, 43},  {55, 47},  {56, 44},  {73, 114}, {74, 115}, {75, 116},
    {76, 117},  {77, 119}, {78, 121}, {79, 124}, {80, 123}, {81, 125}, {82, 126}, {83, 71},  {84, 75},  {85, 67},
    {86, 78},   {87, 69},  {88, 76},  {98, 82},  {99, 65},  {100, 10}, {103, 81}, {135, 94}, {137, 93}, {144, 104},
    {145, 102}, {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
}};

std::string lowercased(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() * 3 + 4, '\0');
  const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<std::uint16_t> KeyCodes::code(std::string_view character) {
  const std::string lower = lowercased(character);
  if (lower.empty()) return std::nullopt;
  const std::string first = cutGraphemes(lower, 1);
  if (first.size() != 1) return std::nullopt;
  for (const auto& [c, code] : characters) {
    if (c == first[0]) return code;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> KeyCodes::code(HidUsage usage) {
  for (const auto& range : ranges) {
    if (usage.value >= range.first && usage.value < range.first + static_cast<std::int64_t>(range.count)) {
      return range.codes[static_cast<std::size_t>(usage.value - range.first)];
    }
  }
  for (const auto& [u, code] : singles) {
    if (u == usage.value) return code;
  }
  return std::nullopt;
}

}  // namespace brimlock::protocol
