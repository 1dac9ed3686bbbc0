#include "host/onboarding/SketchImage.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brimlock::host {

QImage sketchImage(const std::vector<QRectF>& squares, QSizeF size, double alpha, double scale) {
  QImage image(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  // One path, filled once with the winding rule: overlapping squares do not
  // darken each other (nor cancel out, as they would under odd-even).
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const auto& square : squares) path.addRect(square);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
  return image;
}

}  // namespace brimlock::host
