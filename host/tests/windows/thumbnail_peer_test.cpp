// A real thumbnail read back by ffprobe: a baseline JPEG of the scaled size.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/windows/MacWindow.hpp"

namespace brimlock::host {
namespace {

TEST(ThumbnailPeer, FfprobeReadsTheJpeg) {
  platform::windowserver::Image image{1920, 1080, {}};
  image.rgba.resize(1920U * 1080U * 4U);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = static_cast<std::uint8_t>(i / 4 % 1920 / 8);
    image.rgba[i + 1] = static_cast<std::uint8_t>(i / 4 / 1920 / 5);
    image.rgba[i + 2] = 90;
    image.rgba[i + 3] = 255;
  }
  auto jpeg = MacWindow::thumbnailJPEG(image);
  ASSERT_TRUE(jpeg);
  EXPECT_LE(jpeg->size(), 36864U);
  const auto file = std::filesystem::temp_directory_path() / ("brimlock-thumb-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + file.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(out, "mjpeg,480,270\n");
}

}  // namespace
}  // namespace brimlock::host
