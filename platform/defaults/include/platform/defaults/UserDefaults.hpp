#pragma once
// User defaults: typed settings by key. A key is absent or holds one Value;
// readers that want one type treat a value of another type as they see fit
// (most settings count it as absent).
//
// Backends: SettingsFile (Linux, below) and SimDefaults (platform/sim), the
// virtual Mac's in-memory defaults.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/Value.hpp"

namespace platform::defaults {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<Value> object(std::string_view key) const = 0;
  virtual void set(std::string_view key, Value value) = 0;
  virtual void remove(std::string_view key) = 0;

  // The platform's usual Boolean reading: absent gives false; a Boolean
  // itself; a number is true when not zero; a text as the platform reads text
  // as a Boolean (see textBoolean); any other type gives false.
  bool boolean(std::string_view key) const;
  // The value when it is a text; none otherwise.
  std::optional<std::string> string(std::string_view key) const;
};

// Text as a Boolean, the platform's way: after leading white space, an
// optional sign and leading zeros, true when the next character is one of
// "YyTt" or a digit 1 to 9; false otherwise (so "YES", "true", "1", "007"
// are true and "no", "0", "" are false).
bool textBoolean(std::string_view text);

// Linux backend: the settings as one JSON file, rewritten atomically
// (temporary file, fsync, rename) on every change, so a crash leaves either
// the old or the new file. A file that cannot be read or parsed counts as
// empty defaults. Types survive the round trip: Booleans, integers and
// floating-point numbers stay apart, and dates and data are tagged objects
// ({"$date": seconds since 1970, to the microsecond}, {"$data": Base64}).
class SettingsFile final : public UserDefaults {
 public:
  explicit SettingsFile(std::filesystem::path path);
  std::optional<Value> object(std::string_view key) const override;
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  const std::filesystem::path& path() const { return path_; }

  // The settings file of an application under the user's configuration
  // folder: $XDG_CONFIG_HOME (or ~/.config) / brimlock / <bundleIdentifier>.json.
  static std::filesystem::path defaultPath(std::string_view bundleIdentifier);

 private:
  void save() const;

  std::filesystem::path path_;
  Dictionary values_;
};

}  // namespace platform::defaults
