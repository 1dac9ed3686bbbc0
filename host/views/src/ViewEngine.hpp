#pragma once
// The QML engine of the host's views. Each view singleton (Panel, Language,
// Updates, Links, Privacy) is made by the engine on first use and reaches the
// model and the application's commands through it.

#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <utility>

namespace brimlock::connectivity {
class EmbeddedNetwork;
}

namespace brimlock::host {

class HostModel;

class ViewEngine final : public QQmlEngine {
  Q_OBJECT

 public:
  // `model` creates the model on first use; `applicationMenu` pops up the application menu.
  ViewEngine(std::function<HostModel&()> model, std::function<void()> applicationMenu, QObject* parent = nullptr);
  ~ViewEngine() override;

  HostModel& model() const { return model_(); }
  void showApplicationMenu() const {
    if (applicationMenu_) applicationMenu_();
  }
  // Shows the main window "host" and brings the application forward.
  void setMainWindowOpener(std::function<void()> open) { openMainWindow_ = std::move(open); }
  void openMainWindow() const {
    if (openMainWindow_) openMainWindow_();
  }

  // The model's overlay node, for the panel's overlay row; none until the
  // model has made it (or where nobody told the engine where it lives).
  void setMesh(std::function<connectivity::EmbeddedNetwork*()> mesh) { mesh_ = std::move(mesh); }
  connectivity::EmbeddedNetwork* mesh() const { return mesh_ ? mesh_() : nullptr; }

  // Lets the views of another engine (one a test harness makes) reach this
  // engine's model and commands; it must outlive `other`'s singletons.
  void attachTo(QQmlEngine& other);

  // The view engine behind a singleton's engine: the engine itself, or the
  // one attached to it; none for any other engine.
  static ViewEngine* of(QQmlEngine* engine);

 private:
  std::function<HostModel&()> model_;
  std::function<void()> applicationMenu_;
  std::function<void()> openMainWindow_;
  std::function<connectivity::EmbeddedNetwork*()> mesh_;
};

// Makes a singleton of type T for `engine` (T's QML create function); none,
// and a QML error, on an engine that is neither a ViewEngine nor attached to one.
template <class T>
T* makeSingleton(QQmlEngine* engine) {
  auto* views = ViewEngine::of(engine);
  return views ? new T(*views) : nullptr;
}

// Runs `refresh` once, on the object's thread, after any number of calls to
// schedule() made before it runs. The model tells before it writes, so
// reading has to wait until after the write.
class Coalesced {
 public:
  Coalesced(QObject& context, std::function<void()> refresh) : context_(context), refresh_(std::move(refresh)) {}
  void schedule();

 private:
  QObject& context_;
  std::function<void()> refresh_;
  bool scheduled_ = false;
};

// Stores `value` and emits `signal` of `owner` when it differs from the stored one.
template <class T, class Owner>
void assign(T& field, T value, Owner* owner, void (Owner::*signal)()) {
  if (field == value) return;
  field = std::move(value);
  (owner->*signal)();
}

}  // namespace brimlock::host
