#pragma once
// The kit's two immediate-mode drawings: a tile's hatched shadow ("InkHatch")
// and the tap ripple ("InkRipple"). Drawn with QPainter rather than as trees
// of items, so a panel full of tiles and a ripple on every tap stay cheap.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QRectF>

#include <vector>

namespace brimlock::host {

// 37 parallel strokes, clipped to the tile's rounded shape, like a printed shadow.
class InkHatch : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)

 public:
  explicit InkHatch(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double radius() const { return radius_; }
  void setRadius(double radius);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void colorChanged();
  void radiusChanged();

 private:
  QColor color_;
  double radius_ = 10;
};

// 32 dots on a flattened spiral round the tap point, spreading as
// `progress` goes from 0 to 1 (the view fades it out as it does).
class InkRipple : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged FINAL)
  Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY inkChanged FINAL)
  Q_PROPERTY(QColor paper READ paper WRITE setPaper NOTIFY paperChanged FINAL)

 public:
  struct Dot {
    QRectF bounds;  // the dot is the circle inscribed in it
    bool paper;     // drawn in paper, else in ink
  };
  // The dots at `progress`, in an 84 x 84 drawing centred on (42, 42).
  static std::vector<Dot> dots(double progress);

  explicit InkRipple(QQuickItem* parent = nullptr);
  double progress() const { return progress_; }
  void setProgress(double progress);
  QColor ink() const { return ink_; }
  void setInk(const QColor& color);
  QColor paper() const { return paper_; }
  void setPaper(const QColor& color);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void progressChanged();
  void inkChanged();
  void paperChanged();

 private:
  double progress_ = 1;
  QColor ink_, paper_;
};

}  // namespace brimlock::host
