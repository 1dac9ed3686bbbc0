// The invitation's QR picture read back by zbarimg, as a phone's camera
// would: the decoded text is exactly the invitation's JSON bytes, with the
// slashes of its Base64 escaped.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "host/views/PairingQR.hpp"
#include "protocol/Json.hpp"

namespace brimlock::host {
namespace {

TEST(PairingPicture, ZbarimgReadsTheInvitationsExactBytes) {
  // 0xff bytes give "////" in Base64, which the JSON writes as "\/".
  session::Invitation invite{Bytes(32, 0xff), Bytes(32, 0xfb), protocol::Date::fromUnix(1.8e9)};
  const auto json = protocol::json::encode(invite);
  ASSERT_TRUE(json.has_value());
  const std::string expected(json->begin(), json->end());
  ASSERT_NE(expected.find("\\/"), std::string::npos) << expected;

  const auto image = invitationQRImage(invite);
  ASSERT_FALSE(image.isNull());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("invitation.png");
  // A camera sees modules many pixels wide; one pixel a module is too fine for the reader.
  ASSERT_TRUE(image.scaled(image.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(file));

  QProcess zbarimg;
  zbarimg.start("zbarimg", {"--raw", "-q", "-Sbinary", file});
  ASSERT_TRUE(zbarimg.waitForFinished(20000)) << "zbarimg did not finish";
  ASSERT_EQ(zbarimg.exitCode(), 0) << zbarimg.readAllStandardError().toStdString();
  auto decoded = zbarimg.readAllStandardOutput().toStdString();
  // zbarimg ends each symbol's text with a newline of its own.
  if (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, expected);
}

}  // namespace
}  // namespace brimlock::host
