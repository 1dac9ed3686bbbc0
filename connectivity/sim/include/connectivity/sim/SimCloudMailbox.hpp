#pragma once
// The iCloud mailbox's double for the host's tests: it opens no database, keeps the key it was
// made for, records every call and answers each as the test scripted it.
//
// Each operation takes the next scripted answer of its kind (success when
// none is left; the offers then answer `waiting`). While `holding` is set,
// calls wait until release() answers them, in the order made.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/cloud/CloudMailbox.hpp"

namespace brimlock::connectivity::sim {

class SimCloudMailbox final : public CloudMailbox {
 public:
  explicit SimCloudMailbox(std::vector<std::uint8_t> key) : hostKey(key) {}
  void respond(const std::string& requestID, std::optional<session::Envelope> answer, Responded done) override {
    if (respondIssue) return done(std::unexpected(*respondIssue));
    responses.push_back({requestID, std::move(answer)});
    done({});
  }
  void subscribe(Done done) override {
    calls.push_back({.what = "subscribe"});
    answer([this, done = std::move(done)] { done(next(subscribeAnswers)); });
  }
  void announce(std::string name, std::optional<std::string> tail, Done done) override {
    calls.push_back({.what = "announce", .name = std::move(name), .tail = std::move(tail)});
    answer([this, done = std::move(done)] { done(next(announceAnswers)); });
  }
  void offers(std::vector<std::vector<std::uint8_t>> keys, bool newcomers, Offers done) override {
    calls.push_back({.what = "offers", .keys = std::move(keys), .newcomers = newcomers});
    answer([this, done = std::move(done)] {
      if (offerAnswers.empty()) return done(waiting);
      auto answer = std::move(offerAnswers.front());
      offerAnswers.pop_front();
      done(std::move(answer));
    });
  }
  // Answers the calls held so far.
  void release() {
    auto answering = std::exchange(held, {});
    for (auto& call : answering) call();
  }

  std::vector<std::uint8_t> hostKey;
  // Every answer written (none: declined), by request record.
  struct Response {
    std::string requestID;
    std::optional<session::Envelope> answer;
  };
  std::vector<Response> responses;
  std::optional<CloudFailure> respondIssue;  // set: responding fails with it

  struct Call {
    std::string what;  // "subscribe", "announce" or "offers"
    std::string name{};
    std::optional<std::string> tail{};
    std::vector<std::vector<std::uint8_t>> keys{};
    bool newcomers = false;
  };
  std::vector<Call> calls;
  std::deque<std::optional<CloudFailure>> subscribeAnswers;  // none: success
  std::deque<std::optional<CloudFailure>> announceAnswers;
  std::deque<std::expected<std::vector<CloudOffer>, CloudFailure>> offerAnswers;
  std::vector<CloudOffer> waiting;  // what the offers answer when nothing is scripted
  bool holding = false;
  std::vector<std::function<void()>> held;

 private:
  void answer(std::function<void()> call) {
    if (holding)
      held.push_back(std::move(call));
    else
      call();
  }
  static std::expected<void, CloudFailure> next(std::deque<std::optional<CloudFailure>>& answers) {
    if (answers.empty()) return {};
    auto issue = std::move(answers.front());
    answers.pop_front();
    if (issue) return std::unexpected(std::move(*issue));
    return {};
  }
};

class SimCloudMailboxFactory final : public CloudMailboxFactory {
 public:
  std::expected<std::shared_ptr<CloudMailbox>, CloudIssue> make(const std::vector<std::uint8_t>& hostKey) override {
    if (issue) return std::unexpected(*issue);
    auto mailbox = std::make_shared<SimCloudMailbox>(hostKey);
    if (script) script(*mailbox);
    made.push_back(mailbox);
    return mailbox;
  }
  std::optional<CloudIssue> issue;
  std::function<void(SimCloudMailbox&)> script;  // runs on every new mailbox
  std::vector<std::shared_ptr<SimCloudMailbox>> made;
};

}  // namespace brimlock::connectivity::sim
