#pragma once
// Sees every tap inside it, on its children's controls too, without taking
// any ("InkTapArea", the ground of InkTouch): the children's mouse and touch
// events pass by its filter untouched, and a press released within the drag
// distance of where it began is a tap at that point.

#include <QtQml/qqmlregistration.h>
#include <QPointF>
#include <QQuickItem>

#include <optional>

namespace brimlock::host {

class InkTapArea : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit InkTapArea(QQuickItem* parent = nullptr);

 Q_SIGNALS:
  // At the point where the tap ended, in this item's coordinates.
  void tapped(QPointF point);

 protected:
  bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void touchEvent(QTouchEvent* event) override;

 private:
  void press(QPointF point);
  void release(QPointF point);

  std::optional<QPointF> pressed_;
};

}  // namespace brimlock::host
