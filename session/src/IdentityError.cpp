/*
 * Gives identity failures their user-facing text and says which of them may pass without a change
 * of identity or pairing.
 */
#include "session/IdentityError.hpp"

#include <string>

#include "platform/keychain/Keychain.hpp"
#include "protocol/XText.hpp"

namespace brimlock::session {
namespace {

bool deviceLocked(std::int32_t code) {
  namespace status = platform::keychain::status;
  // Both the message and isPermanent() use this test, so a status described as a locked device is
  // also treated as temporary.
  return code == status::interactionNotAllowed || code == status::noSuchKeychain;
}

}  // namespace

std::string IdentityError::errorDescription() const {
  using protocol::XText;
  switch (kind_) {
    case Kind::storage: {
      const std::string number = std::to_string(status_);
      if (deviceLocked(status_)) return XText::text("设备已锁定，暂时无法读取钥匙串（%1$@），解锁后会继续。", number);
      return XText::text("无法访问设备钥匙串（%1$@）。", number);
    }
    case Kind::rejected: return XText::text("设备身份、邀请或会话签名无效。请重新配对。");
    case Kind::clockSkew: return XText::text("两台设备的时间相差太多，请打开自动设置时间。");
  }
  return {};
}

// A locked device and a clock difference can go away by themselves or in the settings; other
// storage failures and a rejected identity count as lasting.
bool IdentityError::isPermanent() const {
  switch (kind_) {
    case Kind::storage: return !deviceLocked(status_);
    case Kind::rejected: return true;
    case Kind::clockSkew: return false;
  }
  return true;
}

std::string describe(const IdentityFailure& failure) {
  struct Visitor {
    std::string operator()(const IdentityError& e) const { return e.errorDescription(); }
    std::string operator()(const KeyError& e) const { return e.description; }
    std::string operator()(const protocol::json::DecodeError& e) const { return e.message(); }
    std::string operator()(const protocol::json::EncodeError& e) const { return e.message(); }
  };
  // Every alternative of the variant needs an overload in Visitor, so a new failure type does not
  // compile until it has one.
  return std::visit(Visitor{}, failure);
}

}  // namespace brimlock::session
