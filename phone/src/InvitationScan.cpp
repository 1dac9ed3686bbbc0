/*
 * Reads a pairing invitation out of a QR code. The overload that takes a path checks the picture's
 * size, decodes it to packed 8-bit grey and hands it to the overload that takes pixels, which runs
 * zbar over them. Each QR message found goes through invitationOf(), which accepts it only if it
 * decodes as an invitation with a key and secret of the right length. Failures travel back as text
 * for the user.
 */
#include "phone/InvitationScan.hpp"

#include <zbar.h>

#include <QImage>
#include <QImageReader>
#include <QString>

#include <memory>
#include <string_view>
#include <system_error>

#include "protocol/Json.hpp"

namespace brimlock::phone {

namespace {

// The message as an invitation, or why it is none.
std::expected<session::Invitation, std::string> invitationOf(std::string_view message) {
  if (message.size() > maxCodeMessage) return std::unexpected("the QR code's message is too long for an invitation");
  auto invitation = protocol::json::decode<session::Invitation>(message);
  if (!invitation) return std::unexpected("the QR code is not a pairing invitation");
  // Decoding alone does not fix the lengths of these byte fields, so they are checked here before
  // the invitation is handed on.
  if (invitation->hostKey.size() != 32 || invitation->secret.size() != 32)
    return std::unexpected("the invitation's key or secret has the wrong length");
  return *invitation;
}

}  // namespace

std::expected<session::Invitation, std::string> readInvitation(std::span<const std::uint8_t> grey, int width,
                                                               int height) {
  // The sides are checked first, so the casts to size_t never see a negative number. The buffer
  // may be longer than width times height but not shorter, because zbar is told to read that many
  // bytes.
  if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide ||
      grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return std::unexpected("the picture's size is not usable");
  using namespace zbar;  // zbar.h declares its C interface there for C++
  const std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
      zbar_image_scanner_create(), &zbar_image_scanner_destroy);
  const std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> image(zbar_image_create(), &zbar_image_destroy);
  if (!scanner || !image) return std::unexpected("the QR decoder could not start");
  // Only QR codes, their bytes as they are (no character-set guess).
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // No cleanup handler is given, so zbar borrows the pixels and does not free them; the caller's
  // buffer must live until the scan and the reading of its symbols are done.
  zbar_image_set_data(image.get(), grey.data(), static_cast<unsigned long>(width) * static_cast<unsigned long>(height),
                      nullptr);
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return std::unexpected("no QR code in the picture");
  std::string why;
  for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol; symbol = zbar_symbol_next(symbol)) {
    if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
    auto found = invitationOf({zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)});
    // A picture may hold several codes: the first valid invitation wins, and an invalid one does
    // not end the search. If none is valid, the reason of the last QR code tried is reported.
    if (found) return found;
    why = found.error();
  }
  return std::unexpected(why.empty() ? "no QR code in the picture" : why);
}

std::expected<session::Invitation, std::string> readInvitation(const std::filesystem::path& picture) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(picture, error);
  if (error) return std::unexpected("cannot read " + picture.string() + ": " + error.message());
  if (bytes > maxPictureBytes) return std::unexpected(picture.string() + " is too large for a picture");
  QImageReader reader(QString::fromStdString(picture.string()));
  const auto size = reader.size();
  // The reader can usually tell the size from the header, so an oversized picture is turned away
  // before its pixels are decoded. If the format does not tell it, the overload for pixels still
  // checks the decoded size.
  if (size.isValid() && (size.width() > maxPictureSide || size.height() > maxPictureSide))
    return std::unexpected(picture.string() + " is too large for a picture");
  QImage image = reader.read();
  if (image.isNull())
    return std::unexpected("cannot read " + picture.string() + " as a picture: " + reader.errorString().toStdString());
  image = image.convertToFormat(QImage::Format_Grayscale8);
  const auto width = image.width(), height = image.height();
  // Rows without their padding, as the decoder takes them.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const auto* row = image.constScanLine(y);
    // QImage pads each row to a multiple of four bytes, so a row 10 pixels wide takes 12 bytes;
    // copying only the width drops the padding.
    std::copy(row, row + width, grey.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  return readInvitation(grey, width, height);
}

}  // namespace brimlock::phone
