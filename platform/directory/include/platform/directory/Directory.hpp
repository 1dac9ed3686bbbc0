#pragma once
// The local directory's check of a login password.
//
// The check blocks (a directory lookup, a password hash), so callers run it
// off the main actor. The password passes through as a view and is copied
// nowhere but into the directory's own conversation.
//
// PamDirectory is the Linux backend (PAM, below); SimDirectory (platform/sim)
// checks against the virtual Mac's login password.

#include <optional>
#include <string>
#include <string_view>

namespace platform::directory {

class Directory {
 public:
  virtual ~Directory() = default;
  // True only when the directory accepts `password` as the login password of
  // the user who runs this process; any failure on the way answers false.
  virtual bool verifyPassword(std::string_view password) = 0;
};

// Authenticates through PAM with the given service, as `user` (by default the
// short name of the user who runs this process). Only the authentication step
// runs (no account or session steps), silently, and an empty password never
// passes. Nothing is logged.
class PamDirectory final : public Directory {
 public:
  explicit PamDirectory(std::string service = "login", std::optional<std::string> user = std::nullopt);
  bool verifyPassword(std::string_view password) override;
  const std::string& service() const { return service_; }

 private:
  std::string service_;
  std::optional<std::string> user_;
};

// The short name of the user who runs this process; none when it has no entry.
std::optional<std::string> currentUserName();

}  // namespace platform::directory
