#pragma once
// The session holds: while a phone controls the Mac the keyboard input source
// stays on a keyboard layout (a switch to an input method is undone at once),
// and with the phone stage the Dock sits at the bottom and hides itself. The
// settings as they were are saved in user defaults first, under
// "SessionHolds.inputSource" and "SessionHolds.dock", so that restore() puts
// them back after the session, at quit, and at the next launch after a run
// that ended during a session. A saved key also marks that the earlier value
// is kept already: a second hold never overwrites it. Main actor only.

#include "platform/defaults/UserDefaults.hpp"
#include "platform/dock/Dock.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/runtime/Runtime.hpp"

namespace brimlock::host {

class SessionHolds final {
 public:
  static constexpr const char* inputSourceKey = "SessionHolds.inputSource";
  static constexpr const char* dockKey = "SessionHolds.dock";

  SessionHolds(platform::inputsources::InputSources& sources, platform::dock::Dock& dock,
               platform::defaults::UserDefaults& defaults, platform::Runtime& runtime = platform::Runtime::current());
  SessionHolds(const SessionHolds&) = delete;
  SessionHolds& operator=(const SessionHolds&) = delete;

  // Saves the selected source unless saved, keeps a keyboard layout selected
  // and starts keyboardWatch, which keeps it so for the session.
  void holdInputSource();
  // Saves the Dock state unless saved, then moves it to the bottom and hides it.
  void holdDock();
  // Puts back what the two keys hold and removes them.
  void restore();

  // The input-source watch of the running session; the coordinator cancels it.
  platform::TaskSlot keyboardWatch;

 private:
  void ensureKeyboardLayout();

  platform::inputsources::InputSources& sources_;
  platform::dock::Dock& dock_;
  platform::defaults::UserDefaults& defaults_;
  platform::Runtime& runtime_;
};

}  // namespace brimlock::host
