#pragma once
// The ink kit's shared values (QML singleton "Ink"): the palette of six
// colours resolved for the appearance, the reduce-motion setting, and the
// kit's rules that every view applies the same way: the depth effect's lift
// and the 3-D tilt with perspective.
//
// The appearance follows the desktop's colour scheme (QStyleHints); an
// unknown scheme draws light. Setting `colorScheme` draws in that scheme
// instead (a preview, or a screenshot of both); resetting it follows the
// desktop again.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QMatrix4x4>
#include <QObject>

#include <cstdint>
#include <optional>

#include "ViewEngine.hpp"
#include "platform/system/Subscription.hpp"

class QJSEngine;

namespace brimlock::host {

class InkView final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Ink)
  QML_SINGLETON
  Q_PROPERTY(Qt::ColorScheme colorScheme READ colorScheme WRITE setColorScheme RESET followSystem NOTIFY
                 colorSchemeChanged FINAL)
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor ink READ ink NOTIFY inkChanged FINAL)
  Q_PROPERTY(QColor inkSoft READ inkSoft NOTIFY inkSoftChanged FINAL)
  Q_PROPERTY(QColor paper READ paper NOTIFY paperChanged FINAL)
  Q_PROPERTY(QColor canvas READ canvas NOTIFY canvasChanged FINAL)
  Q_PROPERTY(QColor card READ card NOTIFY cardChanged FINAL)
  Q_PROPERTY(QColor well READ well NOTIFY wellChanged FINAL)
  Q_PROPERTY(QColor orange READ orange NOTIFY orangeChanged FINAL)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged FINAL)

 public:
  explicit InkView(ViewEngine& engine);
  ~InkView() override;
  static InkView* create(QQmlEngine* engine, QJSEngine*) { return makeSingleton<InkView>(engine); }

  // The dark value only when the scheme is dark; light and unknown draw light.
  static QColor resolve(std::uint32_t light, std::uint32_t dark, Qt::ColorScheme scheme);
  // The depth effect's lift in points: sinks by 1.2 x depth while pressed,
  // rises by depth while hovered; none when disabled or with reduce motion.
  static double liftOf(bool pressed, bool hovered, double depth, bool enabled, bool reduced);
  // A rotation by `degrees` about (ax, ay, az) through the centre of a
  // width x height item, seen in perspective: `perspective` 1 puts the eye
  // at the item's larger side from it, larger values nearer.
  static QMatrix4x4 tiltOf(double width, double height, double degrees, double ax, double ay, double az,
                           double perspective);

  Qt::ColorScheme colorScheme() const { return scheme_; }
  void setColorScheme(Qt::ColorScheme scheme);
  void followSystem();
  bool dark() const { return scheme_ == Qt::ColorScheme::Dark; }
  QColor ink() const { return resolve(0x181816, 0xFAF9F5, scheme_); }
  QColor inkSoft() const { return resolve(0x625F59, 0xC0BCB2, scheme_); }
  QColor paper() const { return resolve(0xFAF9F5, 0x181816, scheme_); }
  QColor canvas() const { return resolve(0xF1EFE8, 0x211F1C, scheme_); }
  QColor card() const { return resolve(0xFFFEFB, 0x242320, scheme_); }
  QColor well() const { return resolve(0xEEEAE0, 0x2E2B26, scheme_); }
  // The system's orange, of warning tiles.
  QColor orange() const { return resolve(0xFF9500, 0xFF9F0A, scheme_); }
  bool reduceMotion() const { return reduceMotion_; }

  // A one-off colour by the palette's rule, for the scheme given (pass
  // Ink.colorScheme, so that a binding follows the appearance).
  Q_INVOKABLE QColor adaptive(quint32 light, quint32 dark, Qt::ColorScheme scheme) const {
    return resolve(light, dark, scheme);
  }
  Q_INVOKABLE double lift(bool pressed, bool hovered, double depth, bool enabled, bool reduced) const {
    return liftOf(pressed, hovered, depth, enabled, reduced);
  }
  Q_INVOKABLE QMatrix4x4 tilt(double width, double height, double degrees, double ax, double ay, double az,
                              double perspective) const {
    return tiltOf(width, height, degrees, ax, ay, az, perspective);
  }

 Q_SIGNALS:
  void colorSchemeChanged();
  void darkChanged();
  void inkChanged();
  void inkSoftChanged();
  void paperChanged();
  void canvasChanged();
  void cardChanged();
  void wellChanged();
  void orangeChanged();
  void reduceMotionChanged();

 private:
  void applyScheme(Qt::ColorScheme scheme);
  void refreshMotion();

  ViewEngine& engine_;
  Qt::ColorScheme scheme_ = Qt::ColorScheme::Unknown;
  bool chosen_ = false;  // a set scheme, not the desktop's
  bool reduceMotion_ = false;
  Coalesced motion_;
  platform::Subscription motionWatch_;
};

}  // namespace brimlock::host
