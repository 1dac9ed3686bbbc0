#pragma once
// The illustrations' drawings, each a template picture painted in one colour
// and aspect-fitted into the item: the handset turned by some degrees
// ("HandsetArtwork"), the portrait of this Mac ("PortraitArtwork") and the
// product's mark ("TovikMark").

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>

#include "host/onboarding/MacKind.hpp"

namespace brimlock::host {

class HandsetArtwork : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool tablet READ tablet WRITE setTablet NOTIFY tabletChanged FINAL)
  Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged FINAL)
  Q_PROPERTY(double turn READ turn WRITE setTurn NOTIFY turnChanged FINAL)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

 public:
  explicit HandsetArtwork(QQuickItem* parent = nullptr);
  bool tablet() const { return tablet_; }
  void setTablet(bool tablet);
  bool mirrored() const { return mirrored_; }
  void setMirrored(bool mirrored);
  double turn() const { return turn_; }
  void setTurn(double turn);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void tabletChanged();
  void mirroredChanged();
  void turnChanged();
  void colorChanged();

 private:
  bool tablet_ = false;
  bool mirrored_ = false;
  double turn_ = 0;
  QColor color_;
};

// The portrait of `kind` ("automatic": the Mac's own, from its computer name).
class PortraitArtwork : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged FINAL)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

 public:
  // The logo left empty on a box's top: the outline of U+F8FF in "Helvetica
  // Neue", made once; none where the font or its glyph is missing.
  static const std::optional<QPainterPath>& logo();
  // The template picture of `kind`, made once per kind and kept.
  static QImage picture(MacKind kind);

  explicit PortraitArtwork(QQuickItem* parent = nullptr);
  QString kind() const { return kind_; }
  void setKind(const QString& kind);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void kindChanged();
  void colorChanged();

 private:
  QString kind_ = QStringLiteral("automatic");
  QColor color_;
};

class TovikMark : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

 public:
  // The mark in a unit square.
  static QPainterPath path();

  explicit TovikMark(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void colorChanged();

 private:
  QColor color_;
};

}  // namespace brimlock::host
