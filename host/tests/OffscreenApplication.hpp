#pragma once
// A test's Qt application on the offscreen platform, drawn in software,
// whatever display the test machine has. One a test: everything Qt made goes
// with it. Declare it before anything else that uses Qt.

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace brimlock::host::testing {

class OffscreenApplication {
  struct Offscreen {
    Offscreen() {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
  };
  Offscreen offscreen_;
  int argc_ = 1;
  char name_[15] = "brimlock-tests";
  char* argv_[2] = {name_, nullptr};

 public:
  QApplication app{argc_, argv_};
};

}  // namespace brimlock::host::testing
