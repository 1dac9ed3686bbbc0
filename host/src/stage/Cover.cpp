#include "host/stage/Cover.hpp"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>

#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

namespace {

QFont font(double pixels, QFont::Weight weight) {
  QFont f;
  f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
  f.setPixelSize(std::max(1, static_cast<int>(pixels)));
  f.setWeight(weight);
  return f;
}

// A phone between radio waves on both sides, in thin strokes, inside a
// square of `side` at `origin`.
void drawSymbol(QPainter& p, QPointF origin, double side) {
  const double u = side / 64;
  QPen pen(QColor(255, 255, 255, 217), std::max(1.0, 2.4 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF phone(origin.x() + 21 * u, origin.y() + 8 * u, 22 * u, 48 * u);
  p.drawRoundedRect(phone, 5 * u, 5 * u);
  p.drawLine(QPointF(phone.center().x() - 3 * u, phone.top() + 4 * u),
             QPointF(phone.center().x() + 3 * u, phone.top() + 4 * u));
  const QPointF c = phone.center();
  for (double r : {16.0, 24.0}) {
    const QRectF arc(c.x() - r * u, c.y() - r * u, 2 * r * u, 2 * r * u);
    p.drawArc(arc, 150 * 16, 60 * 16);  // the left waves
    p.drawArc(arc, -30 * 16, 60 * 16);  // the right waves
  }
}

}  // namespace

QImage Cover::image(int width, int height) const {
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  const QString title = QString::fromStdString(XText::text("这台 Mac 正在被 iPhone 远程使用"));
  const QString body =
      QString::fromStdString(XText::text("屏幕已遮住，iPhone 上的操作不会显示在这里。结束后窗口会回到原位。"));
  const QString button = QString::fromStdString(XText::text("结束共享"));
  const QFont titleFont = font(28, QFont::DemiBold), bodyFont = font(13, QFont::Normal),
              buttonFont = font(13, QFont::Normal);
  const double textWidth = std::max(1.0, width - 2 * padding);
  const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
  const QRectF room(0, 0, textWidth, 1e6);
  const QRectF titleBox = QFontMetricsF(titleFont).boundingRect(room, flags, title);
  const QRectF bodyBox = QFontMetricsF(bodyFont).boundingRect(room, flags, body);
  const QFontMetricsF buttonMetrics(buttonFont);
  const QSizeF buttonSize(buttonMetrics.horizontalAdvance(button) + 24, buttonMetrics.height() + 10);
  const double total = symbolSize + titleBox.height() + bodyBox.height() + 12 + buttonSize.height() + 3 * spacing;
  double y = std::max(padding, (height - total) / 2);
  const double mid = width / 2.0;

  drawSymbol(p, QPointF(mid - symbolSize / 2, y), symbolSize);
  y += symbolSize + spacing;
  p.setFont(titleFont);
  p.setPen(Qt::white);
  p.drawText(QRectF(padding, y, textWidth, titleBox.height()), flags, title);
  y += titleBox.height() + spacing;
  p.setFont(bodyFont);
  p.setPen(QColor(255, 255, 255, 153));
  p.drawText(QRectF(padding, y, textWidth, bodyBox.height()), flags, body);
  y += bodyBox.height() + spacing + 12;
  // Bordered, tinted white: a pale fill under a white title.
  const QRectF frame(mid - buttonSize.width() / 2, y, buttonSize.width(), buttonSize.height());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 51));
  p.drawRoundedRect(frame, 6, 6);
  p.setFont(buttonFont);
  p.setPen(Qt::white);
  p.drawText(frame, Qt::AlignCenter, button);
  return image;
}

platform::screens::Picture Cover::draw(int width, int height) const {
  const QImage rgb = image(width, height).convertToFormat(QImage::Format_RGB888);
  platform::screens::Picture picture{rgb.width(), rgb.height(), {}};
  picture.rgb.reserve(static_cast<std::size_t>(rgb.width()) * rgb.height() * 3);
  for (int row = 0; row < rgb.height(); ++row) {
    const auto* line = rgb.constScanLine(row);
    picture.rgb.insert(picture.rgb.end(), line, line + rgb.width() * 3);
  }
  return picture;
}

bool Cover::press(std::string_view identifier) {
  if (identifier != endIdentifier) return false;
  if (end) end();
  return true;
}

}  // namespace brimlock::host
