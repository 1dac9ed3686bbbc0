#pragma once
// The Linux keychain: each generic password is a file of mode 0600 in a
// directory of mode 0700.
//
// A file's name is its service and account, escaped ("%XX" for every byte
// but letters, digits, "-", "_" and a "." that does not start the name) and
// joined by "@", so every (service, account) pair has its own name and none
// can leave the directory. Its content is the item's data, nothing else.
//
// Writes are atomic: the data goes to a new temporary file in the same
// directory, which is flushed to disk and then renamed over the item, and
// the directory is flushed after it, so a crash leaves the old data or the
// new, never a part. Every call holds an exclusive lock on the directory's
// ".lock" file, so processes sharing the directory do not interleave;
// temporary files left by a crash are removed when the directory is next
// opened.
//
// Statuses: itemNotFound and duplicateItem as the interface says;
// noAccessForItem when the system refuses the file or directory (permission),
// param for a name the file system cannot hold, io for other failures. The
// data is never logged.

#include <mutex>
#include <string>

#include "platform/keychain/Keychain.hpp"

namespace platform::keychain {

class FileKeychain final : public Keychain {
 public:
  // Keeps the items in `directory`, which is made on first use (missing
  // parents too) with mode 0700; an existing one is set to 0700.
  explicit FileKeychain(std::string directory);

  ReadResult copyMatching(const ItemQuery& query, bool returnData) override;
  Status add(const NewItem& item) override;
  Status update(const ItemQuery& query, std::span<const std::uint8_t> data) override;
  Status remove(const ItemQuery& query) override;

  const std::string& directory() const { return directory_; }
  // The file that holds an item (whether or not it exists).
  std::string pathOf(const ItemQuery& query) const;

 private:
  class Guard;
  Status prepare();

  std::string directory_;
  std::mutex mutex_;
  bool cleaned_ = false;  // temporaries of a crash removed
};

}  // namespace platform::keychain
