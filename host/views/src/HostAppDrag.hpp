#pragma once
// The guide's draggable application (QML type "HostAppDrag"): a drag that
// starts on it carries the file URL of our own executable, drawn as a
// 42 x 42 icon centred on the pointer, offered for copy, link and move; a
// press never moves the window beneath it, and the cursor over it is the
// open hand.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>
#include <QUrl>

namespace brimlock::host {

class HostAppDrag : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(HostAppDrag)
  // The file the drag carries: our executable (set by the view).
  Q_PROPERTY(QUrl fileUrl READ fileUrl WRITE setFileUrl NOTIFY fileUrlChanged FINAL)

 public:
  explicit HostAppDrag(QQuickItem* parent = nullptr);
  QUrl fileUrl() const { return fileUrl_; }
  void setFileUrl(const QUrl& url);

 Q_SIGNALS:
  void fileUrlChanged();
  // A drag began (before the platform's drag loop runs).
  void dragStarted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QUrl fileUrl_;
  bool dragging_ = false;
};

}  // namespace brimlock::host
