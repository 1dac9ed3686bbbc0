/*
 * Reports a tap anywhere in the item, its children included, without taking events from them.
 * Presses and releases come in through the child filter or the item's own handlers, and all end in
 * press() and release(), which share the one stored press point.
 */
#include "InkTapArea.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTouchEvent>

namespace brimlock::host {

InkTapArea::InkTapArea(QQuickItem* parent) : QQuickItem(parent) {
  setFiltersChildMouseEvents(true);
  // Taps on the bare ground count too (the children see theirs first).
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptTouchEvents(true);
}

bool InkTapArea::childMouseEventFilter(QQuickItem* item, QEvent* event) {
  // A child's event is in the child's coordinates; the stored point and the signal use this
  // item's.
  const auto local = [&](QPointF point) { return mapFromItem(item, point); };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        press(local(static_cast<QMouseEvent*>(event)->position()));
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        release(local(static_cast<QMouseEvent*>(event)->position()));
      break;
    case QEvent::TouchBegin:
    case QEvent::TouchEnd: {
      auto* touch = static_cast<QTouchEvent*>(event);
      if (touch->pointCount() != 1) break;
      const auto point = local(touch->point(0).position());
      event->type() == QEvent::TouchBegin ? press(point) : release(point);
      break;
    }
    default: break;
  }
  return false;  // never taken away from the child
}

void InkTapArea::mousePressEvent(QMouseEvent* event) {
  press(event->position());
  // Without acceptance the release would not be delivered here.
  event->accept();
}

void InkTapArea::mouseReleaseEvent(QMouseEvent* event) {
  release(event->position());
  event->accept();
}

void InkTapArea::touchEvent(QTouchEvent* event) {
  if (event->pointCount() == 1) {
    if (event->type() == QEvent::TouchBegin) press(event->point(0).position());
    if (event->type() == QEvent::TouchEnd) release(event->point(0).position());
  }
  event->accept();
}

void InkTapArea::press(QPointF point) {
  pressed_ = point;
}

void InkTapArea::release(QPointF point) {
  if (!pressed_) return;
  const auto moved = point - *pressed_;
  // Cleared before the distance test, so a release seen by both the filter and a handler taps at
  // most once.
  pressed_.reset();
  const int threshold = QGuiApplication::styleHints()->startDragDistance();
  // With a threshold of 10, a move of (6, 3) is a tap and (6, 5) is not.
  if (moved.manhattanLength() <= threshold) Q_EMIT tapped(point);
}

}  // namespace brimlock::host
