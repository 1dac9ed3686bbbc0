#pragma once
// The width of the panel that hosts a view, and whether it is the desktop
// window's (attached type "PanelScale"). The panel sets both on its content;
// every item below it reads them, as it would an inherited value:
//     PanelScale.width: width           (on the panel)
//     font.pixelSize: [14, 14, 15][PanelScale.tier]   (anywhere below it)
// Without a panel above it a view sees width 832 (the main window's) and
// not desktop. Views never scale with the width; they pick one of three
// values by tier: compact below 800, regular from 800, wide from 930.

#include <QtQml/qqmlregistration.h>
#include <QtQuickControls2/qquickattachedpropertypropagator.h>

namespace brimlock::host {

class PanelScale : public QQuickAttachedPropertyPropagator {
  Q_OBJECT
  QML_NAMED_ELEMENT(PanelScale)
  QML_UNCREATABLE("PanelScale is an attached property")
  QML_ATTACHED(PanelScale)
  Q_PROPERTY(double width READ width WRITE setWidth RESET resetWidth NOTIFY widthChanged FINAL)
  Q_PROPERTY(bool desktop READ desktop WRITE setDesktop RESET resetDesktop NOTIFY desktopChanged FINAL)
  Q_PROPERTY(Tier tier READ tier NOTIFY tierChanged FINAL)

 public:
  enum Tier { Compact, Regular, Wide };
  Q_ENUM(Tier)

  static constexpr double defaultWidth = 832;
  static Tier tierOf(double width) {
    if (width < 800) return Compact;
    if (width >= 930) return Wide;
    return Regular;
  }

  // The size of the width's tier among three: a below 800, b from 800, c from 930.
  static double stepOf(double width, double a, double b, double c) {
    const Tier t = tierOf(width);
    return t == Compact ? a : t == Regular ? b : c;
  }

  explicit PanelScale(QObject* parent = nullptr);
  static PanelScale* qmlAttachedProperties(QObject* object) { return new PanelScale(object); }

  double width() const { return width_; }
  void setWidth(double width);
  void resetWidth();
  bool desktop() const { return desktop_; }
  void setDesktop(bool desktop);
  void resetDesktop();
  Tier tier() const { return tierOf(width_); }
  Q_INVOKABLE double step(double a, double b, double c) const { return stepOf(width_, a, b, c); }

 Q_SIGNALS:
  void widthChanged();
  void desktopChanged();
  void tierChanged();

 protected:
  void attachedParentChange(QQuickAttachedPropertyPropagator* newParent,
                            QQuickAttachedPropertyPropagator* oldParent) override;

 private:
  void inheritWidth(double width);
  void inheritDesktop(bool desktop);
  void storeWidth(double width);
  void storeDesktop(bool desktop);

  double width_ = defaultWidth;
  bool desktop_ = false;
  bool ownWidth_ = false;
  bool ownDesktop_ = false;
};

}  // namespace brimlock::host
