/*
 * Collects OpenSSL's queued errors into one line of text, oldest first.
 */
#include "tls/openssl_errors.hpp"

#include <openssl/err.h>

namespace brimlock_net::tls::detail {

std::string take_openssl_errors(std::string_view fallback) {
  std::string text;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (!text.empty()) text += "; ";
    const char* reason = ERR_reason_error_string(code);
    // Codes without a registered reason show their number instead, as in "error 123".
    text += reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
    // The data is a printable string only when this flag is set.
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
      text += " (";
      text += data;
      text += ')';
    }
  }
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace brimlock_net::tls::detail
