// The keychain stand-ins: the in-memory keychain and the Linux file backend
// answer every call with the same statuses; the file backend keeps its items
// private and writes them atomically; the memory keychain's deny switch.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/FileKeychain.hpp"
#include "platform/keychain/MemoryKeychain.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::keychain;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A fresh directory under the test's temporary folder, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
    std::string pattern = (fs::path(testing::TempDir()) / "keychain-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // A test may have taken permissions away from the directory, which would stop remove_all.
    // Errors are ignored, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Members are destroyed in reverse order, so the keychain goes before the directory it works in.
// scratch is null for the memory backend.
struct Backend {
  std::unique_ptr<ScratchDirectory> scratch;
  std::unique_ptr<Keychain> keychain;
};

using Factory = Backend (*)();

Backend memoryBackend() {
  return {nullptr, std::make_unique<MemoryKeychain>()};
}
Backend fileBackend() {
  auto scratch = std::make_unique<ScratchDirectory>();
  // Neither "data" nor "keychain" exists yet, so the first call also has to make the missing
  // parents.
  auto keychain = std::make_unique<FileKeychain>((scratch->path() / "data" / "keychain").string());
  return {std::move(scratch), std::move(keychain)};
}

class EveryBackend : public testing::TestWithParam<Factory> {};

// Runs one sequence of calls against each backend; the steps build on each other, so their order
// matters.
TEST_P(EveryBackend, AnswersWithTheSameStatuses) {
  Backend backend = GetParam()();
  Keychain& k = *backend.keychain;
  const ItemQuery a{"app.brimlock.local.trust", "paired-devices-v1"};
  const ItemQuery b{"app.brimlock.local.trust", "device-grants-v1"};
  const ItemQuery otherService{"app.brimlock.host.trust", "paired-devices-v1"};

  EXPECT_EQ(k.copyMatching(a, true).status, status::itemNotFound);
  EXPECT_EQ(k.update(a, bytes("x")), status::itemNotFound);
  EXPECT_EQ(k.remove(a), status::itemNotFound);

  EXPECT_EQ(k.add({a, bytes("first")}), status::success);
  // The refused add must leave "first" in place, which the next read checks.
  EXPECT_EQ(k.add({a, bytes("second")}), status::duplicateItem);
  ReadResult read = k.copyMatching(a, true);
  EXPECT_EQ(read.status, status::success);
  EXPECT_EQ(read.data, bytes("first"));
  // Without asking for the data only existence is reported.
  read = k.copyMatching(a, false);
  EXPECT_EQ(read.status, status::success);
  EXPECT_FALSE(read.data.has_value());

  // Items are told apart by service and by account.
  EXPECT_EQ(k.copyMatching(b, true).status, status::itemNotFound);
  EXPECT_EQ(k.copyMatching(otherService, true).status, status::itemNotFound);

  // An empty value is still an item: the read gives empty data, not a missing optional.
  EXPECT_EQ(k.update(a, bytes("")), status::success);
  EXPECT_EQ(k.copyMatching(a, true).data, Bytes{});
  EXPECT_EQ(k.update(a, bytes("third")), status::success);
  EXPECT_EQ(k.copyMatching(a, true).data, bytes("third"));

  EXPECT_EQ(k.remove(a), status::success);
  EXPECT_EQ(k.remove(a), status::itemNotFound);
  EXPECT_EQ(k.copyMatching(a, true).status, status::itemNotFound);
}

// The names are chosen to break a careless mapping to files: path steps, the '@' separator inside
// a part, leading dots, empty parts and non-ASCII text with a slash.
TEST_P(EveryBackend, KeepsArbitraryBytesAndNames) {
  Backend backend = GetParam()();
  Keychain& k = *backend.keychain;
  Bytes all;
  // Covers every byte value, zero included, so data treated as a C string would come back cut
  // short.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const std::vector<ItemQuery> queries{{"../../etc", "passwd"}, {"a@b", "c"}, {"a", "b@c"},
                                       {".hidden", ".."},       {"", ""},     {"服务", "账户/名"}};
  // All items are added before any is read. They hold the same bytes, so two queries sharing one
  // file would show up here, as duplicateItem on the second add.
  for (const auto& q : queries) ASSERT_EQ(k.add({q, all}), status::success) << q.service << " " << q.account;
  for (const auto& q : queries) EXPECT_EQ(k.copyMatching(q, true).data, all) << q.service << " " << q.account;
}

