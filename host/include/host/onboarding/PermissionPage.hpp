#pragma once
// The two permission pages the panel shows in place of its content: the
// first-run onboarding and the management of every permission.

#include <vector>

#include "host/onboarding/HostPermission.hpp"

namespace brimlock::host {

enum class PermissionPage { onboarding, management };

// The permissions a page lists, in case order: onboarding the two required
// ones; management all five, audio only when system-audio capture exists.
std::vector<HostPermission> permissionsOf(PermissionPage page, bool audioAvailable);

}  // namespace brimlock::host
