/*
 * Finds the ViewEngine behind a QML engine, through a dynamic property that attachTo() leaves on a
 * foreign one, and folds bursts of change notices into one refresh at the next turn of the event
 * loop.
 */
#include "ViewEngine.hpp"

#include <QTimer>
#include <QVariant>

namespace brimlock::host {

ViewEngine::ViewEngine(std::function<HostModel&()> model, std::function<void()> applicationMenu, QObject* parent)
    : QQmlEngine(parent), model_(std::move(model)), applicationMenu_(std::move(applicationMenu)) {}

ViewEngine::~ViewEngine() = default;

namespace {
constexpr const char* attachedViews = "brimlockViewEngine";
}

void ViewEngine::attachTo(QQmlEngine& other) {
  // Stored as a QObject pointer, the type that of() asks for.
  other.setProperty(attachedViews, QVariant::fromValue(static_cast<QObject*>(this)));
}

ViewEngine* ViewEngine::of(QQmlEngine* engine) {
  if (!engine) return nullptr;
  if (auto* views = qobject_cast<ViewEngine*>(engine)) return views;
  return qobject_cast<ViewEngine*>(engine->property(attachedViews).value<QObject*>());
}

void Coalesced::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // With context_ as the receiver, the timer does not fire once that object is destroyed. The flag
  // is cleared before the refresh, so a change made during it schedules another run.
  QTimer::singleShot(0, &context_, [this] {
    scheduled_ = false;
    refresh_();
  });
}

}  // namespace brimlock::host