// The suffix comes from the position in Values: index 0 is the memory backend. Reordering the
// factories means changing the names too.
INSTANTIATE_TEST_SUITE_P(Keychain, EveryBackend, testing::Values(&memoryBackend, &fileBackend),
                         [](const testing::TestParamInfo<Factory>& p) { return p.index == 0 ? "Memory" : "File"; });

TEST(MemoryKeychain, DenySwitchAnswersEveryCallWithItsStatusAndTouchesNothing) {
  MemoryKeychain k;
  const ItemQuery q{"s", "a"};
  ASSERT_EQ(k.add({q, bytes("v")}), status::success);
  k.deny(status::authFailed);
  EXPECT_EQ(k.copyMatching(q, true).status, status::authFailed);
  EXPECT_EQ(k.add({{"s", "b"}, bytes("w")}), status::authFailed);
  EXPECT_EQ(k.update(q, bytes("changed")), status::authFailed);
  EXPECT_EQ(k.remove(q), status::authFailed);
  EXPECT_EQ(k.itemCount(), 1u);
  EXPECT_EQ(k.data(q), bytes("v"));
  // One add before the denial and four denied calls make 5; itemCount() and data() are not
  // counted.
  EXPECT_EQ(k.calls(), 5u);
  k.allow();
  EXPECT_EQ(k.copyMatching(q, true).data, bytes("v"));
}

// update takes no accessibility, so the value given to add has to survive it.
TEST(MemoryKeychain, KeepsTheAccessibilityOfTheAddAcrossUpdates) {
  MemoryKeychain k;
  const ItemQuery q{"s", "a"};
  k.add({q, bytes("v"), Accessibility::whenUnlockedThisDeviceOnly});
  k.update(q, bytes("w"));
  EXPECT_EQ(k.accessibility(q), Accessibility::whenUnlockedThisDeviceOnly);
}

// lstat reports on the path itself, not a symlink's target, and the mask keeps the permission bits
// along with setuid, setgid and sticky.
int modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_mode & 07777);
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileKeychain, KeepsItemsPrivateInsideItsDirectory) {
  ScratchDirectory scratch;
  const fs::path dir = scratch.path() / "share" / "keychain";
  // The umask belongs to the whole process, so the old one is put back right after the add.
  const mode_t previous = ::umask(0);  // the most permissive umask must not leak into the files
  FileKeychain k(dir.string());
  const ItemQuery q{"app.brimlock.local.identity", "signing-v1"};
  ASSERT_EQ(k.add({q, bytes("secret")}), status::success);
  ::umask(previous);

  EXPECT_EQ(modeOf(dir), 0700);
  EXPECT_EQ(modeOf(k.pathOf(q)), 0600);
  EXPECT_EQ(fs::path(k.pathOf(q)).parent_path(), dir);
  EXPECT_EQ(fs::path(k.pathOf(q)).filename(), "app.brimlock.local.identity@signing-v1");

  // A name that tries to leave the directory stays a plain file in it.
  ASSERT_EQ(k.add({{"../x", "/y"}, bytes("z")}), status::success);
  EXPECT_EQ(fs::path(k.pathOf({"../x", "/y"})).parent_path(), dir);
  // The list is in byte order: '%' (0x25), '.' (0x2E), then letters. Its exact match also shows
  // that no temporary file was left behind.
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{"%2E.%2Fx@%2Fy", ".lock", "app.brimlock.local.identity@signing-v1"}));

  // An update replaces the file and keeps it private; a directory that was
  // opened up is made private again.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  // The directory now has mode 0774; the update's Guard runs prepare(), which sets it back to 0700
  // before writing.
  ASSERT_EQ(k.update(q, bytes("newer")), status::success);
  EXPECT_EQ(modeOf(dir), 0700);
  EXPECT_EQ(modeOf(k.pathOf(q)), 0600);
}

