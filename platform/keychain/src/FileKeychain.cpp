/*
 * Keeps each item as one file in a private directory, its name built from the escaped service and
 * account. Reading, adding, updating and removing each start with a Guard, which takes the process
 * mutex, prepares the directory and then takes the lock file; they go on only if its status is
 * success. New bytes go to a flushed temporary file that is renamed to the item's name, after
 * which the directory is flushed too, so the name refers to the old bytes or the new ones.
 */
#include "platform/keychain/FileKeychain.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::keychain {
namespace {

constexpr std::string_view temporaryPrefix = ".tmp-";

// ENOENT has no case here: callers looking up an item turn it into itemNotFound first, and
// elsewhere it ends as io. ELOOP is what open gives for a symlink under O_NOFOLLOW, so reading a
// symlinked item answers param.
Status fromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return status::noAccessForItem;
    case ENAMETOOLONG:
    case ELOOP: return status::param;
    case ENOMEM: return status::allocate;
    default: return status::io;
  }
}

// Works byte by byte, so '/' (0x2F) becomes "%2F" and a multibyte character becomes several
// escapes. A dot is escaped only while `out` is empty: ".hidden" gives "%2Ehidden", so an item's
// file name cannot start with a dot and meet ".lock" or a temporary.
void appendEscaped(std::string& out, std::string_view part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && !out.empty());
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

// An '@' inside either part becomes "%40", so the bare one marks the boundary: {"a@b", "c"} gives
// "a%40b@c", while {"a", "b@c"} gives "a@b%40c".
std::string fileName(const ItemQuery& query) {
  std::string name;
  appendEscaped(name, query.service);
  name.push_back('@');
  appendEscaped(name, query.account);
  return name;
}

// A file descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Status syncDirectory(const std::string& directory) {
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fromErrno(errno);
  if (::fsync(dir.fd) != 0) return fromErrno(errno);
  return status::success;
}

// Makes `path` and its missing parents, each with mode 0700.
Status makeDirectories(const std::string& path) {
  // For "/a/b" this makes "/a" and then "/a/b"; searching from 1 skips the root. EEXIST is also
  // the answer when a plain file has the name, which prepare() catches for the last part.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno(errno);
    if (slash == std::string::npos) return status::success;
  }
}

Status writeAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  // write may take less than it was offered: after 1000 of 4096 bytes the next call offers the
  // other 3096. Empty data skips the loop and succeeds.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return status::success;
}

void removeStaleTemporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(temporaryPrefix)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

// Holds the process's mutex and the directory's lock file for one call.
class FileKeychain::Guard {
 public:
  // lock_ is declared first, so the mutex is held before prepare() runs and is released only after
  // the destructor has closed fd_. A failure is left in status_, which callers must check before
  // touching the directory.
  explicit Guard(FileKeychain& owner) : lock_(owner.mutex_), owner_(owner) {
    status_ = owner_.prepare();
    if (status_ != status::success) return;
    const std::string path = owner_.directory_ + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      status_ = fromErrno(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = fromErrno(errno);
        return;
      }
    }
    // Only with the lock held, so a writer in another process is never disturbed.
    if (!owner_.cleaned_) {
      removeStaleTemporaries(owner_.directory_);
      owner_.cleaned_ = true;
    }
  }
  ~Guard() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  Status status() const { return status_; }

 private:
  std::lock_guard<std::mutex> lock_;
  FileKeychain& owner_;
  int fd_ = -1;
  Status status_ = status::success;
};

// Trailing slashes are dropped because lstat on "/x/" would follow a symlink named x, hiding it
// from the check in prepare(). "/" alone stays.
FileKeychain::FileKeychain(std::string directory) : directory_(std::move(directory)) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

std::string FileKeychain::pathOf(const ItemQuery& query) const {
  return directory_ + "/" + fileName(query);
}

