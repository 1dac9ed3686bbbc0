#pragma once
// The main application's login-item service: whether the application opens
// at login, and the register and unregister calls that change it.
//
// AutostartLoginItems (below) is the Linux backend: an XDG autostart entry.
// SimLoginItems (platform/sim) is the virtual Mac's.

#include <expected>
#include <filesystem>
#include <string>

namespace platform::loginitems {

enum class Status { notRegistered, enabled, requiresApproval, notFound };

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual Status status() const = 0;
  // The change, or the reason it failed.
  virtual std::expected<void, std::string> registerItem() = 0;
  virtual std::expected<void, std::string> unregisterItem() = 0;
};

// The desktop's autostart entry "<name>.desktop" in `folder` (normally
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart), starting
// `executable`. Enabled while the entry exists and is neither hidden nor
// switched off; Linux asks for no approval.
class AutostartLoginItems final : public LoginItems {
 public:
  AutostartLoginItems(std::filesystem::path folder, std::string name, std::filesystem::path executable);
  // The user's autostart folder.
  static std::filesystem::path userFolder();

  Status status() const override;
  std::expected<void, std::string> registerItem() override;
  std::expected<void, std::string> unregisterItem() override;

  std::filesystem::path entry() const { return folder_ / (name_ + ".desktop"); }
  // The entry's Exec value for `executable`: quoted, with the characters the
  // desktop-entry format reserves escaped, so a path with spaces, quotes or
  // dollars starts that one file.
  static std::string execValue(const std::filesystem::path& executable);

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path executable_;
};

}  // namespace platform::loginitems
