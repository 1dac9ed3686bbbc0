#include "ViewEngine.hpp"

#include <QTimer>

namespace brimlock::host {

ViewEngine::ViewEngine(std::function<HostModel&()> model, std::function<void()> applicationMenu, QObject* parent)
    : QQmlEngine(parent), model_(std::move(model)), applicationMenu_(std::move(applicationMenu)) {}

ViewEngine::~ViewEngine() = default;

void Coalesced::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, &context_, [this] {
    scheduled_ = false;
    refresh_();
  });
}

}  // namespace brimlock::host
