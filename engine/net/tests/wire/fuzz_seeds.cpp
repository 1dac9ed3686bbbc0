// Writes the large seed inputs of the wire_decoders fuzz target into the
// corpus folder given as the only argument: frames at the size rules that
// small committed seeds cannot reach. Same input format as fuzz_decoders.cpp
// (a mode byte, then the received bytes).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brimlock/bytes.hpp"
#include "brimlock_net/wire.hpp"

using namespace brimlock_net::wire;

namespace {

constexpr std::uint8_t kDialing = 1;
constexpr std::uint8_t kAdmitted = 2;
constexpr std::uint8_t kLargeReads = 63 << 2;  // 2332-byte reads

// Bytes that deflate cannot shorten, so Control frames travel as they are.
std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t state = 0x9e3779b9u;
  for (auto& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

void append(std::vector<std::uint8_t>& out, const Frame& frame) {
  const WireFrame wire = frame.wire();
  out.insert(out.end(), wire.header.begin(), wire.header.end());
  out.insert(out.end(), wire.payload.begin(), wire.payload.end());
}

void append_header(std::vector<std::uint8_t>& out, Channel channel, std::uint32_t length) {
  std::uint8_t header[header_size] = {static_cast<std::uint8_t>(channel)};
  brimlock::store_be32(header + 1, length);
  out.insert(out.end(), header, header + header_size);
}

bool write(const std::filesystem::path& folder, const char* name, std::uint8_t mode,
           const std::vector<std::uint8_t>& stream) {
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  file.put(static_cast<char>(mode));
  file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  bool ok = true;

  // A video frame gathered from four 16 KiB parts and its tail.
  {
    std::vector<std::uint8_t> stream;
    auto video = noise(4 * 16384 + 1000);
    video[0] = 1;  // a key frame
    Parts parts(Frame(Channel::Video, Bytes::adopt(std::move(video))));
    while (auto part = parts.next()) append(stream, *part);
    const auto ping = noise(ping_payload);
    append(stream, Frame::ping(std::span<const std::uint8_t, ping_payload>(ping.data(), ping_payload)));
    ok &= write(folder, "gathered_video", kDialing | kAdmitted | kLargeReads, stream);
  }
  // One VideoPart at its 64 KiB bound, then the frame's last piece.
  {
    std::vector<std::uint8_t> stream;
    const auto part = noise(max_small_payload);
    append_header(stream, Channel::VideoPart, static_cast<std::uint32_t>(part.size()));
    stream.insert(stream.end(), part.begin(), part.end());
    append(stream, Frame(Channel::Video, Bytes::adopt(noise(100))));
    ok &= write(folder, "video_part_at_limit", kDialing | kAdmitted | kLargeReads, stream);
  }
  // Control frames at the accepting end's admitted limit and the dialing end's.
  {
    std::vector<std::uint8_t> stream;
    append(stream, Frame(Channel::Control, Bytes::adopt(noise(control_limit_accepting_admitted))));
    ok &= write(folder, "admitted_control_at_limit", kAdmitted | kLargeReads, stream);
  }
  {
    std::vector<std::uint8_t> stream;
    append(stream, Frame(Channel::Control, Bytes::adopt(noise(control_limit_dialing))));
    ok &= write(folder, "dialing_control_at_limit", kDialing | kAdmitted | kLargeReads, stream);
  }
  return ok ? 0 : 1;
}
