// The catalog push: the context, the catalog's pages, the installed apps once
// their scan has finished, and the icons and thumbnails between and after
// them, paced so that the control link never fills up for long.

#include <algorithm>
#include <coroutine>
#include <utility>

#include "brimlock/systemlog.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "host/signals/WindowQueries.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/LauncherReply.hpp"

namespace brimlock::host {

void imageQueueSync();  // LauncherImages.cpp
void lockQueueSync();   // LockWatch.cpp

using protocol::LauncherReply;
using protocol::LaunchItem;

namespace {

constexpr int readyWaits = 30;
constexpr double readyPause = 0.1;
constexpr int pageRetries = 60;
constexpr int imageRetries = 24;
constexpr double retryPause = 0.05;

// The installed-app scan, off the main actor.
platform::SerialQueue& scanQueue() {
  static platform::SerialQueue queue("app.brimlock.launcher.scan");
  return queue;
}

struct Installed {
  std::string path;
  std::string name;
  std::string iconKey;
};

// One scan: run on its queue, its result handed back on the main actor,
// where it marks its ScanDone and wakes the push waiting for it.
struct ScanJob {
  bool finished = false;
  std::vector<Installed> result;
  std::coroutine_handle<> waiter;

  struct Awaiter {
    std::shared_ptr<ScanJob> job;
    bool await_ready() const { return job->finished; }
    void await_suspend(std::coroutine_handle<> handle) { job->waiter = handle; }
    std::vector<Installed> await_resume() { return std::move(job->result); }
  };
};

}  // namespace

void AppLauncher::drainQueues() {
  scanQueue().sync([] {});
  imageQueueSync();
  lockQueueSync();
}

QCoro::Task<bool> AppLauncher::waitUntilReady(Token token) {
  auto keep = shared_from_this();
  if (!isActive || token.isCancelled()) co_return false;
  if (usable()) co_return true;
  for (int i = 1; i <= readyWaits; ++i) {
    co_await runtime_.sleep(platform::seconds(readyPause), token);
    if (i == readyWaits) break;
    if (!isActive || token.isCancelled()) co_return false;
    if (usable()) co_return true;
  }
  co_return usable();
}

QCoro::Task<bool> AppLauncher::sendPages(std::vector<LaunchItem> entries, Uuid request, bool final, Token token) {
  auto keep = shared_from_this();
  const auto cutOff = [] { log::info(log::launcher, "catalog cut off, the session isn't usable"); };
  for (const auto& page : LauncherReply::pages(request, entries, final)) {
    int retries = 0;
    while (true) {
      if (token.isCancelled()) co_return false;
      if (!usable()) {
        bool ready = false;
        for (int i = 1; i <= readyWaits; ++i) {
          co_await runtime_.sleep(platform::seconds(readyPause), token);
          if (!isActive || token.isCancelled()) {
            cutOff();
            co_return false;
          }
          if (usable()) {
            ready = true;
            break;
          }
        }
        if (!ready) {
          cutOff();
          co_return false;
        }
      }
      if (send(page)) break;
      if (retries++ >= pageRetries) {
        log::info(log::launcher, "catalog cut off, the link is full");
        co_return false;
      }
      co_await runtime_.sleep(platform::seconds(retryPause), token);
      if (token.isCancelled()) co_return false;
    }
    if (token.isCancelled()) co_return false;
    co_await runtime_.resumeOnMain();  // let other work run between pages
  }
  co_return true;
}

QCoro::Task<std::size_t> AppLauncher::pushImages(std::vector<Push> pushes, std::function<bool()> stop, Token token) {
  auto keep = shared_from_this();
  const auto live = [&] { return usable() && !token.isCancelled(); };
  for (std::size_t index = 0; index < pushes.size(); ++index) {
    if (stop()) co_return index;
    if (!live()) co_return pushes.size();
    const auto& item = pushes[index].item;
    std::optional<LauncherReply> answer;
    if (pushes[index].kind == Push::Kind::thumbnail) {
      auto jpeg = co_await thumbnail(item.id, token);
      if (!jpeg) continue;
      answer = LauncherReply::Thumbnail{item.id, std::move(*jpeg)};
    } else {
      if (!item.iconKey || !phoneIcons || phoneIcons->contains(*item.iconKey)) continue;
      auto path = bundlePath(item.id);
      if (!path) continue;
      auto png = co_await iconPNG(*item.iconKey, *path);
      if (!png) continue;
      answer = LauncherReply::Icon{*item.iconKey, std::move(*png)};
    }
    if (!live()) co_return pushes.size();
    int retries = 0;
    while (!send(*answer)) {
      co_await runtime_.sleep(platform::seconds(retryPause), token);
      if (!live()) co_return pushes.size();
      if (++retries > imageRetries) co_return pushes.size();
    }
    if (pushes[index].kind == Push::Kind::icon && phoneIcons) phoneIcons->insert(*item.iconKey);
  }
  co_return pushes.size();
}

QCoro::Task<void> AppLauncher::pushCatalog(Uuid request, Token token) {
  auto keep = shared_from_this();
  if (!co_await waitUntilReady(token)) {
    log::info(log::launcher, "catalog dropped, the session isn't usable");
    co_return;
  }
  const auto live = [&] { return usable() && !token.isCancelled(); };
  thumbnails.clear();
  sendContext(false);

  std::vector<std::int32_t> pids;
  for (const auto& app : platform_.workspace.allRunningApplications())
    if (app && app->activationPolicy() == platform::workspace::ActivationPolicy::regular)
      pids.push_back(app->processIdentifier());
  std::optional<std::map<std::uint32_t, std::string>> titles;
  if (stageNow()) {
    auto& queries = queries_;
    titles = co_await MacWindow::titles(pids, platform_.accessibility, queries.windowNumberCall(), runtime_);
  }
  if (!live()) co_return;
  const auto entries = catalog(titles);
  if (!co_await sendPages(entries, request, false, token)) co_return;

  std::set<std::string> excluded;
  for (const auto& [id, app] : apps)
    if (app)
      if (auto path = app->bundlePath()) excluded.insert(*path);
  for (const auto& [id, path] : docked) excluded.insert(path);

  // The scan, with its marker: the job reports on the main actor.
  auto done = std::make_shared<ScanDone>();
  auto job = std::make_shared<ScanJob>();
  scanQueue().async([job, done, excluded, folders = platform_.system.applicationFolders(),
                     finder = platform_.system.finderBundle(), own = platform_.bundle.identifier(),
                     &main = runtime_.main()] {
    auto pairs = installedApps(excluded, folders, finder, own);
    if (pairs.size() > maxInstalled) pairs.resize(maxInstalled);
    std::vector<Installed> found;
    for (auto& [path, name] : pairs) found.push_back({path, name, LaunchItem::iconKeyFor(path)});
    main.post([job, done, found = std::move(found)]() mutable {
      job->result = std::move(found);
      job->finished = true;
      done->done = true;
      if (auto waiter = std::exchange(job->waiter, {})) waiter.resume();
    });
  });

  std::vector<Push> first;
  std::size_t firstIndex = 0;
  if (phoneIcons) {
    std::set<Uuid> windowOwners;
    for (const auto& e : entries)
      if (e.kind == LaunchItem::Kind::window && e.owner) windowOwners.insert(*e.owner);
    const auto isApp = [](const LaunchItem& e) { return e.kind != LaunchItem::Kind::window; };
    for (const auto& e : entries)
      if (isApp(e) && windowOwners.contains(e.id)) first.push_back({Push::Kind::icon, e});
    for (const auto& e : entries)
      if (e.kind == LaunchItem::Kind::window) first.push_back({Push::Kind::thumbnail, e});
    std::vector<LaunchItem> placed;
    for (const auto& e : entries)
      if (isApp(e) && e.dockIndex) placed.push_back(e);
    std::stable_sort(placed.begin(), placed.end(), dockOrder);
    for (const auto& e : placed) first.push_back({Push::Kind::icon, e});
    for (const auto& e : entries)
      if (isApp(e) && !e.dockIndex) first.push_back({Push::Kind::icon, e});
    firstIndex = co_await pushImages(first, [done] { return done->done; }, token);
  }

  if (!live()) co_return;
  auto found = co_await ScanJob::Awaiter{job};
  if (!live()) co_return;
  auto old = std::move(installed);
  installed.clear();
  std::vector<LaunchItem> installedEntries;
  for (auto& item : found) {
    auto match = std::find_if(old.begin(), old.end(), [&](const auto& e) { return e.second == item.path; });
    const auto id = match != old.end() ? match->first : Uuid::random();
    installed[id] = item.path;
    installedEntries.emplace_back(id, LaunchItem::Kind::installed, item.name, std::nullopt, true, std::nullopt,
                                  std::filesystem::path(item.path).filename().string(), std::nullopt, std::nullopt,
                                  item.iconKey);
  }
  if (!co_await sendPages(installedEntries, request, true, token)) co_return;

  if (!phoneIcons) co_return;
  std::vector<LaunchItem> named;
  for (const auto& e : entries)
    if (e.kind != LaunchItem::Kind::window) named.push_back(e);
  named.insert(named.end(), installedEntries.begin(), installedEntries.end());
  std::stable_sort(named.begin(), named.end(), nameOrder);
  if (named.size() > entries.size() + protocol::LauncherIcons::pushedInstalled)
    named.resize(entries.size() + protocol::LauncherIcons::pushedInstalled);
  std::vector<Push> second(first.begin() + static_cast<std::ptrdiff_t>(std::min(firstIndex, first.size())),
                           first.end());
  for (const auto& e : named) second.push_back({Push::Kind::icon, e});
  co_await pushImages(second, [] { return false; }, token);
}

}  // namespace brimlock::host
