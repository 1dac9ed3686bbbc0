// The host as a process: a real SIGTERM or SIGHUP ends it in order, through
// the application's will-terminate notice and HostModel's quit, with status 0;
// the Touch Bar index mode writes only its JSON and exits at once.
//
// The host runs under the test environment key, so its single-instance guard
// leaves other copies (parallel tests, a developer's running host) alone.

#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>

namespace {

QProcessEnvironment hostEnvironment(const QTemporaryDir& config) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", config.path() + "/config");
  env.insert("XDG_DATA_HOME", config.path() + "/data");  // the keychain files
  env.insert("XCTestConfigurationFilePath", "");
  return env;
}

// Reads standard error until `text` appears or `limit` passes.
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& text, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!seen.contains(text)) {
    if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning) return false;
    process.waitForReadyRead(200);
    seen += process.readAllStandardError();
  }
  return true;
}

TEST(HostProcess, SigtermAndSighupEndTheHostThroughQuit) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    QTemporaryDir config;
    QProcess host;
    host.setProcessEnvironment(hostEnvironment(config));
    host.start(TOVIK_HOST_EXE, {});
    ASSERT_TRUE(host.waitForStarted(30000));
    QByteArray err;
    ASSERT_TRUE(waitForLine(host, err, "Brimlock: running on the virtual Mac", std::chrono::seconds(90)))
        << err.toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(host.processId()), signal), 0);
    ASSERT_TRUE(host.waitForFinished(60000));
    err += host.readAllStandardError();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << "the signal did not kill the process";
    EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
    const auto quitting = err.indexOf("Brimlock: quitting");
    EXPECT_GE(quitting, 0) << err.toStdString();
    EXPECT_GT(err.indexOf("Brimlock: ended"), quitting);
  }
}

TEST(HostProcess, TheTouchBarIndexModeWritesOnlyItsJson) {
  QTemporaryDir config;
  QProcess host;
  host.setProcessEnvironment(hostEnvironment(config));
  host.start(TOVIK_HOST_EXE, {"--verbose", "--touch-bar-symbol-index"});
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0);
  const auto index = QJsonDocument::fromJson(host.readAllStandardOutput()).object();
  EXPECT_EQ(index.value("Volume").toString(), "speaker.wave.3.fill");
  EXPECT_EQ(index.value("Share").toString(), "square.and.arrow.up");
  EXPECT_EQ(index.size(), 9);
  EXPECT_FALSE(host.readAllStandardError().contains("Brimlock:")) << "no model, no window";
  EXPECT_TRUE(QDir(config.path()).isEmpty()) << "no settings or keychain were touched";
}

}  // namespace
