#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/directory/Directory.hpp"

namespace platform::directory {

namespace {

// Frees PAM replies, overwriting each answer first.
void freeReplies(pam_response* replies, int count) {
  if (!replies) return;
  for (int i = 0; i < count; ++i) {
    if (char* text = replies[i].resp) {
      volatile char* p = text;
      for (std::size_t n = std::strlen(text); n > 0; --n) *p++ = 0;
      std::free(text);
    }
  }
  std::free(replies);
}

// Answers every prompt with the password; informational messages get no answer.
int converse(int count, const pam_message** messages, pam_response** reply, void* data) {
  if (count <= 0 || !messages || !reply) return PAM_CONV_ERR;
  const auto* password = static_cast<const std::string_view*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) continue;
    // PAM takes ownership of a malloc'd, NUL-terminated answer.
    auto* text = static_cast<char*>(std::malloc(password->size() + 1));
    if (!text) {
      freeReplies(replies, count);
      return PAM_BUF_ERR;
    }
    std::memcpy(text, password->data(), password->size());
    text[password->size()] = '\0';
    replies[i].resp = text;
  }
  *reply = replies;
  return PAM_SUCCESS;
}

}  // namespace

std::optional<std::string> currentUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
    return std::nullopt;
  return std::string(found->pw_name);
}

PamDirectory::PamDirectory(std::string service, std::optional<std::string> user)
    : service_(std::move(service)), user_(std::move(user)) {}

bool PamDirectory::verifyPassword(std::string_view password) {
  // A password with a NUL byte cannot pass through PAM's C strings intact.
  if (password.empty() || password.find('\0') != std::string_view::npos) return false;
  const auto user = user_ ? user_ : currentUserName();
  if (!user || user->empty()) return false;
  pam_conv conversation{converse, &password};
  pam_handle_t* handle = nullptr;
  if (pam_start(service_.c_str(), user->c_str(), &conversation, &handle) != PAM_SUCCESS) {
    if (handle) pam_end(handle, PAM_ABORT);
    return false;
  }
  const int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, result);
  return result == PAM_SUCCESS;
}

}  // namespace platform::directory
