// The catalog: running apps, Dock apps that do not run and windows, each
// under an id that stays while the thing it names stays; the entries'
// builders and orderings; the scan of the installed apps; the way back from
// an entry to its bundle, its live window or its running app.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "host/capture/Callback.hpp"
#include "host/capture/MacDisplays.hpp"
#include "host/launcher/AppLauncher.hpp"
#include "host/menus/MacDock.hpp"
#include "host/signals/WindowQueries.hpp"
#include "protocol/LauncherReply.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace fs = std::filesystem;
using platform::workspace::ActivationPolicy;
using protocol::LaunchItem;
using protocol::XText;

namespace {

using Rect = platform::displays::Rect;

// The Finder's comparison of names: the locale's collation with digit runs
// read as numbers. One collator per thread, as ICU's are not shared.
int compareNames(const std::string& a, const std::string& b) {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale's collation is the code points' order, nothing like the
    // Finder's: the root collation stands in for it.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()).starts_with("en_US_POSIX")) locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) made.reset();
    if (made) made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return made;
  }();
  if (!collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const auto order = collator->compareUTF8(a, b, status);
  if (U_FAILURE(status)) return a.compare(b);
  return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

bool midpointIn(const Rect& area, const Rect& r) {
  const double x = r.x + r.width / 2, y = r.y + r.height / 2;
  return x >= area.x && x < area.maxX() && y >= area.y && y < area.maxY();
}

std::string lastComponent(const std::string& path) {
  auto p = fs::path(path);
  while (!p.empty() && p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

// The entries of an XML property list's top dictionary that the scan reads:
// text values as text, <true/> and <false/> as Booleans, numbers as numbers.
struct PlistValue {
  std::optional<std::string> text;
  std::optional<bool> boolean;
  std::optional<double> number;
};

std::optional<std::map<std::string, PlistValue>> readInfoPlist(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader xml(&file);
  std::map<std::string, PlistValue> entries;
  int depth = 0;  // of dictionaries and arrays below the top dictionary
  bool inTop = false;
  std::optional<std::string> key;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      if (!inTop) {
        if (name == QLatin1String("dict")) inTop = true;
        continue;
      }
      if (name == QLatin1String("dict") || name == QLatin1String("array")) {
        ++depth;
        key.reset();
        continue;
      }
      if (depth > 0) continue;
      if (name == QLatin1String("key")) {
        key = xml.readElementText().toStdString();
        continue;
      }
      if (!key) continue;
      PlistValue value;
      if (name == QLatin1String("true") || name == QLatin1String("false")) {
        value.boolean = name == QLatin1String("true");
      } else if (name == QLatin1String("integer") || name == QLatin1String("real")) {
        bool ok = false;
        const double n = xml.readElementText().toDouble(&ok);
        if (ok) value.number = n;
      } else if (name == QLatin1String("string")) {
        value.text = xml.readElementText().toStdString();
      }
      entries[*key] = std::move(value);
      key.reset();
    } else if (xml.isEndElement() && inTop) {
      const auto name = xml.name();
      if (name == QLatin1String("dict") || name == QLatin1String("array")) {
        if (depth == 0) break;  // the top dictionary ended
        --depth;
      }
    }
  }
  if (xml.hasError() && !inTop) return std::nullopt;
  return entries;
}

// "LSUIElement" and "LSBackgroundOnly" hide an app when they convert to true:
// a Boolean true or the number 1, never a text.
bool flagOn(const std::map<std::string, PlistValue>& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return false;
  return it->second.boolean.value_or(false) || it->second.number == 1.0;
}

}  // namespace

bool nameOrder(const LaunchItem& a, const LaunchItem& b) {
  return compareNames(a.name, b.name) < 0;
}

bool dockOrder(const LaunchItem& a, const LaunchItem& b) {
  return a.dockIndex.value_or(0) < b.dockIndex.value_or(0);
}

bool pairNameOrder(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  return compareNames(a.second, b.second) < 0;
}

std::vector<std::string> scrubberTitles(const std::vector<protocol::TouchBarItem>& items) {
  std::vector<std::string> titles;
  for (const auto& item : items)
    if (const auto* scrubber = std::get_if<protocol::TouchBarItem::Scrubber>(&item))
      for (const auto& button : scrubber->items)
        if (button.title) titles.push_back(*button.title);
  return titles;
}

std::optional<std::string> selectedScrubberTitle(const std::vector<protocol::TouchBarItem>& items) {
  for (const auto& item : items)
    if (const auto* scrubber = std::get_if<protocol::TouchBarItem::Scrubber>(&item)) {
      auto selected = std::find_if(scrubber->items.begin(), scrubber->items.end(),
                                   [](const protocol::TouchBarButton& b) { return b.isSelected; });
      if (selected != scrubber->items.end() && selected->title && !selected->title->empty()) return selected->title;
    }
  return std::nullopt;
}

// --- entries ------------------------------------------------------------------------

std::optional<DockPlace> AppLauncher::dockPlace(const RunningApp& app, const std::optional<std::string>& path,
                                                const std::map<std::string, RunningApp>& byPath,
                                                const std::map<std::string, DockPlace>& dockPlaces) const {
  if (!path) return std::nullopt;
  auto canonical = byPath.find(*path);
  if (canonical == byPath.end() || canonical->second.get() != app.get()) return std::nullopt;
  auto place = dockPlaces.find(*path);
  if (place == dockPlaces.end()) return std::nullopt;
  return place->second;
}

std::vector<LaunchItem> AppLauncher::runningItems(const std::vector<RunningApp>& running,
                                                  std::map<int, Uuid>& appsByPid,
                                                  const std::map<std::string, RunningApp>& byPath,
                                                  const std::map<std::string, DockPlace>& dockPlaces) {
  std::vector<LaunchItem> items;
  for (const auto& app : running) {
    const auto id = appID(app);
    appsByPid[app->processIdentifier()] = id;
    const auto path = app->bundlePath();
    const auto place = dockPlace(app, path, byPath, dockPlaces);
    auto name = app->localizedName();
    items.emplace_back(id, LaunchItem::Kind::running, name ? *name : XText::text("应用"), std::nullopt, true,
                       std::nullopt, path ? std::optional(lastComponent(*path)) : std::nullopt,
                       place ? std::optional(place->index) : std::nullopt, place ? place->badge : std::nullopt,
                       path ? std::optional(LaunchItem::iconKeyFor(*path)) : std::nullopt);
  }
  return items;
}

std::vector<LaunchItem> AppLauncher::windowItems(const std::vector<MacWindow>& list,
                                                 const std::map<int, Uuid>& appsByPid,
                                                 const std::optional<std::map<std::uint32_t, std::string>>& titles,
                                                 const std::set<std::uint32_t>& offscreen) {
  std::vector<LaunchItem> items;
  const auto area = mirroredBounds();
  for (const auto& w : list) {
    auto owner = appsByPid.find(w.pid);
    if (owner == appsByPid.end()) continue;
    const auto& appId = owner->second;
    auto app = apps.find(appId);
    const RunningApp running = app == apps.end() ? nullptr : app->second;
    std::string title;
    if (titles && titles->contains(w.number)) {
      title = titles->at(w.number).empty() ? w.title : titles->at(w.number);
    } else {
      title = w.title;
      if (!(titles == std::nullopt && w.onScreen)) {
        if (title.empty()) continue;
        if (!(w.onScreen || offscreen.contains(w.number) || (running && running->isHidden()))) continue;
      }
    }
    const auto id = windowID(w, appId);
    std::string name = title;
    if (name.empty()) {
      auto appName = running ? running->localizedName() : std::nullopt;
      name = appName && !appName->empty() ? *appName : XText::text("窗口");
    }
    items.emplace_back(id, LaunchItem::Kind::window, name, appId, w.onScreen && midpointIn(area, w.frame),
                       protocol::Size{w.frame.width, w.frame.height}, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt);
  }
  return items;
}

std::vector<LaunchItem> AppLauncher::catalog(const std::optional<std::map<std::uint32_t, std::string>>& titles) {
  auto& workspace = platform_.workspace;
  const int own = platform_.system.processIdentifier();
  std::vector<RunningApp> running;
  for (auto& app : workspace.allRunningApplications())
    if (app && !app->isTerminated() && app->activationPolicy() == ActivationPolicy::regular &&
        app->processIdentifier() != own)
      running.push_back(app);
  std::erase_if(apps, [](const auto& entry) { return !entry.second || entry.second->isTerminated(); });

  // The Dock's apps, one per bundle path, with their places.
  std::vector<MacDock::App> dock;
  std::set<std::string> seen;
  for (const auto& item : MacDock::items(workspace, platform_.accessibility))
    if (auto app = MacDock::App::from(item, seen)) dock.push_back(std::move(*app));
  std::map<std::string, DockPlace> dockPlaces;
  for (std::size_t i = 0; i < dock.size(); ++i)
    dockPlaces.emplace(MacDock::path(dock[i].url), DockPlace{static_cast<std::int64_t>(i), dock[i].badge});

  // Of several instances of one bundle, the earliest launched is the one the Dock shows.
  std::map<std::string, RunningApp> byPath;
  const auto launched = [](const RunningApp& app) {
    return app->launchDate().value_or(std::chrono::system_clock::time_point::max());
  };
  for (const auto& app : running)
    if (auto path = app->bundlePath()) {
      auto [it, fresh] = byPath.emplace(*path, app);
      if (!fresh && launched(app) < launched(it->second)) it->second = app;
    }

  std::map<int, Uuid> appsByPid;
  auto runningEntries = runningItems(running, appsByPid, byPath, dockPlaces);
  std::stable_sort(runningEntries.begin(), runningEntries.end(), nameOrder);

  std::set<std::string> runningPaths;
  for (const auto& app : running)
    if (auto path = app->bundlePath()) runningPaths.insert(*path);
  auto oldDocked = std::move(docked);
  docked.clear();
  std::vector<LaunchItem> dockEntries;
  for (std::size_t i = 0; i < dock.size(); ++i) {
    const auto path = MacDock::path(dock[i].url);
    if (runningPaths.contains(path)) continue;
    auto old = std::find_if(oldDocked.begin(), oldDocked.end(), [&](const auto& e) { return e.second == path; });
    const auto id = old != oldDocked.end() ? old->first : Uuid::random();
    docked[id] = path;
    dockEntries.emplace_back(id, LaunchItem::Kind::installed, dock[i].name, std::nullopt, true, std::nullopt,
                             lastComponent(path), static_cast<std::int64_t>(i), dock[i].badge,
                             LaunchItem::iconKeyFor(path));
  }

  auto& server = platform_.windows;
  auto list = titles ? MacWindow::largeWindows(server) : MacWindow::candidates(server, stageNow() != nullptr);
  std::erase_if(list, [&](const MacWindow& w) { return !appsByPid.contains(w.pid); });
  std::vector<std::uint32_t> off;
  for (const auto& w : list)
    if (!w.onScreen) off.push_back(w.number);
  // The window server names those not wholly on the current spaces; the rest are on them.
  auto& queries = queries_;
  const auto notCurrent = queries.windowsOffCurrentSpaces(off);
  std::set<std::uint32_t> currentSpace;
  for (auto number : off)
    if (!notCurrent.contains(number)) currentSpace.insert(number);
  auto windowEntries = windowItems(list, appsByPid, titles, currentSpace);

  std::set<Uuid> listed;
  for (const auto& e : windowEntries) listed.insert(e.id);
  std::erase_if(windows, [&](const auto& entry) { return !listed.contains(entry.first); });
  std::erase_if(owners, [&](const auto& entry) { return !listed.contains(entry.first); });

  auto entries = std::move(windowEntries);
  entries.insert(entries.end(), runningEntries.begin(), runningEntries.end());
  entries.insert(entries.end(), dockEntries.begin(), dockEntries.end());
  return entries;
}

// --- installed apps --------------------------------------------------------------------

std::optional<AppLauncher::Pair> AppLauncher::readBundle(const std::string& path, std::set<std::string>& seen,
                                                         const std::set<std::string>& excluded,
                                                         const std::optional<std::string>& ownIdentifier) {
  std::error_code error;
  const auto resolved = fs::canonical(path, error);
  if (!seen.insert(error ? path : resolved.string()).second) return std::nullopt;
  if (excluded.contains(path)) return std::nullopt;
  if (error || !fs::is_directory(resolved, error)) return std::nullopt;
  auto info = readInfoPlist(resolved / "Contents/Info.plist").value_or(std::map<std::string, PlistValue>{});
  std::optional<std::string> identifier;
  if (auto it = info.find("CFBundleIdentifier"); it != info.end()) identifier = it->second.text;
  if (identifier == ownIdentifier) return std::nullopt;
  for (const char* launcher : launcherIDs)
    if (identifier.value_or("") == launcher) return std::nullopt;
  if (flagOn(info, "LSUIElement") || flagOn(info, "LSBackgroundOnly")) return std::nullopt;
  auto name = lastComponent(path);
  if (name.ends_with(".app")) name.resize(name.size() - 4);
  return Pair{path, name};
}

std::vector<AppLauncher::Pair> AppLauncher::installedPairs(const std::vector<std::string>& candidates,
                                                           std::set<std::string>& seen,
                                                           const std::set<std::string>& excluded,
                                                           const std::optional<std::string>& ownIdentifier) {
  std::vector<Pair> pairs;
  for (const auto& candidate : candidates)
    if (auto pair = readBundle(candidate, seen, excluded, ownIdentifier)) pairs.push_back(std::move(*pair));
  return pairs;
}

std::vector<AppLauncher::Pair> AppLauncher::installedApps(const std::set<std::string>& excluding,
                                                          const std::vector<fs::path>& folders, const fs::path& finder,
                                                          const std::optional<std::string>& ownIdentifier) {
  // A folder's entries in listing order, hidden ones left out.
  const auto listing = [](const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      if (!it->path().filename().string().starts_with('.')) entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
  };
  std::vector<std::string> candidates;
  for (const auto& root : folders)
    for (const auto& entry : listing(root)) {
      if (entry.path().extension() == ".app") {
        candidates.push_back(entry.path().string());
        continue;
      }
      std::error_code error;
      if (!entry.is_directory(error) || error) continue;
      for (const auto& inner : listing(entry.path()))
        if (inner.path().extension() == ".app") candidates.push_back(inner.path().string());
    }
  candidates.push_back(finder.string());
  std::set<std::string> seen;
  auto pairs = installedPairs(candidates, seen, excluding, ownIdentifier);
  std::stable_sort(pairs.begin(), pairs.end(), pairNameOrder);
  return pairs;
}

// --- back from an entry -------------------------------------------------------------

std::optional<std::string> AppLauncher::bundlePath(const Uuid& id) const {
  if (auto it = installed.find(id); it != installed.end()) return it->second;
  if (auto it = docked.find(id); it != docked.end()) return it->second;
  if (auto it = apps.find(id); it != apps.end() && it->second) return it->second->bundlePath();
  return std::nullopt;
}

std::optional<MacWindow> AppLauncher::liveWindow(const Uuid& id) {
  auto window = windows.find(id);
  auto owner = owners.find(id);
  if (window == windows.end() || owner == owners.end()) return std::nullopt;
  auto app = apps.find(owner->second);
  if (app == apps.end() || !app->second || app->second->isTerminated()) return std::nullopt;
  return MacWindow::lookup(platform_.windows, window->second.number, window->second.pid);
}

QCoro::Task<RunningApp> AppLauncher::openApp(Uuid id, Token token) {
  RunningApp app;
  if (auto it = apps.find(id); it != apps.end()) app = it->second;
  if (app && app->isTerminated()) co_return nullptr;
  const auto path = bundlePath(id);
  std::string extension = path ? fs::path(*path).extension().string() : std::string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (path && extension == ".app") {
    using Opened = std::pair<RunningApp, std::optional<std::string>>;
    auto& workspace = platform_.workspace;
    auto opened = co_await callback<Opened>(
        [&workspace, where = *path](std::function<void(Opened)> done) {
          workspace.openApplication(where, true, [done](RunningApp made, std::optional<std::string> error) {
            done({std::move(made), std::move(error)});
          });
        },
        runtime_);
    if (opened.first && !opened.second) co_return opened.first;
  }
  if (!app) co_return nullptr;
  if (token.isCancelled() || !usable()) co_return nullptr;
  app->activate();
  co_return app;
}

// --- the user's picture -------------------------------------------------------------

std::optional<Bytes> AppLauncher::userPicture() const {
  const auto data = platform_.system.accountPicture();
  if (!data) return std::nullopt;
  QImage picture;
  if (!picture.loadFromData(data->data(), static_cast<int>(data->size())) || picture.isNull()) return std::nullopt;
  QImage bitmap(96, 96, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  bitmap.fill(Qt::white);
  {
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, 96, 96), picture);
  }
  auto jpeg = MacDisplays::jpeg(bitmap, 0.8);
  if (!jpeg || jpeg->size() > protocol::LauncherReply::maxImageBytes) return std::nullopt;
  return jpeg;
}

}  // namespace brimlock::host