// Makes the directory and keeps it private. Runs with the process's mutex held.
Status FileKeychain::prepare() {
  if (directory_.empty() || directory_.front() != '/') return status::param;
  if (Status s = makeDirectories(directory_); s != status::success) return s;
  struct stat info{};
  if (::lstat(directory_.c_str(), &info) != 0) return fromErrno(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return status::noAccessForItem;
  // The umask can narrow the mode given to mkdir, and an existing directory may have other bits,
  // so anything but exactly 0700 is reset.
  if ((info.st_mode & 07777) != 0700 && ::chmod(directory_.c_str(), 0700) != 0) return fromErrno(errno);
  return status::success;
}

ReadResult FileKeychain::copyMatching(const ItemQuery& query, bool returnData) {
  Guard guard(*this);
  if (guard.status() != status::success) return {guard.status(), std::nullopt};
  Fd file(::open(pathOf(query).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return {status::itemNotFound, std::nullopt};
    return {fromErrno(errno), std::nullopt};
  }
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return {fromErrno(errno), std::nullopt};
  if (!S_ISREG(info.st_mode)) return {status::io, std::nullopt};
  // Checked only after the open, so an unreadable item gives noAccessForItem even when just its
  // existence was asked for.
  if (!returnData) return {status::success, std::nullopt};
  Bytes data;
  // Room for the whole file up front spares insert from reallocating, which would leave earlier
  // copies of the data in freed memory.
  data.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Status failed = fromErrno(errno);
      ::explicit_bzero(buffer, sizeof buffer);
      ::explicit_bzero(data.data(), data.size());
      return {failed, std::nullopt};
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::explicit_bzero(buffer, sizeof buffer);
  return {status::success, std::move(data)};
}

namespace {

// Writes `data` into a new temporary file in `directory`, flushed to disk.
// On success `path` names it.
Status writeTemporary(const std::string& directory, std::span<const std::uint8_t> data, std::string& path) {
  // Only a name already taken leads to another attempt; any other failure returns at once. On
  // success the caller owns the file and must rename or unlink it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return status::io;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    path = directory + "/" + std::string(temporaryPrefix) + suffix;
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
      if (errno == EEXIST) continue;
      return fromErrno(errno);
    }
    // fchmod sets the mode whatever the umask took from open's 0600. The fsync must come before
    // the caller's rename, or a crash could leave the item's name on data that never reached the
    // disk.
    Status s = ::fchmod(file.fd, 0600) == 0 ? writeAll(file.fd, data) : fromErrno(errno);
    if (s == status::success && ::fsync(file.fd) != 0) s = fromErrno(errno);
    if (s != status::success) ::unlink(path.c_str());
    return s;
  }
  return status::io;
}

}  // namespace

Status FileKeychain::add(const NewItem& item) {
  Guard guard(*this);
  if (guard.status() != status::success) return guard.status();
  const std::string target = pathOf(item.query);
  std::string temporary;
  if (Status s = writeTemporary(directory_, item.data, temporary); s != status::success) return s;
  // Never replaces an item, even one made by another process meanwhile.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, since the unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return error == EEXIST ? status::duplicateItem : fromErrno(error);
  }
  return syncDirectory(directory_);
}

Status FileKeychain::update(const ItemQuery& query, std::span<const std::uint8_t> data) {
  Guard guard(*this);
  if (guard.status() != status::success) return guard.status();
  const std::string target = pathOf(query);
  struct stat info{};
  // rename would create a missing item, so existence is checked first; the lock keeps other
  // FileKeychain users from removing it in between. lstat sees a symlink itself, which the next
  // check turns into io.
  if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT ? status::itemNotFound : fromErrno(errno);
  if (!S_ISREG(info.st_mode)) return status::io;
  std::string temporary;
  if (Status s = writeTemporary(directory_, data, temporary); s != status::success) return s;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fromErrno(error);
  }
  return syncDirectory(directory_);
}

Status FileKeychain::remove(const ItemQuery& query) {
  Guard guard(*this);
  if (guard.status() != status::success) return guard.status();
  if (::unlink(pathOf(query).c_str()) != 0) return errno == ENOENT ? status::itemNotFound : fromErrno(errno);
  return syncDirectory(directory_);
}

}  // namespace platform::keychain
