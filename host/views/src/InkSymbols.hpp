#pragma once
// The symbols the views name by the system's symbol names ("wifi", "bell",
// "checkmark.circle.fill", ...), drawn as icons of our own from one table,
// and the item that shows one ("InkSymbol"): a 16 x 16 drawing scaled to
// the item, in one colour. A name the table lacks draws nothing.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <string_view>
#include <vector>

class QPainter;

namespace brimlock::host {

namespace inksymbols {
// The names the table draws, in its order.
std::vector<std::string_view> names();
bool has(std::string_view name);
// Draws `name` into the 16 x 16 box at the painter's origin; false when unknown.
bool draw(std::string_view name, QPainter& painter, const QColor& color);
}  // namespace inksymbols

class InkSymbol : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
  Q_PROPERTY(bool known READ known NOTIFY knownChanged FINAL)

 public:
  explicit InkSymbol(QQuickItem* parent = nullptr);
  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool known() const { return known_; }
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void nameChanged();
  void colorChanged();
  void knownChanged();

 private:
  QString name_;
  QColor color_;
  bool known_ = false;
};

}  // namespace brimlock::host
