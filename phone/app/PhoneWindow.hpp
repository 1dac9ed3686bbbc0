#pragma once
// The command's small window (--window): the session's latest picture,
// scaled to the window, and the pointer and keys forwarded to the Mac. A
// click is sent when the button is let go, a move without a button as a
// hover, the wheel as a scroll, a key with a macOS code as that key, other
// typed text as text.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "phone/PhoneClient.hpp"

namespace brimlock::phone {

class PhoneWindow final : public QWidget {
 public:
  explicit PhoneWindow(PhoneClient& client);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  std::optional<protocol::DesktopPoint> pointAt(QPointF position) const;
  void send(protocol::DesktopAction action);
  void refresh();

  PhoneClient& client_;
  QTimer timer_;
  QImage image_;
  const platform::capture::PixelBuffer* shown_ = nullptr;
};

}  // namespace brimlock::phone
