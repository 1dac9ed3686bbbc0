/*
 * Starts a platform drag carrying fileUrl_ when the mouse moves after a press, with an icon made
 * for the window's pixel ratio. dragging_ links the three mouse handlers: press and release clear
 * it and the move sets it, so further moves start no second drag.
 */
#include "HostAppDrag.hpp"

#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>

namespace brimlock::host {

namespace {
constexpr int iconSize = 42;

// The application's icon, else a plain tile, at 42 x 42.
QPixmap dragIcon(qreal ratio) {
  const QSize size(iconSize, iconSize);
  QPixmap pixmap = QGuiApplication::windowIcon().pixmap(size, ratio);
  if (!pixmap.isNull()) return pixmap;
  // At ratio 2 this is 84 x 84 pixels; with the ratio set before painting, the coordinates below
  // stay in units of 42.
  pixmap = QPixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x18, 0x18, 0x16));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, iconSize - 2, iconSize - 2), 10, 10);
  return pixmap;
}
}  // namespace

HostAppDrag::HostAppDrag(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setCursor(QCursor(Qt::OpenHandCursor));
}

void HostAppDrag::setFileUrl(const QUrl& url) {
  if (url == fileUrl_) return;
  fileUrl_ = url;
  Q_EMIT fileUrlChanged();
}

void HostAppDrag::mousePressEvent(QMouseEvent* event) {
  // Taken here, so that the window's background move never sees it.
  event->accept();
  // Cleared here as well as on release, since the release that ends a drag may not reach this
  // item.
  dragging_ = false;
}

void HostAppDrag::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (dragging_ || !fileUrl_.isValid()) return;
  dragging_ = true;
  auto* data = new QMimeData;
  data->setUrls({fileUrl_});
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const qreal ratio = window() ? window()->devicePixelRatio() : 1;
  drag->setPixmap(dragIcon(ratio));
  drag->setHotSpot(QPoint(iconSize / 2, iconSize / 2));
  Q_EMIT dragStarted();
  drag->exec(Qt::CopyAction | Qt::LinkAction | Qt::MoveAction, Qt::CopyAction);
}

void HostAppDrag::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  dragging_ = false;
}

}  // namespace brimlock::host
