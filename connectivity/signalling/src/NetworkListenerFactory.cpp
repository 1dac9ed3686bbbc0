/*
 * Opens the host's listening port, advertises it and turns accepted connections into signal
 * channels. A new connection first has to win a ticket from the admission budget; the ticket then
 * moves into the channel, which is handed to the connection callback. Listener states are
 * translated into the callbacks' own states and error text. The service and both handlers are set
 * before the listener starts, so nothing can arrive unhandled.
 */
#include "connectivity/signalling/NetworkListenerFactory.hpp"

#include "brimlock/systemlog.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::connectivity {

namespace network = platform::network;

namespace {

// Carries the runtime's time since its origin over to the budget's clock type, so that admission
// follows the runtime's clock. The cast drops any fraction the budget's unit cannot hold.
AdmissionBudget::Instant budgetTime(platform::Instant now) {
  return AdmissionBudget::Instant(std::chrono::duration_cast<AdmissionBudget::Instant::duration>(now.sinceOrigin));
}

class NetworkListener final : public LocalListener {
 public:
  NetworkListener(std::shared_ptr<network::Listener> listener, std::string serviceName)
      : listener_(std::move(listener)), serviceName_(std::move(serviceName)) {}

  void advertise(const HostAdvert& advert) override {
    listener_->setService({serviceName_, std::string(SignalChannel::type), std::string(SignalChannel::domain)},
                          advert.txt());
  }
  void stop() override { listener_->cancel(); }

 private:
  std::shared_ptr<network::Listener> listener_;
  std::string serviceName_;
};

// A listener that could not take its port: nothing to advertise or stop.
class FailedListener final : public LocalListener {
 public:
  void advertise(const HostAdvert&) override {}
  void stop() override {}
};

// The port is left out, so several connections from one host count as the same source. Connections
// whose endpoint is unknown or is not a host and port all share the empty source.
std::string sourceOf(const network::Connection& connection) {
  auto endpoint = connection.remoteEndpoint();
  if (!endpoint) return {};
  if (auto* hostPort = std::get_if<network::HostPort>(&*endpoint)) return hostPort->host;
  return {};
}

}  // namespace

NetworkListenerFactory::NetworkListenerFactory(network::Network& network, platform::Runtime& runtime,
                                               AdmissionBudget::Limits limits)
    : network_(network), runtime_(runtime), limits_(limits) {}

std::expected<std::shared_ptr<LocalListener>, std::string> NetworkListenerFactory::make(
    const PublicKey& key, const HostAdvert& advert, LocalListener::Callbacks callbacks) {
  auto made = network_.listen(port);
  if (!made) {
    // A port another program holds fails the listener as any later failure
    // would: the host shows it in its status line and runs on without it.
    log::error(log::signalling, "listener: port {} cannot be used: {}", port, made.error().text);
    // The failure is posted to the main actor, so the callbacks do not run from inside make(),
    // whose caller has not received its listener yet.
    runtime_.main().post([callbacks, text = made.error().text] {
      if (callbacks.onState) callbacks.onState(LocalListener::State::unavailable);
      if (callbacks.onError) callbacks.onError(text);
    });
    // The call still succeeds, which lets the caller advertise and stop without a special case.
    return std::make_shared<FailedListener>();
  }
  auto listener = *made;
  auto result = std::make_shared<NetworkListener>(listener, session::DeviceIdentity::service(key));
  result->advertise(advert);

  // One budget serves this listener alone, and the handler's copy of the pointer keeps it alive
  // after make() returns.
  auto budget = AdmissionBudget::make(limits_);
  listener->setNewConnectionHandler(
      [budget, &runtime = runtime_, onConnection = callbacks.onConnection](std::shared_ptr<network::Connection> c) {
        // A newer phone may take this one's place while it has not yet sent
        // a well-formed opening; it is closed then.
        auto ticket =
            budget->admit(sourceOf(*c), budgetTime(runtime.now()), [weak = std::weak_ptr<network::Connection>(c)] {
              if (auto taken = weak.lock()) taken->cancel();
            });
        if (!ticket) {
          log::info(log::signalling, "listener: too many connections not yet known, closing one");
          c->cancel();
          return;
        }
        auto channel = std::make_shared<SignalChannel>(std::move(c), runtime);
        // The ticket has to be in the channel before the callback sees it, since reading the
        // opening is what gives the place back.
        channel->hold(std::move(*ticket));
        if (onConnection) onConnection(std::move(channel));
      });
  listener->setStateHandler([onState = callbacks.onState, onError = callbacks.onError](
                                network::State state, std::optional<network::NetworkError> error) {
    switch (state) {
      case network::State::ready:
        if (onState) onState(LocalListener::State::ready);
        return;
      case network::State::waiting:
      case network::State::failed: {
        // A waiting or failed state without an error is not passed on at all.
        if (!error) return;
        if (onState)
          onState(error->isPolicyDenied() ? LocalListener::State::denied : LocalListener::State::unavailable);
        // Waiting changes the reported state only, as the listener may still recover; the error
        // text goes out on failure.
        if (state == network::State::failed && onError) onError(error->text);
        return;
      }
      default: return;
    }
  });
  listener->start();
  return result;
}

}  // namespace brimlock::connectivity
