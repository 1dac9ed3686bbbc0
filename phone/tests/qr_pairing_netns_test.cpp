// Pairing by the invitation's QR code without a display (root): the whole
// host draws on Qt's VNC platform inside the first namespace, its port kept
// on loopback by tools/vnc-loopback as tools/dev run keeps it; brimlock-vnc
// clicks «添加手机配对» and saves the screen as PNG, and brimlock-phone in the
// second namespace scans that picture and sends the offer that proves the
// invitation. The invitation proves one offer only, and none once expired.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

#include "PhoneOnTheVeth.hpp"
#include "host/pairing/AdmissionRules.hpp"
#include "phone/InvitationScan.hpp"

namespace {

using namespace brimlock;
using phone::testing::keyTextOf;
using phone::testing::PhoneOnTheVeth;
using phone::testing::runUntil;

constexpr int vncPort = 5900;

class PhoneOnVnc : public PhoneOnTheVeth {
 protected:
  void SetUp() override {
    // The host's windows on a VNC screen of their own, as QT_QPA_PLATFORM=vnc tools/dev run serves them.
    qputenv("QT_QPA_PLATFORM", QByteArray("vnc:size=1280x800:port=") + QByteArray::number(vncPort));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    PhoneOnTheVeth::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    guard.start(VNC_LOOPBACK, {QString::number(vncPort), "bash", "-c", "echo kept; exec sleep 600"});
    ASSERT_TRUE(runUntil([&] { return guard.canReadLine() || guard.state() == QProcess::NotRunning; }))
        << "tools/vnc-loopback did not start";
    ASSERT_EQ(guard.readLine().trimmed(), "kept") << guard.readAllStandardError().toStdString();
  }
  void TearDown() override {
    guard.kill();
    guard.waitForFinished();
    PhoneOnTheVeth::TearDown();
  }

  struct Vnc {
    int status = -1;
    std::string errors;
  };
  // brimlock-vnc with these arguments (in the first namespace unless `inNamespace` names another),
  // while the host's event loop serves its VNC server.
  Vnc vnc(QStringList args, const std::string& inNamespace = {}) {
    QProcess process;
    if (inNamespace.empty()) {
      process.start(VNC_COMMAND, args);
    } else {
      args.prepend(VNC_COMMAND);
      args = QStringList{"netns", "exec", QString::fromStdString(inNamespace)} + args;
      process.start("ip", args);
    }
    Vnc run;
    if (!runUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = process.readAllStandardError().toStdString();
    return run;
  }
  std::string snapshot(const std::string& name) {
    const auto path = (place->directory / name).string();
    const auto run = vnc({"snapshot", QString::fromStdString(path)});
    EXPECT_EQ(run.status, 0) << run.errors;
    return path;
  }
  // A snapshot once the window shows the open invitation's QR code.
  std::string snapshotShowingTheInvitation(const std::string& name) {
    std::string path;
    for (int attempt = 0; attempt < 20; ++attempt) {
      path = snapshot(name);
      const auto read = phone::readInvitation(path);
      if (read && m().invitation.get() && *read == *m().invitation.get()) return path;
      runUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "no snapshot showed the invitation";
    return path;
  }

  static QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
      if (auto* found = itemNamed(child, name)) return found;
    return nullptr;
  }
  // «添加手机配对» of the main window.
  QQuickItem* pairingButton() {
    auto* main = host->shell->mainWindow();
    return main && main->isVisible() ? itemNamed(main->contentItem(), "pairing-button") : nullptr;
  }
  // The button's centre on the VNC screen.
  QPoint pairingButtonAt() {
    auto* button = pairingButton();
    if (!button) return {};
    return button->mapToGlobal(QPointF(button->width() / 2, button->height() / 2)).toPoint();
  }
  void clickPairingButton() {
    const auto at = pairingButtonAt();
    const auto run = vnc({"click", QString::number(at.x()), QString::number(at.y())});
    ASSERT_EQ(run.status, 0) << run.errors;
  }

  QProcess guard;
};

TEST_F(PhoneOnVnc, PairsByTheQrCodeOfASnapshotOnceAndNotWithAnExpiredInvitation) {
  ASSERT_TRUE(runUntil([&] { return pairingButton() && pairingButton()->isVisible(); }));
  // Let the window draw once before the first snapshot.
  runUntil([] { return false; }, std::chrono::milliseconds(500));

  // No invitation is open: the picture carries no code.
  EXPECT_EQ(host->phone("anna", {"scan " + snapshot("idle.png")}).lines,
            std::vector<std::string>{"scan: failed: no QR code in the picture"});

  // The port answers over loopback only: not from the phone's side of the veth.
  const auto fromPhone = vnc({"--host", QString::fromStdString(place->pair.local_a), "--timeout", "2", "snapshot", "-"},
                             place->pair.name_b());
  EXPECT_EQ(fromPhone.status, 1) << fromPhone.errors;

  clickPairingButton();
  ASSERT_TRUE(runUntil([&] { return m().invitation.get().has_value(); })) << "the click opened no invitation";
  const auto invitation = *m().invitation.get();
  const auto shown = snapshotShowingTheInvitation("invitation.png");
  // The snapshot has the window's own colours (the countdown's bar is
  // blue, not orange): the window's part of the screen matches what it renders.
  {
    const QImage seen(QString::fromStdString(shown));
    ASSERT_EQ(seen.size(), QSize(1280, 800));
    auto* window = host->shell->mainWindow();
    const QImage drawn = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = window->position();
    double difference = 0;
    int coloured = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor want = drawn.pixelColor(x, y), got = seen.pixelColor(origin + QPoint(x, y));
        difference += std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                      std::abs(want.blue() - got.blue());
        if (want.blue() - want.red() > 80) ++coloured;
      }
    EXPECT_GT(coloured, 2000) << "the window shows a colour that tells red from blue";
    EXPECT_LT(difference / (3.0 * drawn.width() * drawn.height()), 2.0);
  }

