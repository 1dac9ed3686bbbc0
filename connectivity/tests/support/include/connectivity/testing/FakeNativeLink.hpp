#pragma once
// An overlay link for tests: it hands out the envelopes the test queued (or
// a failure), records what was sent on it, and counts its closes.

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/links/NativeLink.hpp"

namespace brimlock::connectivity::testing {

class FakeNativeLink final : public NativeLink {
 public:
  // The next receive takes the first queued envelope, or fails with
  // `receiveFailure` (closed by default) when none is queued.
  void receive(Received done) override {
    if (incoming.empty()) return done(std::unexpected(receiveFailure));
    auto next = std::move(incoming.front());
    incoming.pop_front();
    done(std::move(next));
  }
  std::expected<void, LinkError> send(const session::Envelope& envelope) override {
    if (sendFailure) return std::unexpected(*sendFailure);
    sent.push_back(envelope);
    return {};
  }
  std::string pin() const override { return peerPin; }
  void close() override { ++closes; }

  std::deque<session::Envelope> incoming;
  LinkError receiveFailure = LinkError::closed;
  std::optional<LinkError> sendFailure;
  std::vector<session::Envelope> sent;
  std::string peerPin = std::string(64, 'a');
  int closes = 0;
};

}  // namespace brimlock::connectivity::testing
