/*
 * Paints three one-colour illustrations as QML items. A changed property stores its value, emits
 * its signal and asks for a repaint, while an equal value does nothing, so drawing happens later,
 * in paint(). Two of the items fetch a picture and tint it through paintTemplate(); the third
 * fills a vector path directly. The logo outline, the finished portraits and this Mac's own kind
 * are kept in function-local statics, shared by the portrait items and not made again.
 */
#include "Artworks.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QQmlEngine>
#include <QRawFont>

#include <map>

#include "ViewEngine.hpp"
#include "host/HostModel.hpp"
#include "host/onboarding/HandsetSketch.hpp"
#include "host/onboarding/MacSampler.hpp"
#include "host/onboarding/SketchImage.hpp"

namespace brimlock::host {

namespace {

// Paints the template `image` in `color`, aspect-fitted and centred in `bounds`.
void paintTemplate(QPainter& painter, const QImage& image, const QColor& color, QRectF bounds, bool mirrored) {
  if (image.isNull() || bounds.isEmpty()) return;
  // The picture serves as a mask: its own colours are lost and its alpha is multiplied into the
  // flat fill, so a half-transparent `color` also thins the result.
  QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.setDevicePixelRatio(image.devicePixelRatio());  // the mask covers it pixel for pixel
  tinted.fill(color);
  {
    // The inner scope ends this painter before `tinted` is drawn from below.
    QPainter mask(&tinted);
    mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    mask.drawImage(0, 0, image);
  }
  // A 100x200 picture in 300x300 bounds becomes 150x300, and centring leaves 75 free on either
  // side.
  const QSizeF size = image.deviceIndependentSize().scaled(bounds.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), size);
  target.moveCenter(bounds.center());
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (mirrored) {
    // Scaling acts on coordinates first, then the shift, so x becomes 2c - x around the centre c:
    // in bounds from 0 to 200, x = 30 lands on 170.
    painter.translate(bounds.center().x() * 2, 0);
    painter.scale(-1, 1);
  }
  painter.drawImage(target, tinted);
  painter.restore();
}

std::optional<MacKind> kindNamed(const QString& name) {
  // Names match the raw values exactly; an unknown one gives nothing, and the caller picks the
  // fallback.
  for (auto kind :
       {MacKind::automatic, MacKind::notebook, MacKind::mini, MacKind::studio, MacKind::allInOne, MacKind::display})
    if (name.toStdString() == rawValue(kind)) return kind;
  return std::nullopt;
}

}  // namespace

HandsetArtwork::HandsetArtwork(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(HandsetSketch::size.width(), HandsetSketch::size.height());
}

void HandsetArtwork::setTablet(bool tablet) {
  if (tablet == tablet_) return;
  tablet_ = tablet;
  Q_EMIT tabletChanged();
  update();
}

void HandsetArtwork::setMirrored(bool mirrored) {
  if (mirrored == mirrored_) return;
  mirrored_ = mirrored;
  Q_EMIT mirroredChanged();
  update();
}

void HandsetArtwork::setTurn(double turn) {
  // Compared exactly, so even the smallest step of an animated turn repaints.
  if (turn == turn_) return;
  turn_ = turn;
  Q_EMIT turnChanged();
  update();
}

void HandsetArtwork::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void HandsetArtwork::paint(QPainter* painter) {
  paintTemplate(*painter, HandsetSketch::image(tablet_, turn_), color_, boundingRect(), mirrored_);
}

