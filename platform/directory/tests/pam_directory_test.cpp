// The PAM backend against real PAM: pam_wrapper points the PAM library at a
// service of this test's own, whose only module is pam_matrix with a password
// file written here. pam_wrapper must be preloaded before the process starts,
// so the program starts itself again with that environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/directory/Directory.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* service = "brimlock-unlock-test";

// Writes the service and its password file; answers the service directory.
fs::path writeService() {
  const auto dir = fs::temp_directory_path() / ("brimlock-pam-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "passdb") << "alice:Right horse 7:" << service << "\n"
                                << "bob:other:" << service << "\n";
  std::ofstream(dir / service) << "auth required " << PAM_MATRIX_MODULE << " passdb=" << (dir / "passdb").string()
                               << "\n";
  return dir;
}

TEST(PamDirectory, ChecksTheUsersPasswordThroughPam) {
  struct Case {
    const char* name;
    const char* user;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {"the right password", "alice", "Right horse 7", true},
      {"a wrong password", "alice", "right horse 7", false},
      {"another user's password", "alice", "other", false},
      {"a prefix of it", "alice", "Right horse", false},
      {"an empty password", "alice", "", false},
      {"a user the directory does not know", "mallory", "Right horse 7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::directory::PamDirectory directory(service, std::string(c.user));
    EXPECT_EQ(directory.verifyPassword(c.password), c.accepted);
  }
}

TEST(PamDirectory, AnUnknownServiceAcceptsNothing) {
  platform::directory::PamDirectory directory("brimlock-no-such-service", std::string("alice"));
  EXPECT_FALSE(directory.verifyPassword("Right horse 7"));
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("PAM_WRAPPER")) {
    const auto dir = writeService();
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", dir.c_str(), 1);
    // The sanitizers cannot follow pam_wrapper's deep binding, and the address
    // sanitizer wants to be the first library loaded, which a preload is not.
    setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    std::string preload = PAM_WRAPPER_LIBRARY;
    if (const char* before = std::getenv("LD_PRELOAD"); before && *before) preload += std::string(":") + before;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    return 127;  // could not start again
  }
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (const char* dir = std::getenv("PAM_WRAPPER_SERVICE_DIR")) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  return status;
}
