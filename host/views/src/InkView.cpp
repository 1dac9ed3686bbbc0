/*
 * Keeps one current colour scheme and works out each palette colour from it when read, so a change
 * stores a single value and then emits the signals. The desktop's notice, the setter and the reset
 * all end in applyScheme. The reduce-motion watch only schedules motion_, whose callback reads the
 * setting again.
 */
#include "InkView.hpp"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>

#include "host/HostModel.hpp"

namespace brimlock::host {

InkView::InkView(ViewEngine& engine) : engine_(engine), motion_(*this, [this] { refreshMotion(); }) {
  if (auto* hints = QGuiApplication::styleHints()) {
    scheme_ = hints->colorScheme();
    connect(hints, &QStyleHints::colorSchemeChanged, this, [this](Qt::ColorScheme scheme) {
      // A chosen scheme outlasts desktop changes; followSystem reads the current hint itself, so a
      // notice ignored here is not missed later.
      if (!chosen_) applyScheme(scheme);
    });
  }
  auto& system = engine_.model().platform().system;
  reduceMotion_ = system.reduceMotion();
  motionWatch_ = system.observeReduceMotion([this] { motion_.schedule(); });
}

InkView::~InkView() = default;

QColor InkView::resolve(std::uint32_t light, std::uint32_t dark, Qt::ColorScheme scheme) {
  return QColor::fromRgb(scheme == Qt::ColorScheme::Dark ? dark : light);
}

double InkView::liftOf(bool pressed, bool hovered, double depth, bool enabled, bool reduced) {
  if (reduced || !enabled) return 0;
  // Pressed wins over hovered: a depth of 5 gives -6 while pressed, whether or not the pointer is
  // over it.
  if (pressed) return -1.2 * depth;
  return hovered ? depth : 0;
}

QMatrix4x4 InkView::tiltOf(double width, double height, double degrees, double ax, double ay, double az,
                           double perspective) {
  QMatrix4x4 matrix;
  const auto cx = static_cast<float>(width / 2), cy = static_cast<float>(height / 2);
  // Each step multiplies on the right, so a point meets them in reverse: centre to origin,
  // rotation, projection, then back.
  matrix.translate(cx, cy);
  // The eye on the z axis: what turns towards it grows, what turns away shrinks.
  const double distance = std::max(width, height);
  // An item without size has no distance to divide by and gets the rotation alone.
  if (distance > 0 && perspective > 0) {
    QMatrix4x4 projection;
    // For a 200 x 100 item with perspective 1 this is -1/200: a point turned to z = 100 gets w =
    // 0.5 and is drawn twice as large.
    projection(3, 2) = static_cast<float>(-perspective / distance);
    matrix *= projection;
  }
  matrix.rotate(static_cast<float>(degrees), static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(az));
  matrix.translate(-cx, -cy);
  return matrix;
}

void InkView::setColorScheme(Qt::ColorScheme scheme) {
  chosen_ = true;
  applyScheme(scheme);
}

void InkView::followSystem() {
  chosen_ = false;
  const auto* hints = QGuiApplication::styleHints();
  applyScheme(hints ? hints->colorScheme() : Qt::ColorScheme::Unknown);
}

void InkView::applyScheme(Qt::ColorScheme scheme) {
  if (scheme == scheme_) return;
  const bool wasDark = dark();
  scheme_ = scheme;
  Q_EMIT colorSchemeChanged();
  if (wasDark == dark()) return;  // unknown and light draw alike
  Q_EMIT darkChanged();
  Q_EMIT inkChanged();
  Q_EMIT inkSoftChanged();
  Q_EMIT paperChanged();
  Q_EMIT canvasChanged();
  Q_EMIT cardChanged();
  Q_EMIT wellChanged();
  Q_EMIT orangeChanged();
}

void InkView::refreshMotion() {
  assign(reduceMotion_, engine_.model().platform().system.reduceMotion(), this, &InkView::reduceMotionChanged);
}

}  // namespace brimlock::host
