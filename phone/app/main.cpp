// brimlock-phone: a phone client of the host, for trying it by hand and for
// the end-to-end tests. It runs the steps of its arguments, then (for a step
// "-", or when none is given) those of standard input, one result line each
// (phone/Steps.hpp).
//
//   brimlock-phone --keychain DIR [--host ADDRESS[:PORT]] [--bonjour-socket PATH] [--cloudkit-socket PATH]
//                  [--stun URL]... [--name NAME] [--mac-key BASE64] [--password-file PATH] [--auth-key-file PATH]
//                  [--overlay-ca PEM] [--answer-within SECONDS] [--save DIR] [--stamps FILE] [--window] [STEP ...]
//
// --keychain    the phone's own keychain (its identity and the paired Mac)
// --host        the Mac's address, where no discovery daemon runs
// --bonjour-socket  Bonjour through the shared registry on that Unix socket
//               in place of Avahi
// --cloudkit-socket  the iCloud account's CloudKit, served by the virtual
//               Mac on that Unix socket (the iCloud mailbox's "macs" and
//               "offer direct mailbox")
// --stun        a STUN server (stun:HOST:PORT) the direct route gathers
//               against, in place of the public ones; may be repeated
// --mac-key     the key of a Mac this phone has not paired with
// --save        where the session's latest picture (picture.ppm) and its
//               sound (sound.wav) are saved
// --stamps      for each decoded picture that carries a frame stamp, a line
//               "<stamp> <sent> <received> <decoded>": the stamp, the Mac's
//               send time of its packet, when the packet reached the session
//               and when it was decoded, all in µs of the monotonic clock
//               (the glass-to-glass benchmark reads them)
// --help        prints the usage with every step, and exits
// --window      shows the session's picture in a small window that forwards
//               the pointer and keys; the command then runs until it is closed
// --password-file  the Mac's login password for "pair" (else the next line
//               of standard input); never taken from the command line, where
//               other users of the machine could read it
// --auth-key-file  the overlay auth key for "overlay-login", read the same way
// --overlay-ca  a CA (PEM) the overlay node also trusts for its coordination
//               server: a self-hosted or test server's own
//
// Exit status: 0 when every step got what it asked for, 1 when one did not
// (failed, refused, busy, no answer), 2 for a usage
// error.

#include <openssl/pem.h>
#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BrimlockEngine/Runtime.hpp"
#include "PhoneWindow.hpp"
#include "brimlock_net/tailnet/tls_http.hpp"
#include "frame_stamp.hpp"
#include "phone/PhoneClient.hpp"
#include "phone/Steps.hpp"
#include "platform/cloudkit/SimSharedCloudKit.hpp"
#include "platform/network/Network.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/sim/SimSharedBonjour.hpp"
#include "protocol/Base64.hpp"

