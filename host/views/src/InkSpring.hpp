#pragma once
// A value that follows its target as a damped spring of unit mass (QML type
// "InkSpring"). A spring is given as its response (the period of the
// undamped oscillation, in seconds) and its damping fraction (1: critically
// damped); they become stiffness (2 pi / response)^2 and damping
// 2 x fraction x sqrt(stiffness). When not animated (reduce motion), the
// value takes each target at once. The first target is taken at once too.

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>

namespace brimlock::host {

class InkSpring : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged FINAL)
  Q_PROPERTY(double response READ response WRITE setResponse NOTIFY responseChanged FINAL)
  Q_PROPERTY(double dampingFraction READ dampingFraction WRITE setDampingFraction NOTIFY dampingFractionChanged FINAL)
  Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY animatedChanged FINAL)
  Q_PROPERTY(double value READ value NOTIFY valueChanged FINAL)
  Q_PROPERTY(double stiffness READ stiffness NOTIFY stiffnessChanged FINAL)
  Q_PROPERTY(double damping READ damping NOTIFY dampingChanged FINAL)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged FINAL)

 public:
  explicit InkSpring(QObject* parent = nullptr);

  static double stiffnessOf(double response);
  static double dampingOf(double response, double fraction);

  double target() const { return target_; }
  void setTarget(double target);
  double response() const { return response_; }
  void setResponse(double response);
  double dampingFraction() const { return fraction_; }
  void setDampingFraction(double fraction);
  bool animated() const { return animated_; }
  void setAnimated(bool animated);
  double value() const { return value_; }
  double stiffness() const { return stiffnessOf(response_); }
  double damping() const { return dampingOf(response_, fraction_); }
  bool running() const { return timer_.isActive(); }

  // Moves the spring on by `seconds` (the frame timer does this as time passes).
  void advance(double seconds);

  void classBegin() override {}
  void componentComplete() override;

 Q_SIGNALS:
  void targetChanged();
  void responseChanged();
  void dampingFractionChanged();
  void animatedChanged();
  void valueChanged();
  void stiffnessChanged();
  void dampingChanged();
  void runningChanged();

 private:
  void jump();
  void frame();
  void setValue(double value);

  double target_ = 0;
  double response_ = 0.3;
  double fraction_ = 1;
  bool animated_ = true;
  bool complete_ = false;
  double value_ = 0;
  double velocity_ = 0;
  QTimer timer_;
  QElapsedTimer clock_;
};

}  // namespace brimlock::host
