#pragma once
// The product website, the online privacy policy and the support address.
// `siteRoot` and `supportAddress` are settings of the build (CMake cache
// variables BRIMLOCK_SITE_ROOT and BRIMLOCK_SUPPORT_ADDRESS).

#include <string>

namespace platform::system {
class System;
}

namespace brimlock::host {

const std::string& siteRoot();        // a secure web address whose path ends in "/"
const std::string& supportAddress();  // the support e-mail address

// siteRoot while the effective language is Chinese, else its "en/" page.
std::string websiteURL();
// websiteURL with the path component "privacy".
std::string onlinePolicyURL();
// "mailto:" and the support address, built once.
const std::string& supportMailURL();

// Clears the general pasteboard and puts the support address on it.
void copySupportAddress(platform::system::System& system);

}  // namespace brimlock::host