  // The first offer proves the invitation; the Mac asks its user, who allows.
  bool invitationOpenAtApproval = true;
  QTimer approve;
  QObject::connect(&approve, &QTimer::timeout, [&] {
    if (!m().pending) return;
    approve.stop();
    invitationOpenAtApproval = m().invitation.get().has_value();
    platform::Task::start([&](platform::CancelToken) -> QCoro::Task<void> { co_await m().startSharing(true); },
                          host->runtime);
  });
  approve.start(20);
  const auto anna = host->phone("anna", {"identity", "scan " + shown, "offer", "finish"});
  approve.stop();
  ASSERT_EQ(anna.lines.size(), 4u) << host->lastErrors;
  const auto service = session::DeviceIdentity::service(invitation.hostKey);
  EXPECT_TRUE(anna.lines[1].starts_with("scan: invitation from " + service + ", ")) << anna.lines[1];
  EXPECT_EQ(anna.lines[2], "offer: answer");
  EXPECT_EQ(anna.lines[3], "finish: finished");
  EXPECT_FALSE(invitationOpenAtApproval) << "the invitation proves one offer";
  EXPECT_TRUE(m().trusted->contains(keyTextOf(anna.lines[0]))) << "the phone is paired";
  for (const auto& line : anna.lines)
    EXPECT_EQ(line.find(protocol::base64::encode(invitation.secret)), std::string::npos) << "the secret is not shown";

  // The same picture again, on another phone: the invitation was used.
  const auto bert = host->phone("bert", {"identity", "scan " + shown, "offer"});
  ASSERT_EQ(bert.lines.size(), 3u) << host->lastErrors;
  EXPECT_EQ(bert.lines[2], "offer: refused: " + std::string(host::expiredPairingText));
  EXPECT_FALSE(m().trusted->contains(keyTextOf(bert.lines[0])));

  // A new invitation, scanned after its 120 s on the Mac's clock.
  ASSERT_TRUE(runUntil([&] { return !m().pending && !*m().sharing && !*m().preparing; }));
  ASSERT_TRUE(runUntil([&] { return pairingButton()->isEnabled(); }));
  clickPairingButton();
  ASSERT_TRUE(runUntil([&] { return m().invitation.get().has_value(); }));
  const auto later = snapshotShowingTheInvitation("later.png");
  host->roles.hostPlatform.wallClock = [] { return std::chrono::system_clock::now() + std::chrono::seconds(121); };
  const auto carl = host->phone("carl", {"identity", "scan " + later, "offer"});
  ASSERT_EQ(carl.lines.size(), 3u) << host->lastErrors;
  EXPECT_TRUE(carl.lines[1].starts_with("scan: invitation from ")) << carl.lines[1];
  EXPECT_EQ(carl.lines[2], "offer: refused: " + std::string(host::unverifiedText));
  EXPECT_FALSE(m().trusted->contains(keyTextOf(carl.lines[0])));
  EXPECT_FALSE(m().pending);
}

}  // namespace
