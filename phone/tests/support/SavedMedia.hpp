// What `brimlock-phone --save DIR` leaves behind, read back for the checks:
// the last decoded picture (binary PPM) and the decoded sound (16-bit mono WAV).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimlock::phone::testing {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(double x, double y) const {
    const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline std::optional<Picture> readPicture(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  Picture picture;
  int depth = 0;
  if (!(file >> magic >> picture.width >> picture.height >> depth) || magic != "P6") return std::nullopt;
  file.get();
  picture.rgb.assign(std::istreambuf_iterator<char>(file), {});
  if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) return std::nullopt;
  return picture;
}

// Where the virtual Mac's text editor window overlaps the browser's, on its
// main display (1440 points wide): the pixel there, and the editor's fill,
// which it shows once the editor's window is in front.
inline std::array<int, 3> overlapPixel(const Picture& picture) {
  const double scale = picture.width / 1440.0;
  return picture.at(800 * scale, 480 * scale);
}
inline constexpr std::array<int, 3> editorFill{250, 246, 220};

// The samples of a 16-bit mono WAV and its rate.
inline std::pair<std::vector<double>, double> readSound(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
  if (bytes.size() < 44) return {};
  const double rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24;
  std::vector<double> samples;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0);
  return {samples, rate};
}

// The frequency of a tone from its rising zero crossings.
inline double frequency(const std::vector<double>& samples, double rate) {
  int rising = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) rising += samples[i - 1] < 0 && samples[i] >= 0;
  return samples.empty() ? 0 : rising * rate / static_cast<double>(samples.size());
}

// The tone's frequency in a WAV over its second quarter and third quarter
// second, past the decoder's start; 0 when the sound is shorter.
inline double toneOf(const std::filesystem::path& path) {
  const auto [samples, rate] = readSound(path);
  const auto from = static_cast<std::size_t>(rate / 4), to = static_cast<std::size_t>(3 * rate / 4);
  if (rate <= 0 || samples.size() < to) return 0;
  return frequency(std::vector<double>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                       samples.begin() + static_cast<std::ptrdiff_t>(to)),
                   rate);
}

}  // namespace brimlock::phone::testing
