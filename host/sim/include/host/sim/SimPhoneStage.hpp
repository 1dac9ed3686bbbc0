#pragma once
// Stand-ins of the phone stage, its display records and the privacy cover:
// they record what the host asked of them and answer with values a test (or
// the running host) sets.

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/stage/PhoneStage.hpp"

namespace brimlock::host::sim {

class SimStageDisplays final : public StageDisplays {
 public:
  int disconnectedColorSyncDisplays() override {
    ++counts;
    return stale;
  }
  void releaseKeptScreen() override { ++releases; }
  int stale = 0;
  int counts = 0;
  int releases = 0;
};

class SimPhoneStage final : public PhoneStage {
 public:
  SimPhoneStage(double aspect, std::optional<protocol::PhoneViewport> viewport)
      : aspect(aspect), viewport(std::move(viewport)) {}

  bool isSettling() const override { return settling; }
  QCoro::Task<void> settled() override {
    if (settling) co_await Settled{this};
  }
  // The settling task ends: its windows are back. Whoever waits resumes.
  void finishSettling() {
    settling = false;
    for (auto waiter : std::exchange(waiters_, {})) waiter.resume();
  }
  QCoro::Task<bool> prepare() override {
    ++prepares;
    co_return prepared;
  }
  QCoro::Task<bool> resize(int width, int height) override {
    resizes.emplace_back(width, height);
    co_return resizeTaken;
  }
  bool isUsable() const override { return usable && closes.empty(); }
  int backingScale() const override { return scale; }
  void expectNewWindow() override { ++expects; }
  void stopFollowing() override { ++stops; }
  void close(bool keepingScreen) override {
    closes.push_back(keepingScreen);
    settling = settlesOnClose;
  }
  // Records the call and runs the front step (with `placeTarget`); answers
  // `placeAnswer` when the front step, if any, answered true.
  QCoro::Task<bool> place(platform::accessibility::Element element, MacWindow window, FrontStep front,
                          platform::CancelToken) override {
    placed.emplace_back(element, std::move(window));
    bool fronted = true;
    if (front) fronted = co_await front(placeTarget);
    co_return placeAnswer&& fronted;
  }
  std::optional<std::string> placementFailure() const override { return failure; }
  std::optional<platform::accessibility::Element> frontElement() override { return front; }
  void refreshTitleBarButtons() override { ++refreshes; }
  DisplayID screen() const override { return display; }
  bool growing() const override { return grows; }
  std::optional<protocol::Uuid> changing() const override { return changingID; }
  Rect sourceRect() const override { return source; }
  std::vector<Placement> stack() const override { return placements; }
  std::vector<Rect> titleBarButtons() const override { return buttons; }

  // What it was made with.
  double aspect;
  std::optional<protocol::PhoneViewport> viewport;
  // Answers.
  DisplayID display = 0;
  bool prepared = true;
  bool resizeTaken = true;  // what resize answers
  bool usable = true;
  bool grows = false;
  bool settling = false;
  bool settlesOnClose = false;  // close leaves a settling task
  int scale = 2;
  std::optional<protocol::Uuid> changingID;
  Rect source = Rect::make(0, 0, 390, 844);
  std::vector<Placement> placements;
  std::vector<Rect> buttons;
  bool placeAnswer = true;
  platform::displays::Rect placeTarget{0, 25, 390, 844};
  std::optional<std::string> failure;  // placementFailure()
  std::optional<platform::accessibility::Element> front;
  // What the host asked.
  int prepares = 0;
  std::vector<std::pair<int, int>> resizes;
  int expects = 0;
  int stops = 0;             // stopFollowing calls
  std::vector<bool> closes;  // keepingScreen of each close
  std::vector<std::pair<platform::accessibility::Element, MacWindow>> placed;
  int refreshes = 0;

 private:
  struct Settled {
    SimPhoneStage* stage;
    bool await_ready() const { return !stage->settling; }
    void await_suspend(std::coroutine_handle<> handle) { stage->waiters_.push_back(handle); }
    void await_resume() const {}
  };
  std::vector<std::coroutine_handle<>> waiters_;
};

class SimPrivacyScreen final : public PrivacyScreen {
 public:
  explicit SimPrivacyScreen(std::function<void()> endSession = {}) : endSession(std::move(endSession)) {}
  void show(std::set<DisplayID> keeping) override {
    shows.push_back(std::move(keeping));
    shown = true;
  }
  void hide() override {
    ++hides;
    shown = false;
  }
  std::set<std::uint32_t> windowNumbers() const override { return numbers; }
  int hides = 0;
  std::vector<std::set<DisplayID>> shows;  // the kept displays of each show
  bool shown = false;
  std::set<std::uint32_t> numbers;
  std::function<void()> endSession;  // what the cover's button runs
};

}  // namespace brimlock::host::sim
