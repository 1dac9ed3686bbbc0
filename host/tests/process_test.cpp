// The host as a process: a real SIGTERM or SIGHUP ends it in order, through
// the application's will-terminate notice and HostModel's quit, with status 0;
// so does Ctrl-C on "tools/dev run" (tools/run-host), which also ends the
// private D-Bus and avahi-daemon it started; the Touch Bar index mode writes
// only its JSON and exits at once.
//
// The host runs under the test environment key, so its single-instance guard
// leaves other copies (parallel tests, a developer's running host) alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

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

// Gone, or a zombie its new parent has yet to reap.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

TEST(HostProcess, CtrlCOnTheRunQuitsTheHostInOrderAndEndsTheDaemonsTheRunStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a /run of its own";
  QTemporaryDir config;
  QProcess run;
  run.setProcessEnvironment(hostEnvironment(config));
  // Ctrl-C signals the terminal's whole process group: the run gets a group
  // of its own here, and a /run of its own, where no system bus listens.
  run.setChildProcessModifier([] { ::setsid(); });
  run.start("unshare", {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                        "mount -t tmpfs tmpfs /run && exec \"$0\" \"$1\"", RUN_HOST, TOVIK_HOST_EXE});
  ASSERT_TRUE(run.waitForStarted(30000));
  QByteArray err;
  ASSERT_TRUE(waitForLine(run, err, "Brimlock: running on the virtual Mac", std::chrono::seconds(90)))
      << err.toStdString();
  // "... a private D-Bus (pid N) and avahi-daemon (pid M) for this run"
  std::vector<int> daemons;
  const std::string said = err.toStdString();
  for (const std::string mark : {"D-Bus (pid ", "avahi-daemon (pid "})
    if (const auto at = said.find(mark); at != std::string::npos)
      if (const int pid = std::atoi(said.c_str() + at + mark.size()); pid > 0) daemons.push_back(pid);
  for (int pid : daemons) EXPECT_FALSE(ended(pid)) << pid;

  ASSERT_EQ(::kill(-static_cast<pid_t>(run.processId()), SIGINT), 0);
  ASSERT_TRUE(run.waitForFinished(60000));
  err += run.readAllStandardError();
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 0) << err.toStdString();
  const auto quitting = err.indexOf("Brimlock: quitting");
  EXPECT_GE(quitting, 0) << "the host quit in order: " << err.toStdString();
  EXPECT_GT(err.indexOf("Brimlock: ended"), quitting);
  for (int pid : daemons) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended(pid) && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
    EXPECT_TRUE(ended(pid)) << "the run's daemon " << pid << " is left running";
  }
  if (daemons.empty()) std::cerr << "no private daemons started here: " << err.toStdString() << "\n";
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
