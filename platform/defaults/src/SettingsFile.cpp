/*
 * Keeps the settings in a map in memory and mirrors them to one JSON file. The constructor fills
 * the map once through decode; from then on reads are answered from the map alone, and each change
 * updates the map first and then has save write the whole of it through encode. The two converters
 * must stay inverse, tags included, or a value changes type at the next start. Saving works
 * through a descriptor of the checked folder: a temporary is written there, synced and renamed
 * over the settings file. A failed save is logged and not reported to the caller, and the map
 * keeps the change.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <format>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "brimlock/log.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace platform::defaults {

namespace {

using nlohmann::json;

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes enter buffer from the right and leave six bits at a time from the top; bits counts those
// still waiting. Bytes 0, 1, 2, 255 give "AAEC/w==".
std::string toBase64(const Data& data) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto byte : data) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(base64Alphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // The 2 or 4 bits left over are filled with zeros on the right: after a last byte 255, 11
  // becomes 110000, which is 48, "w".
  if (bits > 0) out.push_back(base64Alphabet[(buffer << (6 - bits)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// Reverses toBase64. The first '=' ends the data and only more '=' may follow. Fewer than 8 bits
// left at the end are the zero fill and are dropped.
std::optional<Data> fromBase64(std::string_view text) {
  Data out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const char* p = std::strchr(base64Alphabet, text[i]);
    // strchr also finds the terminating null of the alphabet, so a null character in the text
    // needs its own test.
    if (!p || text[i] == '\0') return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(p - base64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  for (; i < text.size(); ++i)
    if (text[i] != '=') return std::nullopt;
  return out;
}

// The keys decode treats specially when they stand alone in an object. A new tag must be added
// here too, or a user's dictionary with that single key would read back as the tagged type.
bool isTag(std::string_view key) {
  return key == "$date" || key == "$data" || key == "$dict";
}

json encode(const Value& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        // Anything finer than a microsecond is cut off. 1,700,000,000 s and 250 ms is written as
        // 1700000000.25.
        if constexpr (std::is_same_v<T, Date>) {
          auto micros = std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count();
          return json{{"$date", static_cast<double>(micros) / 1e6}};
        } else if constexpr (std::is_same_v<T, Data>) {
          return json{{"$data", toBase64(v)}};
        } else if constexpr (std::is_same_v<T, Array>) {
          json array = json::array();
          for (const auto& e : v) array.push_back(encode(e));
          return array;
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          json object = json::object();
          for (const auto& [k, e] : v) object[k] = encode(e);
          // A dictionary that would read back as a tagged value is wrapped.
          if (v.size() == 1 && isTag(v.begin()->first)) return json{{"$dict", object}};
          return object;
        } else {
          // Booleans, integers, doubles and text have JSON types of their own. A double 1.0 is
          // written as 1.0, not 1, which keeps it a double when read.
          return json(v);
        }
      },
      static_cast<const Value::variant&>(value));
}

// Gives none for null and for data that is not Base64. The callers skip such an entry and keep its
// neighbours, at every depth.
std::optional<Value> decode(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<std::int64_t>());
    // The parser reports integers without a minus sign as unsigned, so a saved 1 arrives here and
    // must go back to int64. One above INT64_MAX, such as 9223372036854775808, becomes a double.
    case json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<std::int64_t>(u));
    }
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array: {
      Array array;
      for (const auto& e : j)
        if (auto v = decode(e)) array.push_back(std::move(*v));
      return Value(std::move(array));
    }
    case json::value_t::object: {
      // Only an object with a single key can be a tag. If the inner value has the wrong type, as
      // in {"$date": "x"}, it falls through and is read as a plain dictionary.
      if (j.size() == 1) {
        const auto first = j.begin();
        const std::string& key = first.key();
        const json& inner = first.value();
        if (key == "$date" && inner.is_number()) {
          // Microseconds: exact in a double for any date of this era.
          auto micros = std::chrono::microseconds(std::llround(inner.get<double>() * 1e6));
          return Value(Date(std::chrono::duration_cast<Date::duration>(micros)));
        }
        if (key == "$data" && inner.is_string()) {
          if (auto data = fromBase64(inner.get<std::string>())) return Value(std::move(*data));
          return std::nullopt;
        }
        if (key == "$dict" && inner.is_object()) {
          // The inner entries are read here one by one; passing the inner object to decode would
          // take its single key for a tag again.
          Dictionary dict;
          for (const auto& [k, e] : inner.items())
            if (auto v = decode(e)) dict.emplace(k, std::move(*v));
          return Value(std::move(dict));
        }
      }
      Dictionary dict;
      for (const auto& [k, e] : j.items())
        if (auto v = decode(e)) dict.emplace(k, std::move(*v));
      return Value(std::move(dict));
    }
    default: return std::nullopt;
  }
}

}  // namespace

// A file that is missing or cannot be opened leaves the map empty, without a warning.
SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_);
  if (!in) return;
  // With exceptions off, a syntax error gives a discarded value. Valid JSON that is not an object,
  // such as [true], has no keys to read and is handled the same way.
  auto j = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    in.close();
    // Kept beside, so the next write does not destroy what the user may
    // still want to mend by hand.
    auto kept = path_;
    kept += ".broken";
    std::error_code error;
    // Replaces an earlier ".broken" file. The error_code form keeps a failed rename from throwing
    // out of the constructor.
    std::filesystem::rename(path_, kept, error);
    if (error)
      brimlock::log::warn("platform::defaults",
                          "the settings file {} is not valid JSON; starting empty ({} not kept: {})", path_.string(),
                          kept.string(), error.message());
    else
      brimlock::log::warn("platform::defaults", "the settings file {} is not valid JSON; kept as {}, starting empty",
                          path_.string(), kept.string());
    return;
  }
  for (const auto& [key, value] : j.items())
    if (auto v = decode(value)) values_.emplace(key, std::move(*v));
}

std::optional<Value> SettingsFile::object(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SettingsFile::set(std::string_view key, Value value) {
  values_.insert_or_assign(std::string(key), std::move(value));
  save();
}

void SettingsFile::remove(std::string_view key) {
  auto it = values_.find(key);
  // Removing an absent key writes nothing, so it does not create the file either.
  if (it == values_.end()) return;
  values_.erase(it);
  save();
}

namespace {

// The settings folder, made private: missing folders are made 0700 and the
// last one loses any group or other access it has. Returns it opened (not
// followed if it is a link), or -1.
int openPrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    // For a/b/c this makes a, then a/b, then a/b/c; those that exist already are passed over.
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  // The caller works relative to this descriptor, so its later steps stay in the folder checked
  // here even if the path is changed meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st{};
  // The folder must belong to the effective user. The mask only takes access away: 0755 becomes
  // 0700.
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(dir, st.st_mode & 0700) != 0)) {
    ::close(dir);
    // A wrong owner sets no errno, and close may change it; save prints errno as the reason.
    errno = EPERM;
    return -1;
  }
  return dir;
}

// A temporary of a name nobody could have guessed, created here and nowhere
// else: an existing entry of that name (a planted link) is never opened.
int createTemporary(int dir, const std::string& stem, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = std::format(".{}.{:08x}{:08x}", stem, random(), random());
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try; any other error ends the search at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

void SettingsFile::save() const {
  json object = json::object();
  for (const auto& [key, value] : values_) object[key] = encode(value);
  const auto text = object.dump(2) + "\n";

  // A bare file name has no parent path, and an empty path could not be opened.
  const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  const int dir = openPrivateFolder(folder);
  if (dir < 0) {
    brimlock::log::error("platform::defaults", "cannot use the folder {}: {}", folder.string(), std::strerror(errno));
    return;
  }
  const std::string target = path_.filename().string();
  std::string temporary;
  int fd = createTemporary(dir, target, temporary);
  if (fd < 0) {
    brimlock::log::error("platform::defaults", "cannot write in {}: {}", folder.string(), std::strerror(errno));
    ::close(dir);
    return;
  }
  std::size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The sync must come before the rename, or after a crash the settings name could stand for
  // contents that never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) {
    brimlock::log::error("platform::defaults", "cannot save {}: {}", path_.string(), std::strerror(errno));
    ::unlinkat(dir, temporary.c_str(), 0);
  }
  ::close(dir);
}

// Only builds the path; folders are made at the first save. An empty variable counts as unset, and
// with neither set the temporary folder serves as base.
std::filesystem::path SettingsFile::defaultPath(std::string_view bundleIdentifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "brimlock" / (std::string(bundleIdentifier) + ".json");
}

}  // namespace platform::defaults
