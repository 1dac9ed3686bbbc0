// The end of setup: the onboarding's stored choices applied once both
// required permissions are in effect.

#include "host/HostModel.hpp"
#include "host/onboarding/SetupFlow.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

// Returns false with the stored choices untouched while a permission is missing, so a later call
// can still apply them. After a success the choices are gone, and another call changes no login
// item.
bool HostModel::finishSetup() {
  using platform::loginitems::Status;
  if (!recheckPermissions()) return false;
  auto& defaults = platform_.defaults;
  const auto remaining = defaults.object(SetupFlow::setupRemainingKey);
  // Points into remaining, which has to stay alive as long as choices is used.
  const auto* choices = remaining ? std::get_if<platform::defaults::Dictionary>(&*remaining) : nullptr;
  auto choice = [&](const char* key) -> std::optional<bool> {
    auto it = choices->find(key);
    return it == choices->end() ? std::nullopt : it->second.as<bool>();
  };
  if (choices)
    if (auto login = choice("login"), awake = choice("awake"); login && awake) {
      auto* items = platform_.loginItems;
      const auto status = items ? items->status() : Status::notFound;
      std::expected<void, std::string> changed;
      // An item that waits for approval is already registered and is not registered again. Without
      // a login-item service the status is notFound: a wish for login then fails, and a wish
      // against it needs no change.
      if (*login && status != Status::enabled && status != Status::requiresApproval) {
        if (items)
          changed = items->registerItem();
        else
          changed = std::unexpected(std::string("no login-item service"));
      } else if (!*login && status == Status::enabled) {
        // items is not null here, because the status enabled can only have come from it.
        changed = items->unregisterItem();
      }
      if (!changed) {
        statusMessage = protocol::XText::text("登录项未更改。请在「通用 → 登录项」中设置。");
      } else {
        defaults.set(SetupFlow::loginConfiguredKey, true);
        if (*login && items && items->status() == Status::requiresApproval)
          statusMessage = protocol::XText::text("请在「通用 → 登录项」中允许 Tovik。");
      }
      keepAwake = *awake;
    }
  defaults.set(SetupFlow::setupCompletedKey, true);
  defaults.remove(SetupFlow::setupRemainingKey);
  if (*setupPage == PermissionPage::onboarding) setupPage = std::nullopt;
  return true;
}

}  // namespace brimlock::host
