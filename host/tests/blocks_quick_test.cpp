// The panel's building blocks and the devices tab under Qt Quick Test
// (host/views/tests/*.qml), on a model with three paired phones.
// Quick Test makes its own engine for each file; the setup attaches a view
// engine over a host on the virtual Mac to it, so the blocks' singletons
// find the model as they do in the application.

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

#include <memory>

#include "HostWorld.hpp"
#include "ViewEngine.hpp"
#include "platform/runtime/QtRuntime.hpp"

namespace brimlock::host {

class BlocksSetup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    world_ = std::make_unique<World>();
  }
  void qmlEngineAvailable(QQmlEngine* engine) { world_->views.attachTo(*engine); }
  void cleanupTestCase() { world_.reset(); }

 private:
  struct World {
    testing::HostWorld world;
    platform::QtRuntime runtime;
    HostPlatform platform = world.platformWith(runtime, world.bundle);
    sim::SimNeighbours neighbours{world.keychain, world.defaults};
    std::unique_ptr<HostModel> model;
    ViewEngine views{[this]() -> HostModel& {
                       if (!model) {
                         model = std::make_unique<HostModel>(platform, neighbours.neighbours());
                         model->trusted = std::map<std::string, std::string>{
                             {"k1", "Anna 的 iPhone"}, {"k2", "Bob"}, {"k3", "Carl"}};
                       }
                       return *model;
                     },
                     [] {}};
  };
  std::unique_ptr<World> world_;
};

}  // namespace brimlock::host

QUICK_TEST_MAIN_WITH_SETUP(host_blocks, brimlock::host::BlocksSetup)

#include "blocks_quick_test.moc"