TEST(FileKeychain, ACrashLeavesTheOldDataAndItsTemporariesAreCleared) {
  ScratchDirectory scratch;
  const fs::path dir = scratch.path() / "keychain";
  const ItemQuery q{"svc", "acct"};
  {
    FileKeychain k(dir.string());
    ASSERT_EQ(k.add({q, bytes("old")}), status::success);
  }
  // What a writer that died before its rename leaves behind.
  std::ofstream(dir / ".tmp-0123456789abcdef") << "half";
  // A new object is needed here, because each FileKeychain clears stale temporaries only once, on
  // its first call that gets the lock.
  FileKeychain k(dir.string());
  // This read is what triggers the cleanup, so it must come before the directory is listed.
  EXPECT_EQ(k.copyMatching(q, true).data, bytes("old"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".lock", "svc@acct"}));
  ASSERT_EQ(k.update(q, bytes("new")), status::success);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".lock", "svc@acct"}));
}

TEST(FileKeychain, RefusesSymlinkedItemsAndReportsRefusedAccess) {
  ScratchDirectory scratch;
  const fs::path dir = scratch.path() / "keychain";
  FileKeychain k(dir.string());
  const ItemQuery q{"svc", "acct"};
  // Besides storing an item for the later permission check, this add creates the directory that
  // the symlink is placed in.
  ASSERT_EQ(k.add({{"svc", "other"}, bytes("x")}), status::success);
  std::ofstream(scratch.path() / "outside") << "not a keychain item";
  fs::create_symlink(scratch.path() / "outside", k.pathOf(q));
  // Only "not success" is required, because the two calls notice the symlink differently: the read
  // fails in open with param, the update at its file type check with io.
  EXPECT_NE(k.copyMatching(q, true).status, status::success);
  EXPECT_NE(k.update(q, bytes("y")), status::success);
  std::ifstream in(scratch.path() / "outside");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a keychain item");

  if (::geteuid() != 0) {  // root reads whatever it likes
    fs::permissions(k.pathOf({"svc", "other"}), fs::perms::none);
    EXPECT_EQ(k.copyMatching({"svc", "other"}, true).status, status::noAccessForItem);
  }
  // A relative directory is refused in prepare() before anything is created.
  EXPECT_EQ(FileKeychain("relative/dir").copyMatching(q, true).status, status::param);
}

// Four threads share one keychain, each with 4096 copies of its own letter, 'a' to 'd', so a mix
// of two writes would show as differing bytes.
TEST(FileKeychain, ConcurrentWritersOfOneItemLeaveOneWholeValue) {
  ScratchDirectory scratch;
  FileKeychain k((scratch.path() / "keychain").string());
  const ItemQuery q{"svc", "acct"};
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Bytes value(4096, static_cast<std::uint8_t>('a' + t));
      if (k.add({q, value}) == status::success) ++added;
      // Each thread's own add has returned by now, whether it won or found a duplicate, so the
      // item exists and every update must succeed.
      for (int i = 0; i < 20; ++i) ASSERT_EQ(k.update(q, value), status::success);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  const auto data = k.copyMatching(q, true).data;
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size(), 4096u);
  // Any thread may have written last, so the bytes are compared with the first one rather than a
  // fixed letter.
  EXPECT_EQ(std::count(data->begin(), data->end(), (*data)[0]), 4096);
}

}  // namespace
