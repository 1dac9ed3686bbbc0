/*
 * Renders the causes a mailbox call can fail with as user text, and as the domain, code and retry
 * delay the host's loop reads. A CloudFailure holds one cause at a time. text() and domain() visit
 * it with one overload per cause type, so a type with no usable overload fails to compile. The
 * other accessors probe for the types they know and fall back to none or 0.
 */
#include "connectivity/cloud/CloudIssue.hpp"

#include "protocol/XText.hpp"

namespace brimlock::connectivity {

std::string describe(CloudIssue issue) {
  using protocol::XText;
  switch (issue) {
    case CloudIssue::unavailable: return XText::text("此构建未配置 iCloud，请使用 CloudDebug 构建或改用 Tailscale。");
    case CloudIssue::account: return XText::text("请在两端登录同一 Apple ID 并开启 iCloud。");
    case CloudIssue::absent:
      return XText::text("此账号中找不到在线的已配对 Mac。请检查两端 Apple ID、Mac 状态或开启 Tailscale。");
    case CloudIssue::rejected: return XText::text("Mac 拒绝了这次请求，或正在为其他设备共享。");
  }
  // Reached only by a value outside the four cases, which then reads as empty text.
  return {};
}

std::optional<platform::cloudkit::Error::Code> CloudFailure::cloudKitCode() const {
  if (const auto* error = as<platform::cloudkit::Error>()) return error->code;
  return std::nullopt;
}

std::string CloudFailure::text() const {
  struct {
    std::string operator()(CloudIssue issue) const { return describe(issue); }
    std::string operator()(const platform::cloudkit::Error& error) const {
      // An error numbered 7 with no description reads "CloudKit error 7".
      return error.description.empty() ? "CloudKit error " + std::to_string(error.number()) : error.description;
    }
    std::string operator()(LinkError error) const { return errorDescription(error); }
    std::string operator()(const protocol::json::DecodeError& error) const { return error.message(); }
    std::string operator()(const protocol::json::EncodeError& error) const { return error.message(); }
    std::string operator()(Cancelled) const { return "cancelled"; }
  } visit;
  return std::visit(visit, cause_);
}

std::string CloudFailure::domain() const {
  struct {
    std::string operator()(CloudIssue) const { return "CloudIssue"; }
    std::string operator()(const platform::cloudkit::Error&) const {
      return std::string(platform::cloudkit::Error::domain);
    }
    std::string operator()(LinkError) const { return "LinkError"; }
    std::string operator()(const protocol::json::DecodeError&) const { return "DecodingError"; }
    std::string operator()(const protocol::json::EncodeError&) const { return "EncodingError"; }
    std::string operator()(Cancelled) const { return "CancellationError"; }
  } visit;
  return std::visit(visit, cause_);
}

// Meaningful only together with domain(): enumerator values of two domains may coincide, and
// decoding, encoding and cancellation all give 0. Renumbering an enum changes the reported codes.
std::int64_t CloudFailure::code() const {
  if (const auto* error = as<platform::cloudkit::Error>()) return error->number();
  if (const auto* issue = as<CloudIssue>()) return static_cast<std::int64_t>(*issue);
  if (const auto* link = as<LinkError>()) return static_cast<std::int64_t>(*link);
  return 0;
}

// None covers both a CloudKit error without a delay and any other cause.
std::optional<double> CloudFailure::retryAfter() const {
  if (const auto* error = as<platform::cloudkit::Error>()) return error->retryAfter;
  return std::nullopt;
}

}  // namespace brimlock::connectivity
