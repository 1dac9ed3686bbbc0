/*
 * Paints a clipped diagonal hatch and a spreading cluster of dots straight onto a QPainter. Both
 * items work alike: a setter drops an equal value, stores a new one, emits its signal and calls
 * update(), and Qt Quick later calls paint(), which reads the stored fields.
 */
#include "InkDrawings.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brimlock::host {

InkHatch::InkHatch(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void InkHatch::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void InkHatch::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  Q_EMIT radiusChanged();
  update();
}

void InkHatch::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
  painter->setClipPath(shape);
  QPainterPath lines;
  // Each stroke climbs 36 units over 36 across, so together they cover a 36 x 36 square from
  // corner to corner; what falls outside the rounded shape is clipped.
  for (int x = -36; x <= 36; x += 2) {
    lines.moveTo(x, 36);
    lines.lineTo(x + 36, 0);
  }
  QColor stroke = color_;
  // Scales the colour's own alpha, so 0.5 becomes 0.3.
  stroke.setAlphaF(0.6f * stroke.alphaF());
  painter->strokePath(lines, QPen(stroke, 0.8));
}

InkRipple::InkRipple(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

std::vector<InkRipple::Dot> InkRipple::dots(double v) {
  std::vector<Dot> out;
  out.reserve(32);
  for (int i = 0; i < 32; ++i) {
    const double angle = 2.4 * i;
    // With v from 0 to 1 a dot moves from 4 out to between 20 and 38. The farthest edge is 42 + 38
    // + 2.5 = 82.5, inside the 84 box.
    const double r = (16 + 3 * (i % 7)) * v + 4;
    const double side = i % 5 == 0 ? 2.5 : 1.3;
    out.push_back({QRectF(42 + r * std::cos(angle), 42 + 0.82 * r * std::sin(angle), side, side), i % 3 == 0});
  }
  return out;
}

void InkRipple::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  Q_EMIT progressChanged();
  update();
}

void InkRipple::setInk(const QColor& color) {
  if (color == ink_) return;
  ink_ = color;
  Q_EMIT inkChanged();
  update();
}

void InkRipple::setPaper(const QColor& color) {
  if (color == paper_) return;
  paper_ = color;
  Q_EMIT paperChanged();
  update();
}

void InkRipple::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  for (const auto& dot : dots(progress_)) {
    painter->setBrush(dot.paper ? paper_ : ink_);
    painter->drawEllipse(dot.bounds);
  }
}

}  // namespace brimlock::host
