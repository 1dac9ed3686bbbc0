/*
 * Steps a damped spring towards a target from a timer that runs only while the value is moving.
 * setTarget() starts the timer, frame() measures the real time passed and hands it to advance(),
 * and jump() ends the motion by putting the value on the target, clearing the velocity and
 * stopping the timer.
 */
#include "InkSpring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brimlock::host {

InkSpring::InkSpring(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(8);
  connect(&timer_, &QTimer::timeout, this, &InkSpring::frame);
}

double InkSpring::stiffnessOf(double response) {
  // The floor keeps a zero response from dividing by zero; 0.3 s gives 20.9 rad/s and a stiffness
  // of about 439.
  const double angular = 2 * std::numbers::pi / std::max(response, 1e-3);
  return angular * angular;
}

double InkSpring::dampingOf(double response, double fraction) {
  return 2 * fraction * std::sqrt(stiffnessOf(response));
}

void InkSpring::setTarget(double target) {
  if (target == target_) return;
  target_ = target;
  Q_EMIT targetChanged();
  if (!complete_ || !animated_) {
    jump();
    return;
  }
  // A spring already moving keeps its velocity and clock, so a new target bends the motion instead
  // of restarting it.
  if (!timer_.isActive()) {
    clock_.start();
    timer_.start();
    Q_EMIT runningChanged();
  }
}

void InkSpring::setResponse(double response) {
  if (response == response_) return;
  response_ = response;
  Q_EMIT responseChanged();
  Q_EMIT stiffnessChanged();
  Q_EMIT dampingChanged();
}

void InkSpring::setDampingFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  Q_EMIT dampingFractionChanged();
  Q_EMIT dampingChanged();
}

void InkSpring::setAnimated(bool animated) {
  if (animated == animated_) return;
  animated_ = animated;
  Q_EMIT animatedChanged();
  if (!animated_) jump();
}

void InkSpring::componentComplete() {
  complete_ = true;
  jump();
}

void InkSpring::jump() {
  velocity_ = 0;
  setValue(target_);
  if (timer_.isActive()) {
    timer_.stop();
    Q_EMIT runningChanged();
  }
}

void InkSpring::frame() {
  const double elapsed = static_cast<double>(clock_.restart()) / 1000;
  advance(std::min(elapsed, 0.1));  // a stalled loop does not fling the value
}

void InkSpring::advance(double seconds) {
  const double k = stiffness(), c = damping();
  double x = value_, v = velocity_;
  // Semi-implicit Euler in steps of at most a millisecond stays stable for these springs.
  const int steps = std::max(1, static_cast<int>(std::ceil(seconds / 0.001)));
  // 0.0165 s makes 17 steps of about 0.97 ms.
  const double dt = seconds / steps;
  for (int i = 0; i < steps; ++i) {
    v += (-k * (x - target_) - c * v) * dt;
    x += v * dt;
  }
  velocity_ = v;
  // Both must be small: a spring swinging past its target is close to it but still fast.
  if (std::abs(x - target_) < 1e-3 && std::abs(v) < 1e-2) {
    jump();
    return;
  }
  setValue(x);
}

void InkSpring::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  Q_EMIT valueChanged();
}

}  // namespace brimlock::host