namespace {

using namespace brimlock;

void printUsage(std::ostream& out) {
  out << "usage: brimlock-phone --keychain DIR [--host ADDRESS[:PORT]] [--bonjour-socket PATH] [--name NAME]\n"
      << "                      [--cloudkit-socket PATH] [--stun URL]...\n"
      << "                      [--mac-key BASE64] [--password-file PATH] [--auth-key-file PATH] [--overlay-ca PEM]\n"
      << "                      [--answer-within SECONDS] [--save DIR]\n"
      << "                      [--stamps FILE] [--window] [STEP ...]\n"
      << "steps (as arguments, or one a line from standard input with \"-\" or none):\n"
      << phone::stepsUsage << "--window shows the session's picture in a window that forwards the pointer and keys\n";
}

// Adds the CA in the PEM file to the roots the overlay node checks its
// coordination server against.
bool trustCertificate(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return false;
  X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
  if (!certificate) return false;
  const bool added = brimlock_net::tailnet::tls_http::add_test_root_before_first_use(certificate);
  X509_free(certificate);
  return added;
}

int usage(const std::string& problem) {
  std::cerr << "brimlock-phone: " << problem << "\n";
  printUsage(std::cerr);
  return 2;
}

std::optional<platform::network::HostPort> hostPort(const std::string& text) {
  platform::network::HostPort out{text, phone::PhoneClient::signalPort};
  if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    out.host = text.substr(0, colon);
    try {
      const auto port = std::stoul(text.substr(colon + 1));
      if (port == 0 || port > 65535) return std::nullopt;
      out.port = static_cast<std::uint16_t>(port);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Widgets only with --window; without it the command needs no display.
  const bool window = std::find(argv + 1, argv + argc, std::string_view("--window")) != argv + argc;
  std::unique_ptr<QCoreApplication> application =
      window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  std::optional<std::string> cloudKitSocket;
  std::vector<std::string> stunServers;
  std::optional<std::string> keychain, bonjour, passwordFile, macKey, saveDirectory, stampsFile, authKeyFile, overlayCA;
  std::string name = "Brimlock Phone";
  phone::PhoneClient::Target target;
  double answerWithin = 60;
  std::vector<std::string> steps;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--window") continue;
    if (arg == "--help" || arg == "-h") {
      printUsage(std::cout);
      return 0;
    }
    const bool option = arg.starts_with("--");
    if (option && i + 1 >= args.size()) return usage(arg + " needs a value");
    if (arg == "--keychain")
      keychain = args[++i];
    else if (arg == "--host") {
      target.address = hostPort(args[++i]);
      if (!target.address) return usage("--host takes ADDRESS or ADDRESS:PORT");
    } else if (arg == "--bonjour-socket")
      bonjour = args[++i];
    else if (arg == "--cloudkit-socket")
      cloudKitSocket = args[++i];
    else if (arg == "--stun") {
      stunServers.push_back(args[++i]);
      if (!stunServers.back().starts_with("stun:")) return usage("--stun takes stun:HOST:PORT");
    } else if (arg == "--name")
      name = args[++i];
    else if (arg == "--mac-key")
      macKey = args[++i];
    else if (arg == "--save")
      saveDirectory = args[++i];
    else if (arg == "--stamps")
      stampsFile = args[++i];
    else if (arg == "--password-file")
      passwordFile = args[++i];
    else if (arg == "--auth-key-file")
      authKeyFile = args[++i];
    else if (arg == "--overlay-ca")
      overlayCA = args[++i];
    else if (arg == "--answer-within") {
      try {
        answerWithin = std::stod(args[++i]);
      } catch (...) {
        return usage("--answer-within takes seconds");
      }
    } else if (option)
      return usage("unknown option " + arg);
    else
      steps.push_back(arg);
  }
  if (!keychain) return usage("--keychain is required");
  if (steps.empty()) steps.push_back("-");
  // Every step is checked before the first runs, so a mistyped one sends nothing.
  for (const auto& step : steps)
    if (auto problem = step == "-" ? std::nullopt : phone::checkStep(step)) {
      std::cout << *problem << std::endl;
      return 2;
    }

  // Before the engine's first checked connection, which fixes its roots.
  if (overlayCA && !trustCertificate(*overlayCA)) {
    std::cerr << "brimlock-phone: cannot read a PEM certificate from " << *overlayCA << "\n";
    return 1;
  }
  platform::QtRuntime runtime;
  // The engine's asynchronous calls are polled on a queue of their own and
  // resume on the main actor.
  platform::SerialQueue engineQueue("phone-engine");
  BrimlockEngine::installAsyncExecutor({[&](std::function<void()> work) { engineQueue.async(std::move(work)); },
                                        [&](std::function<void()> work) { runtime.main().post(std::move(work)); }});
  auto& system = platform::network::Network::current();
  std::optional<platform::sim::SimBonjourNetwork> shared;
  if (bonjour) shared.emplace(system, *bonjour);
  platform::network::Network& network = shared ? static_cast<platform::network::Network&>(*shared) : system;

  auto client = phone::PhoneClient::open(*keychain, name, target, network, runtime);
  if (!client) {
    std::cerr << "brimlock-phone: " << client.error() << "\n";
    return 1;
  }
  if (cloudKitSocket)
    (*client)->useMailbox(std::make_shared<platform::sim::SimRemoteCloudKit>(*cloudKitSocket, runtime));
  if (!stunServers.empty()) (*client)->useStunServers(stunServers);
  if (macKey) {
    auto key = protocol::base64::decode(*macKey);
    if (!key || key->size() != 32) return usage("--mac-key takes a 32-byte key in Base64");
    (*client)->useMacKey(*key);
  }

  const auto nextLine = []() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  };
  // A secret comes from its file, else the next line of standard input, never
  // from the command line.
  const auto secret = [&](const std::optional<std::string>& path, const std::string& what,
                          const std::string& spoken) -> std::expected<protocol::SecretString, std::string> {
    if (path) {
      std::ifstream file(*path);
      if (!file) return std::unexpected("cannot read the " + what + " file " + *path + ": " + std::strerror(errno));
      std::string line;
      if (!std::getline(file, line)) return std::unexpected("the " + what + " file " + *path + " is empty");
      return protocol::SecretString(std::move(line));
    }
    auto line = nextLine();
    if (!line) return std::unexpected("no " + spoken + " on standard input");
    return protocol::SecretString(std::move(*line));
  };
  phone::StepContext context{.client = **client,
                             .password = [&] { return secret(passwordFile, "password", "login password"); },
                             .answerWithin = platform::seconds(answerWithin),
                             // Read as the password is: from its file, else the next line of standard input.
                             .authKey = [&] { return secret(authKeyFile, "auth key", "auth key"); }};
  if (saveDirectory) context.saveDirectory = *saveDirectory;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stamps(nullptr, &std::fclose);
  if (stampsFile) {
    stamps.reset(std::fopen(stampsFile->c_str(), "w"));
    if (!stamps) {
      std::cerr << "brimlock-phone: cannot write " << *stampsFile << "\n";
      return 1;
    }
  }
  // Each new session's pictures are noted from the step that opened it on.
  const phone::PhoneSession* noted = nullptr;
  const auto noteStamps = [&] {
    const auto& session = (*client)->session();
    if (!stamps || !session || session.get() == noted) return;
    noted = session.get();
    session->onPicture = [&runtime, file = stamps.get(), session = session.get(),
                          previous = session->onPicture](const platform::capture::PixelBufferRef& picture) {
      const auto decoded = bench::FrameStamp::nowMicros();
      if (previous) previous(picture);
      const auto stamp = bench::FrameStamp::read(*picture);
      if (!stamp) return;
      // The arrival is on the runtime's clock (boot time, which also counts
      // time asleep); both clocks read now carry it over to the monotonic one.
      const double offset = static_cast<double>(decoded) - platform::toSeconds(runtime.now().sinceOrigin) * 1e6;
      const auto received = static_cast<long long>(session->pictureArrival() * 1e6 + offset);
      std::fprintf(file, "%llu %llu %lld %lld\n", static_cast<unsigned long long>(*stamp),
                   static_cast<unsigned long long>(session->pictureSendMicros()), received,
                   static_cast<long long>(decoded));
    };
  };

