#pragma once
// The iCloud mailbox's failures.
//
// CloudIssue is the mailbox's own error: no container configured for this
// build, no usable iCloud account, no online Mac (requester side), or the
// Mac refused the request. Its description is the Chinese text through the
// text lookup.
//
// A CloudFailure is what a mailbox call fails with: a CloudIssue, a CloudKit
// error as it came (with its retry-after), LinkError::timeout for a request
// that expired or was not answered in time, a JSON coding error, or the
// calling task's cancellation. The host's back-off reads its domain, code
// and retry-after.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "connectivity/links/LinkError.hpp"
#include "platform/cloudkit/CloudKit.hpp"
#include "protocol/Json.hpp"

namespace brimlock::connectivity {

enum class CloudIssue { unavailable, account, absent, rejected };

// The user text of the issue.
std::string describe(CloudIssue issue);

class CloudFailure {
 public:
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Cause = std::variant<CloudIssue, platform::cloudkit::Error, LinkError, protocol::json::DecodeError,
                             protocol::json::EncodeError, Cancelled>;

  CloudFailure(Cause cause) : cause_(std::move(cause)) {}                      // NOLINT: every cause is a failure
  CloudFailure(CloudIssue issue) : cause_(issue) {}                            // NOLINT
  CloudFailure(platform::cloudkit::Error error) : cause_(std::move(error)) {}  // NOLINT
  CloudFailure(LinkError error) : cause_(error) {}                             // NOLINT

  const Cause& cause() const { return cause_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&cause_);
  }
  bool is(CloudIssue issue) const {
    const auto* own = as<CloudIssue>();
    return own && *own == issue;
  }
  // The CloudKit error's code, if it is one.
  std::optional<platform::cloudkit::Error::Code> cloudKitCode() const;

  // The user text.
  std::string text() const;
  // "CKErrorDomain" for CloudKit errors; the failure's kind otherwise.
  std::string domain() const;
  // The CloudKit or link error's number, the issue's position; 0 otherwise.
  std::int64_t code() const;
  // Seconds to wait, when a CloudKit error carries them.
  std::optional<double> retryAfter() const;

 private:
  Cause cause_;
};

}  // namespace brimlock::connectivity
