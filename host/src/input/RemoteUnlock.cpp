#include "host/input/RemoteUnlock.hpp"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <string>

namespace brimlock::host {

namespace events = platform::events;

namespace {

constexpr std::uint16_t leftShift = 56;
constexpr std::uint16_t space = 49;
constexpr std::uint16_t returnKey = 36;

void wipe(std::u16string& text) {
  volatile char16_t* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// The text as UTF-16; a malformed byte stands for U+FFFD.
std::u16string utf16(std::string_view text) {
  std::u16string units(text.size(), u'\0');  // never more units than bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<std::int32_t>(units.size()), &length,
                       text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) length = 0;
  units.resize(static_cast<std::size_t>(length));  // shrinking keeps the buffer, which wipe() clears
  return units;
}

void postKey(events::Events& events, const std::optional<events::EventSource>& source, std::uint16_t code, bool down,
             const std::u16string* units) {
  auto event = events.keyboardEvent(source, code, down);
  if (!event) return;
  if (units) event->unicode = *units;
  events.postAtHIDTap(*event);
  wipe(event->unicode);
}

void flagsChanged(events::Events& events, const std::optional<events::EventSource>& source, bool down,
                  events::Flags flags) {
  auto event = events.keyboardEvent(source, leftShift, down);
  if (!event) return;
  event->type = events::type::flagsChanged;
  event->flags = flags;
  events.postAtHIDTap(*event);
}

}  // namespace

bool isScreenLocked(const platform::lock::ScreenLock& lock) {
  auto session = lock.currentSessionDictionary();
  if (!session) return false;
  const auto* entries = std::get_if<platform::defaults::Dictionary>(&*session);
  if (!entries) return false;
  auto it = entries->find("CGSSessionScreenIsLocked");
  if (it == entries->end()) return false;
  const auto* locked = std::get_if<bool>(&it->second);
  return locked && *locked;
}

QCoro::Task<bool> verifyAccountPassword(platform::directory::Directory& directory, platform::SerialQueue& queue,
                                        protocol::SecretString password, platform::Runtime& runtime) {
  co_return co_await queue.run(
      [&directory, secret = std::move(password)] { return directory.verifyPassword(secret.reveal()); }, runtime);
}

UnlockLimiter::Verify directoryCheck(platform::directory::Directory& directory, platform::SerialQueue& queue,
                                     platform::Runtime& runtime) {
  return [&directory, &queue, &runtime](protocol::SecretString password) {
    return verifyAccountPassword(directory, queue, std::move(password), runtime);
  };
}

platform::Instant wakeDisplay(HostPlatform& platform) {
  // The assertion ends by itself; nothing keeps or releases it.
  (void)platform.power.declareUserActivity("Tovik");
  auto& events = platform.events;
  const auto source = events.makeSource(events::hidSystemState);
  flagsChanged(events, source, true, events::flag::shift);
  flagsChanged(events, source, false, 0);
  return platform.runtime.now();
}

QCoro::Task<bool> unlockLoginWindow(HostPlatform& platform, protocol::SecretString password,
                                    std::optional<platform::Instant> lastWake, platform::CancelToken token) {
  auto& runtime = platform.runtime;
  if (!isScreenLocked(platform.lock)) co_return true;
  platform::Instant woke;
  if (lastWake && runtime.now() - *lastWake < platform::seconds(8))
    woke = *lastWake;
  else
    woke = wakeDisplay(platform);
  const auto pad = platform::seconds(0.5);
  const auto since = std::max(runtime.now() - woke, platform::Duration::zero());
  if (since < pad) co_await runtime.sleep(pad - since, token);  // cut short: go on as if it ran out
  if (!isScreenLocked(platform.lock)) co_return true;
  typePassword(platform.events, password);
  co_return false;
}

void typePassword(events::Events& events, const protocol::SecretString& text) {
  const auto source = events.makeSource(events::hidSystemState);
  auto units = utf16(text.reveal());
  if (!units.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(units.data()),
                                         static_cast<std::int32_t>(units.size()), &status);
    if (U_SUCCESS(status) && clusters) {
      std::u16string cluster;
      cluster.reserve(units.size());  // one buffer, wiped at the end
      for (std::int32_t start = ubrk_first(clusters), end = ubrk_next(clusters); end != UBRK_DONE;
           start = end, end = ubrk_next(clusters)) {
        cluster.assign(units, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        postKey(events, source, space, true, &cluster);
        postKey(events, source, space, false, &cluster);
        wipe(cluster);
      }
    }
    if (clusters) ubrk_close(clusters);
  }
  wipe(units);
  const auto fresh = events.makeSource(events::hidSystemState);
  postKey(events, fresh, returnKey, true, nullptr);
  postKey(events, fresh, returnKey, false, nullptr);
}

}  // namespace brimlock::host