const std::optional<QPainterPath>& PortraitArtwork::logo() {
  // The lambda runs once, at the first call, and its result is kept even when it is empty.
  static const std::optional<QPainterPath> path = []() -> std::optional<QPainterPath> {
    // Only the named family has the mark at U+F8FF; a substitute's glyph there is something else.
    const QString family = QStringLiteral("Helvetica Neue");
    if (!QFontDatabase::families().contains(family)) return std::nullopt;
    QFont font(family);
    font.setPixelSize(72);
    const QRawFont raw = QRawFont::fromFont(font);
    // Qt may resolve a font request to another family, so the family actually loaded is checked
    // too.
    if (!raw.isValid() || raw.familyName() != family) return std::nullopt;
    const auto glyphs = raw.glyphIndexesForString(QString(QChar(0xF8FF)));
    // Index 0 is the font's missing-glyph box, not a real glyph.
    if (glyphs.isEmpty() || glyphs.front() == 0) return std::nullopt;
    const QPainterPath outline = raw.pathForGlyph(glyphs.front());
    const QRectF box = outline.boundingRect();
    // The height is a divisor below, so an outline without one is refused here.
    if (outline.isEmpty() || box.height() <= 0) return std::nullopt;
    // Height 1, centred on the origin, y up.
    QTransform fit;
    // The scale added last is applied first. For a box 40 high centred on (20, -30), its top edge
    // y = -50 becomes 50/40 - 30/40 = 0.5, half a unit above the origin.
    fit.translate(-box.center().x() / box.height(), box.center().y() / box.height());
    fit.scale(1 / box.height(), -1 / box.height());
    return fit.map(outline);
  }();
  return path;
}

QImage PortraitArtwork::picture(MacKind kind) {
  static std::map<MacKind, QImage> pictures;
  // The lookup inserts a null image for a new kind, and null doubles as "not made yet". The
  // reference stays valid because map nodes do not move.
  auto& picture = pictures[kind];
  if (picture.isNull()) {
    MacSampler sampler(logo());
    picture = sketchImage(MacSampler::squares(sampler.sample(kind)), MacSampler::size, 0.88, 3);
  }
  return picture;
}

PortraitArtwork::PortraitArtwork(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(MacSampler::size.width(), MacSampler::size.height());
}

void PortraitArtwork::setKind(const QString& kind) {
  if (kind == kind_) return;
  kind_ = kind;
  Q_EMIT kindChanged();
  update();
}

void PortraitArtwork::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void PortraitArtwork::paint(QPainter* painter) {
  // A name that matches no kind is drawn as "automatic" rather than left blank.
  auto kind = kindNamed(kind_).value_or(MacKind::automatic);
  if (kind == MacKind::automatic) {
    // The Mac's own kind, read once: a later change of its name keeps the first picture.
    static std::optional<MacKind> own;
    if (!own) {
      // Without a view engine there is no model to ask, and the kind is resolved from no name.
      auto* views = ViewEngine::of(qmlEngine(this));
      own = resolve(MacKind::automatic, views ? views->model().platform().system.computerName() : std::nullopt);
    }
    kind = *own;
  }
  paintTemplate(*painter, picture(kind), color_, boundingRect(), false);
}

QPainterPath TovikMark::path() {
  // A phone's outline standing in an open "T": the bar over it, the stem its screen.
  QPainterPath mark;
  mark.setFillRule(Qt::WindingFill);
  mark.addRoundedRect(QRectF(0.2, 0.22, 0.6, 0.13), 0.065, 0.065);
  QPainterPath phone;
  phone.addRoundedRect(QRectF(0.34, 0.28, 0.32, 0.52), 0.08, 0.08);
  QPainterPath screen;
  screen.addRoundedRect(QRectF(0.4, 0.42, 0.2, 0.32), 0.04, 0.04);
  // The bar ends at y 0.35 and the phone starts at 0.28, so the two overlap and join into one
  // shape before the screen is cut out.
  mark = mark.united(phone).subtracted(screen);
  QPainterPath stem;
  stem.addRoundedRect(QRectF(0.465, 0.45, 0.07, 0.2), 0.035, 0.035);
  // The stem lies inside the screen's hole and is added after the cut; added earlier, it would be
  // cut away with the screen.
  mark = mark.united(stem);
  return mark;
}

TovikMark::TovikMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(36, 36);
}

void TovikMark::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT colorChanged();
  update();
}

void TovikMark::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  // The path lives in a unit square, so the item's size is the scale: at 36x36 the bar is 21.6
  // wide and 4.68 high. A non-square item stretches the mark.
  painter->scale(width(), height());
  painter->fillPath(path(), color_);
}

}  // namespace brimlock::host
