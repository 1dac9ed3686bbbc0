// brimlock-vnc: sees and clicks the host's window on Qt's VNC platform from
// the shell, for a machine without a display (tools/dev vnc).
//
//   brimlock-vnc [--host ADDRESS] [--port N] [--timeout SECONDS] snapshot FILE|-
//   brimlock-vnc [--host ADDRESS] [--port N] [--timeout SECONDS] click X Y
//
// snapshot  the whole screen as PNG: to FILE (made with mode 0600, since the
//           window may show a pairing code or invitation) or, for "-", to
//           standard output
// click     a left click at the screen's pixel X Y; it returns once the
//           server has answered a request sent after the click, so the click
//           was taken before the connection closes
//
// The pixels are read through the shifts of the format this client asks
// for, which is Qt's own layout (Qt's server sends its pixels unconverted),
// so the picture keeps its colours. Exit status: 0 done, 1 the server could not be
// reached or did not answer in time, 2 a usage error.

#include <fcntl.h>
#include <rfb/rfbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage(const std::string& problem) {
  std::cerr << "brimlock-vnc: " << problem << "\n"
            << "usage: brimlock-vnc [--host ADDRESS] [--port N] [--timeout SECONDS] snapshot FILE|-\n"
            << "       brimlock-vnc [--host ADDRESS] [--port N] [--timeout SECONDS] click X Y\n";
  return 2;
}

// libvncclient's own chatter stays out of the way; its errors go to
// standard error, once, with our name.
void quiet(const char*, ...) {}
void complain(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("brimlock-vnc: ", stderr);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

int updates = 0;
void finished(rfbClient*) {
  ++updates;
}

struct Connection {
  rfbClient* client = nullptr;
  ~Connection() {
    if (!client) return;
    std::free(client->frameBuffer);
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
  }
};

// Serves the server's messages until `count` screen updates have been
// finished, or the deadline passes.
bool awaitUpdates(rfbClient* client, int count, std::chrono::steady_clock::time_point deadline) {
  while (updates < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "brimlock-vnc: the server sent no picture in time\n";
      return false;
    }
    const int ready = WaitForMessage(client, 100000);
    if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) {
      std::cerr << "brimlock-vnc: the connection to the server ended\n";
      return false;
    }
  }
  return true;
}

// The screen as an RGB picture, each pixel read through the client's format.
QImage pictureOf(const rfbClient& client) {
  const auto& format = client.format;
  const int bytes = format.bitsPerPixel / 8;
  QImage image(client.width, client.height, QImage::Format_RGB32);
  const auto scale = [](unsigned value, unsigned max) { return max ? static_cast<int>(value * 255u / max) : 0; };
  for (int y = 0; y < client.height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < client.width; ++x) {
      const auto* in = client.frameBuffer + (static_cast<std::size_t>(y) * client.width + x) * bytes;
      std::uint32_t pixel = 0;
      for (int i = 0; i < bytes; ++i)
        pixel |= static_cast<std::uint32_t>(in[i]) << (8 * (format.bigEndian ? bytes - 1 - i : i));
      out[x] = qRgb(scale((pixel >> format.redShift) & format.redMax, format.redMax),
                    scale((pixel >> format.greenShift) & format.greenMax, format.greenMax),
                    scale((pixel >> format.blueShift) & format.blueMax, format.blueMax));
    }
  }
  return image;
}

bool writeAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const auto n = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool save(const QImage& image, const std::string& path) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return false;
  if (path == "-") return writeAll(STDOUT_FILENO, png);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // An older file of the same name keeps no wider mode.
  const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, png);
  return ::close(fd) == 0 && ok;
}

std::optional<int> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 5900;
  double timeout = 10;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" || arg == "--port" || arg == "--timeout") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--host") {
        host = value;
      } else if (arg == "--port") {
        const auto n = number(value);
        if (!n || *n <= 0 || *n > 65535) return usage("--port takes a port number");
        port = *n;
      } else {
        try {
          timeout = std::stod(value);
        } catch (...) {
          return usage("--timeout takes seconds");
        }
        if (!(timeout > 0 && timeout <= 600)) return usage("--timeout takes seconds, at most 600");
      }
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  const bool snapshot = words.size() == 2 && words[0] == "snapshot";
  const bool click = words.size() == 3 && words[0] == "click";
  if (!snapshot && !click) return usage(words.empty() ? "say what to do" : "unknown action " + words[0]);
  std::optional<int> x, y;
  if (click) {
    x = number(words[1]);
    y = number(words[2]);
    if (!x || !y || *x < 0 || *y < 0) return usage("click takes a screen pixel: X Y, from 0");
  }

  rfbClientLog = quiet;
  rfbClientErr = complain;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
  Connection connection;
  // 8 bits a colour, 4 bytes a pixel: a true-colour format every server serves.
  connection.client = rfbGetClient(8, 3, 4);
  if (!connection.client) return 1;
  auto* client = connection.client;
  // Red in the third byte and blue in the first, as Qt keeps its screen
  // (ARGB32): Qt's server copies its pixels as they are whatever shifts the
  // client asks for, so only this layout keeps red red there; a server that
  // converts serves it just as well.
  client->format.redShift = 16;
  client->format.greenShift = 8;
  client->format.blueShift = 0;
  std::free(client->serverHost);
  client->serverHost = strdup(host.c_str());
  client->serverPort = port;
  client->FinishedFrameBufferUpdate = finished;
  client->appData.encodingsString = "hextile raw";
  client->appData.shareDesktop = TRUE;
  // A port that drops what arrives (kept on loopback) fails in time.
  client->connectTimeout = static_cast<unsigned>(std::max(1.0, timeout));
  client->readTimeout = client->connectTimeout;
  char name[] = "brimlock-vnc";
  char* args[] = {name, nullptr};
  int count = 1;
  if (!rfbInitClient(client, &count, args)) {
    // rfbInitClient has released the client already.
    connection.client = nullptr;
    std::cerr << "brimlock-vnc: no VNC server answers at " << host << ":" << port << "\n";
    return 1;
  }
  // rfbInitClient asked for the whole screen; it is complete with the first update.
  if (!awaitUpdates(client, 1, deadline)) return 1;

  if (snapshot) {
    if (!save(pictureOf(*client), words[1])) {
      std::cerr << "brimlock-vnc: cannot write " << words[1] << "\n";
      return 1;
    }
    return 0;
  }
  if (*x >= client->width || *y >= client->height) {
    std::cerr << "brimlock-vnc: " << *x << " " << *y << " is outside the " << client->width << "x" << client->height
              << " screen\n";
    return 2;
  }
  if (!SendPointerEvent(client, *x, *y, 0) || !SendPointerEvent(client, *x, *y, rfbButton1Mask) ||
      !SendPointerEvent(client, *x, *y, 0)) {
    std::cerr << "brimlock-vnc: the click could not be sent\n";
    return 1;
  }
  // The server reads its messages in order: its answer to this request comes
  // after it took the click.
  if (!SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, FALSE)) return 1;
  return awaitUpdates(client, 2, deadline) ? 0 : 1;
}
