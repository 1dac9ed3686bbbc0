/*
 * Polls the client's session on a timer and keeps its latest picture as an image that painting
 * stretches over the whole window. Qt input events go the other way: pointer positions become
 * fractions of the window size, keys become codes or text, and both leave through one send method.
 * Everything hangs on the client's current session; without one, input is dropped and the last
 * image stays.
 */
#include "PhoneWindow.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "phone/Steps.hpp"
#include "protocol/KeyCodes.hpp"

namespace brimlock::phone {

namespace {

// USB HID usages of the keys that type no character.
std::optional<std::int64_t> hidUsage(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x28;
    case Qt::Key_Escape: return 0x29;
    case Qt::Key_Backspace: return 0x2A;
    case Qt::Key_Tab: return 0x2B;
    case Qt::Key_Space: return 0x2C;
    case Qt::Key_Delete: return 0x4C;
    case Qt::Key_Right: return 0x4F;
    case Qt::Key_Left: return 0x50;
    case Qt::Key_Down: return 0x51;
    case Qt::Key_Up: return 0x52;
    default: return std::nullopt;
  }
}

// The key is looked up before the text because keys such as Return and Escape can carry control
// characters as their text.
std::optional<std::uint16_t> macCode(const QKeyEvent& event) {
  if (auto usage = hidUsage(event.key())) return protocol::KeyCodes::code(protocol::KeyCodes::HidUsage{*usage});
  const auto text = event.text().toStdString();
  if (text.empty()) return std::nullopt;
  return protocol::KeyCodes::code(text);
}

}  // namespace

PhoneWindow::PhoneWindow(PhoneClient& client) : client_(client) {
  setWindowTitle(QStringLiteral("brimlock-phone"));
  resize(480, 300);
  // Without tracking, Qt reports moves only while a button is held, and those are the ones
  // mouseMoveEvent ignores.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start(16);
}

void PhoneWindow::refresh() {
  const auto& session = client_.session();
  const auto* picture = session ? session->picture().get() : nullptr;
  if (!picture || picture == shown_) return;
  shown_ = picture;
  const auto rgb = rgbOf(*picture);
  // The row length is explicit because rows are packed: 5 pixels take 15 bytes, not a
  // 4-byte-aligned 16. The copy is needed since QImage only borrows the buffer, which dies with
  // this call.
  image_ = QImage(rgb.data(), picture->width, picture->height, picture->width * 3, QImage::Format_RGB888).copy();
  update();
}

void PhoneWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("no picture yet"));
    return;
  }
  painter.drawImage(rect(), image_);
}

// In a 480 by 300 window, (120, 75) gives (0.25, 0.25), whatever the picture's own size.
std::optional<protocol::DesktopPoint> PhoneWindow::pointAt(QPointF position) const {
  if (width() <= 0 || height() <= 0) return std::nullopt;
  protocol::DesktopPoint point{position.x() / width(), position.y() / height()};
  if (!point.valid()) return std::nullopt;
  return point;
}

void PhoneWindow::send(protocol::DesktopAction action) {
  if (const auto& session = client_.session()) session->send(std::move(action));
}

void PhoneWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() != Qt::NoButton) return;
  if (auto point = pointAt(event->position())) send(protocol::DesktopAction::Hover{*point});
}

void PhoneWindow::mouseReleaseEvent(QMouseEvent* event) {
  auto point = pointAt(event->position());
  if (!point) return;
  // Any button other than the right one counts as left.
  const auto button = event->button() == Qt::RightButton ? protocol::MouseButton::right : protocol::MouseButton::left;
  send(protocol::DesktopAction::Click{*point, button, 1});
}

void PhoneWindow::wheelEvent(QWheelEvent* event) {
  auto point = pointAt(event->position());
  if (!point) return;
  const auto delta = event->angleDelta();
  // Qt reports 120 for a usual wheel notch, so a delta of 60 scrolls 0.5.
  send(protocol::DesktopAction::Scroll{*point, delta.x() / 120.0, delta.y() / 120.0});
}

void PhoneWindow::keyPressEvent(QKeyEvent* event) {
  if (auto code = macCode(*event)) {
    send(protocol::DesktopAction::Key{*code, true});
    return;
  }
  if (!event->text().isEmpty()) send(protocol::DesktopAction::Text{event->text().toStdString()});
}

// Auto-repeat releases are skipped while repeated presses still go out, so a held key sends
// several downs and one up.
void PhoneWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  if (auto code = macCode(*event)) send(protocol::DesktopAction::Key{*code, false});
}

}  // namespace brimlock::phone
