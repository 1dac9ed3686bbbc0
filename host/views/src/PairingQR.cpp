/*
 * Encodes an invitation as JSON and paints these bytes as a QR code, one pixel per module.
 */
#include "host/views/PairingQR.hpp"

#include <qrencode.h>

#include <memory>

#include "protocol/Json.hpp"

namespace brimlock::host {

QImage invitationQRImage(const session::Invitation& invite) {
  // The phone reads exactly these bytes: the invitation's JSON, slashes escaped.
  const auto json = protocol::json::encode(invite);
  if (!json) return {};
  // Version 0 lets the library pick the smallest code that fits the bytes.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(json->size()), reinterpret_cast<const unsigned char*>(json->data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return {};
  // White margin in modules on each side: a 25-module code gives a 29-pixel image.
  constexpr int quiet = 2;
  const int side = code->width + 2 * quiet;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  for (int y = 0; y < code->width; ++y) {
    auto* line = image.scanLine(y + quiet);
    // Bit 0 of a module's byte means black; the other bits are the library's own flags and are
    // masked off.
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) line[x + quiet] = 0;
  }
  return image;
}

}  // namespace brimlock::host