  int status = 0;
  platform::Task::start(
      [&](platform::CancelToken) -> QCoro::Task<void> {
        const auto run = [&](std::string line) -> QCoro::Task<void> {
          auto result = co_await phone::runStep(context, std::move(line));
          noteStamps();
          if (!result) co_return;
          std::cout << *result << std::endl;
          if (phone::failedResult(*result)) status = 1;
        };
        for (const auto& step : steps) {
          if (step != "-") {
            co_await run(step);
            continue;
          }
          while (auto line = nextLine()) {
            // An unknown step ends the run; it and what follows send nothing.
            if (!phone::knownStep(*line)) {
              const auto problem = phone::checkStep(*line);
              std::cout << *problem << std::endl;
              status = 1;
              break;
            }
            co_await run(std::move(*line));
          }
        }
        // With the window the command runs until the window is closed.
        if (window) co_return;
        // A session still running ends with the command, once its finish left.
        if (auto session = (*client)->session(); session && !session->ended()) {
          session->finish();
          co_await runtime.sleep(phone::PhoneSession::drain * 2);
        }
        QCoreApplication::exit(0);
      },
      runtime);
  std::unique_ptr<phone::PhoneWindow> shown;
  if (window) {
    shown = std::make_unique<phone::PhoneWindow>(**client);
    shown->show();
  }
  application->exec();
  if (auto session = (*client)->session()) session->finish();
  return status;
}
