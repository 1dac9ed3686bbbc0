/*
 * Installs a sink that writes each line twice: to syslog under a matching priority, and to
 * standard error after the UTC time.
 */
#include "brimlock/systemlog.hpp"

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <format>
#include <string>

namespace brimlock::log {

std::string formatLine(std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(target.size() + 2 + message.size());
  line.append(target).append(": ").append(message);
  return line;
}

void installSystemLog(const char* ident, Level maximum) {
  // openlog may keep the pointer rather than a copy, so ident must outlive the logging.
  openlog(ident, LOG_PID, LOG_USER);
  setSink(
      [](Level level, std::string_view target, std::string_view message) {
        const auto line = formatLine(target, message);
        int priority = LOG_INFO;
        switch (level) {
          case Level::error: priority = LOG_ERR; break;
          case Level::warn: priority = LOG_WARNING; break;
          case Level::info: priority = LOG_INFO; break;
          case Level::debug:
          // syslog has no priority below debug, so trace shares it.
          case Level::trace: priority = LOG_DEBUG; break;
        }
        // Passed through "%s" so that a percent sign in a message is not read as a conversion.
        syslog(priority, "%s", line.c_str());
        // The terminal's copy carries the time the system log adds to its own.
        const auto now = std::chrono::system_clock::now();
        std::fprintf(stderr, "%s %s\n",
                     std::format("{:%F %T}", std::chrono::floor<std::chrono::milliseconds>(now)).c_str(), line.c_str());
      },
      maximum);
}

}  // namespace brimlock::log
