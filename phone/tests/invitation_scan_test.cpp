// Reading the Mac's invitation off a picture, as the phone's "scan" step does
// with a snapshot of the host's window: the QR code the panel draws, found
// among the window's other pixels at a scale that is no whole number, and
// the pictures that hold no usable invitation. A scanned invitation becomes
// the Mac the phone offers to, unless it has already expired.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/views/PairingQR.hpp"
#include "phone/InvitationScan.hpp"
#include "phone/PhoneClient.hpp"
#include "platform/runtime/VirtualRuntime.hpp"
#include "protocol/Base64.hpp"
#include "protocol/Json.hpp"
#include "session/DeviceIdentity.hpp"

namespace {

using namespace brimlock;

session::Invitation sample(double expiresIn = 120) {
  return session::Invitation{Bytes(32, 0x4d), Bytes(32, 0x5e),
                             protocol::Date{protocol::Date::now().sinceReferenceDate + expiresIn}};
}

// A code of any message, one pixel a module with a quiet zone of two.
QImage codeOf(const std::string& message) {
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(message.size()), reinterpret_cast<const unsigned char*>(message.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  const int side = code->width + 4;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) image.scanLine(y + 2)[x + 2] = 0;
  return image;
}

// A window-like picture: a coloured background with the code drawn 140
// pixels wide (not a whole number of pixels a module) on a white tile.
QImage windowWith(const QImage& code) {
  QImage window(832, 570, QImage::Format_RGB32);
  window.fill(QColor(236, 236, 240));
  QPainter paint(&window);
  paint.fillRect(40, 40, 300, 40, QColor(30, 110, 220));
  paint.fillRect(34, 120, 152, 152, Qt::white);
  if (!code.isNull()) paint.drawImage(QRect(40, 126, 140, 140), code);
  return window;
}

class InvitationScan : public ::testing::Test {
 protected:
  std::string save(const QImage& image, const std::string& name) {
    const auto path = (std::filesystem::path(dir.path().toStdString()) / name).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(InvitationScan, ReadsTheInvitationTheHostDrawsInAPictureOfItsWindow) {
  const auto invitation = sample();
  const auto read = phone::readInvitation(save(windowWith(host::invitationQRImage(invitation)), "window.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, invitation);
}

TEST_F(InvitationScan, PicturesWithoutAUsableInvitationSayWhyWithoutQuotingTheCode) {
  auto shortSecret = sample();
  shortSecret.secret.resize(31);
  const auto secretText = protocol::base64::encode(shortSecret.secret);
  std::ofstream(dir.path().toStdString() + "/not-a-picture.png") << "plain text, not a PNG";
  struct Case {
    std::string what;
    std::string path;
    std::string why;
  };
  const std::vector<Case> cases{
      {"no code", save(windowWith({}), "blank.png"), "no QR code in the picture"},
      {"another message", save(windowWith(codeOf("https://tovik.example.com/")), "link.png"),
       "the QR code is not a pairing invitation"},
      {"a secret of 31 bytes", save(windowWith(codeOf(*protocol::json::encode(shortSecret))), "short.png"),
       "the invitation's key or secret has the wrong length"},
      {"not a picture", dir.path().toStdString() + "/not-a-picture.png", "as a picture"},
      {"no file", dir.path().toStdString() + "/missing.png", "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = phone::readInvitation(c.path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.why), std::string::npos) << read.error();
    EXPECT_EQ(read.error().find(secretText), std::string::npos);
  }
  // Grey pixels whose size does not add up are refused before decoding.
  const std::vector<std::uint8_t> few(10, 255);
  EXPECT_FALSE(phone::readInvitation(few, 100, 100));
  EXPECT_FALSE(phone::readInvitation(few, phone::maxPictureSide + 1, 1));
}

TEST_F(InvitationScan, AScannedInvitationAddressesItsMacUnlessItHasExpired) {
  platform::VirtualRuntime runtime;
  auto client = phone::PhoneClient::open(dir.path().toStdString() + "/keychain", "anna", phone::PhoneClient::Target{},
                                         platform::network::Network::current(), runtime);
  ASSERT_TRUE(client) << client.error();
  const auto now = protocol::Date::now();

  const auto expired = sample(-3);
  EXPECT_EQ((*client)->useInvitation(expired, now), "failed: the invitation expired 3 s ago");
  EXPECT_FALSE((*client)->macKey()) << "an expired invitation names no Mac";

  const auto fresh = sample(90);
  const auto result = (*client)->useInvitation(fresh, now);
  EXPECT_EQ(result, "invitation from " + session::DeviceIdentity::service(fresh.hostKey) + ", 90 s left");
  EXPECT_EQ((*client)->macKey(), fresh.hostKey);
}

}  // namespace
