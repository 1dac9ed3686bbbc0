/*
 * Supplies the site, policy and support addresses, whose roots are fixed by build settings. The
 * policy link is built on the website link, which follows the app's language choice and falls back
 * to the bundle's preferred localization.
 */
#include "host/Links.hpp"

#include "platform/system/System.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/TextBundle.hpp"

#ifndef BRIMLOCK_SITE_ROOT
#error "BRIMLOCK_SITE_ROOT is a build setting"
#endif
#ifndef BRIMLOCK_SUPPORT_ADDRESS
#error "BRIMLOCK_SUPPORT_ADDRESS is a build setting"
#endif

namespace brimlock::host {

const std::string& siteRoot() {
  static const std::string root = BRIMLOCK_SITE_ROOT;
  return root;
}

const std::string& supportAddress() {
  static const std::string address = BRIMLOCK_SUPPORT_ADDRESS;
  return address;
}

std::string websiteURL() {
  const auto language = protocol::LanguagePreference::shared().language();
  std::string code;
  if (language != protocol::AppLanguage::system) {
    code = language.rawValue();
  } else {
    auto preferred = protocol::TextBundle::main().preferredLocalizations();
    if (preferred.empty()) return siteRoot() + "en/";
    code = preferred.front();
  }
  // Any code starting with "zh", such as "zh-Hans", gets the bare root; "en" or "fr" gets the root
  // plus "en/". The root must end in a slash, because "en/" is appended directly.
  return code.starts_with("zh") ? siteRoot() : siteRoot() + "en/";
}

std::string onlinePolicyURL() {
  auto base = websiteURL();
  if (!base.ends_with('/')) base += '/';
  return base + "privacy";
}

const std::string& supportMailURL() {
  static const std::string url = "mailto:" + supportAddress();
  return url;
}

void copySupportAddress(platform::system::System& system) {
  system.setPasteboardText(supportAddress());
}

}  // namespace brimlock::host
