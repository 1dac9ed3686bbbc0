/*
 * Turns lines of text into actions of the phone client and gives back one line of result for each.
 * `checkStep` judges a line by its words alone, and `runStep` calls it first, so a malformed step
 * touches neither client nor session. Steps such as `pair` and `offer` go to the client; the
 * session's own steps need the session that an answered offer leaves behind. Those that wait for
 * the Mac poll the session's state until it changes, the session ends or time runs out.
 * `failedResult` reads the result line's wording, so the failure marks used here and there must
 * agree. Pictures and sound are saved as plain PPM and WAV files.
 */
#include "phone/Steps.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>
#include <vector>

#include <cmath>
#include <cstdio>
#include <format>
#include <fstream>
#include <iterator>

#include "phone/InvitationScan.hpp"
#include "protocol/Base64.hpp"
#include "protocol/DesktopAction.hpp"
#include "protocol/VideoQuality.hpp"

namespace brimlock::phone {

namespace {

// Splits on any run of whitespace, so indents, tabs and a trailing carriage return vanish. A blank
// line gives an empty list, which callers must test before they take `front()`.
std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> parts;
  for (std::string word; words >> word;) parts.push_back(word);
  return parts;
}

// These texts are shared by `checkStep` and `runStep`, so both refuse a step in the same words.
constexpr std::string_view moveUsage = "move <x> <y>, each from 0 to 1 (a fraction of the picture)";
constexpr std::string_view clickUsage =
    "click <x> <y> [count], x and y each from 0 to 1 (a fraction of the picture), count a whole number from 1";
constexpr std::string_view scrollUsage =
    "scroll <x> <y> <dx> <dy>, x and y each from 0 to 1 (a fraction of the picture)";
constexpr std::string_view keyUsage = "key <code>, a macOS key code, a whole number from 0 to 65535";

// The size is written out: one name more does not compile until the number is raised. A new step
// also needs its branch in `runStep`, and its arguments a check in `checkStep`.
constexpr std::array<std::string_view, 16> stepNames{"identity", "discover", "pair",    "scan",  "offer",  "replay",
                                                     "check",    "wait",     "move",    "click", "scroll", "key",
                                                     "text",     "finish",   "catalog", "select"};
// The WebRTC road's signing of another end's SDP, the remote unlock, the
// overlay node's login and the iCloud mailbox's Macs.
constexpr std::array<std::string_view, 4> moreStepNames{"sdp", "unlock", "overlay-login", "macs"};
constexpr std::string_view offerUsage =
    "offer [local|overlay|direct|auto] [link|port|mailbox] [webrtc] [view] [launcher] [stage] [clear|smooth|saver]";
constexpr std::string_view sdpUsage = "sdp <offer file> <answer file>";

// The catalog's names by kind, the kinds in the order they first came:
// "windows: A, B; running: C; installed: D".
std::string catalogText(const std::vector<protocol::LaunchItem>& items) {
  using Kind = protocol::LaunchItem::Kind;
  // A list of pairs, since a map would sort the kinds and lose the order in which they came.
  std::vector<std::pair<Kind, std::string>> groups;
  for (const auto& item : items) {
    auto group = std::ranges::find(groups, item.kind, &std::pair<Kind, std::string>::first);
    if (group == groups.end()) {
      groups.emplace_back(item.kind, item.name);
    } else {
      group->second += ", " + item.name;
    }
  }
  std::string text;
  for (const auto& [kind, names] : groups) {
    if (!text.empty()) text += "; ";
    // A kind that is neither window nor running is labelled installed, so a kind added later would
    // land there too.
    text += kind == Kind::window ? "windows: " : kind == Kind::running ? "running: " : "installed: ";
    text += names;
  }
  return text.empty() ? "empty" : text;
}

}  // namespace

// Looks at the first word alone and leaves the arguments to `checkStep`. Blank lines and lines
// starting with `#` count as known, because they are allowed and do nothing.
bool knownStep(const std::string& line) {
  const auto parts = wordsOf(line);
  return parts.empty() || parts.front().starts_with('#') ||
         std::ranges::find(stepNames, parts.front()) != stepNames.end() ||
         std::ranges::find(moreStepNames, parts.front()) != moreStepNames.end();
}

const std::string_view stepsUsage =
    "  identity | discover | pair CODE | scan PICTURE | offer [local|overlay|direct|auto] [link|port|mailbox]\n"
    "  [webrtc] [view] [launcher] [stage] [clear|smooth|saver] | sdp OFFER-FILE ANSWER-FILE | replay | check\n"
    "  | overlay-login URL | macs\n"
    "  and, once an offer is answered, the session's own steps:\n"
    "  wait SECONDS | move X Y | click X Y [COUNT] | scroll X Y DX DY | key CODE | text WORDS | catalog | select NAME "
    "|\n"
    "  unlock | finish\n"
    "  (X and Y from 0 to 1, fractions of the picture; CODE a macOS key code from 0 to 65535)\n";

// Gives nothing when the line may run, otherwise the full result line, such as "wait: failed:
// ...", in the form `runStep` answers with. It needs no client, so lines can be checked before a
// connection exists.
std::optional<std::string> checkStep(const std::string& line) {
  const auto parts = wordsOf(line);
  if (parts.empty() || parts.front().starts_with('#')) return std::nullopt;
  const auto& step = parts.front();
  const auto problem = [&](std::string_view text) { return std::optional(step + ": failed: " + std::string(text)); };
  const auto number = [&](std::size_t i) -> std::optional<double> {
    if (i >= parts.size()) return std::nullopt;
    try {
      std::size_t used = 0;
      const double value = std::stod(parts[i], &used);
      // The whole word must be a number: in "0.5x" `stod` uses 3 of 4 characters, so it is
      // refused. NaN is refused here because `scroll` takes its distances with no range test that
      // would stop it. Words without digits, or too large for a double, make `stod` throw and end
      // as nothing too.
      if (used != parts[i].size() || std::isnan(value)) return std::nullopt;
      return value;
    } catch (...) {
      return std::nullopt;
    }
  };
  const auto fraction = [&](std::size_t i) {
    const auto value = number(i);
    return value && *value >= 0 && *value <= 1;
  };
  const auto whole = [&](std::size_t i, double low, double high) {
    const auto value = number(i);
    // The value decides, not the spelling: "3.0" passes as 3, while "2.5" fails because its floor
    // is 2.
    return value && *value >= low && *value <= high && std::floor(*value) == *value;
  };
  if (step == "identity" || step == "discover" || step == "replay" || step == "check" || step == "finish" ||
      step == "unlock")
    return parts.size() == 1 ? std::nullopt : problem(step + " takes nothing more");
  // The code stays text, so leading zeros count: "012345" is good and "12345" is not.
  if (step == "pair")
    return parts.size() == 2 && parts[1].size() == 6 &&
                   std::ranges::all_of(parts[1], [](char c) { return c >= '0' && c <= '9'; })
               ? std::nullopt
               : problem("give the six digits the Mac shows: pair <code>");
  if (step == "scan") return parts.size() > 1 ? std::nullopt : problem("scan <picture>");
  if (step == "offer") {
    // Options may come in any order. Each word must be known before the combinations below are
    // judged, so a misspelt word is reported ahead of a conflict.
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (parts[i] != "local" && parts[i] != "overlay" && parts[i] != "direct" && parts[i] != "auto" &&
          parts[i] != "link" && parts[i] != "port" && parts[i] != "mailbox" && parts[i] != "webrtc" &&
          parts[i] != "view" && parts[i] != "launcher" && parts[i] != "stage" &&
          !protocol::VideoQuality::fromRawValue(parts[i]))
        return problem("unknown option " + parts[i] + " (" + std::string(offerUsage) + ")");
    if (std::ranges::contains(parts, "link") && std::ranges::contains(parts, "local"))
      return problem("a link goes through the overlay: offer overlay link");
    if ((std::ranges::contains(parts, "link") || std::ranges::contains(parts, "port")) &&
        std::ranges::contains(parts, "webrtc"))
      return problem("a link carries the native road only");
    // The mailbox implies the direct route, so "offer mailbox" and "offer direct mailbox" both
    // pass, as does "offer mailbox view". A word naming another route or road is refused.
    if (std::ranges::contains(parts, "mailbox") && std::ranges::any_of(parts, [](const std::string& word) {
          return word == "local" || word == "overlay" || word == "auto" || word == "link" || word == "port" ||
                 word == "webrtc";
        }))
      return problem("the mailbox carries native offers on the direct route only: offer direct mailbox");
    return std::nullopt;
  }
  if (step == "sdp") return parts.size() == 3 ? std::nullopt : problem(sdpUsage);
  if (step == "overlay-login")
    return parts.size() == 2 ? std::nullopt : problem("overlay-login <coordination server URL>");
  if (step == "wait") {
    const auto seconds = number(1);
    return seconds && *seconds >= 0 && parts.size() == 2 ? std::nullopt : problem("wait <seconds>, 0 or more");
  }
  if (step == "move") return parts.size() == 3 && fraction(1) && fraction(2) ? std::nullopt : problem(moveUsage);
  if (step == "click")
    return (parts.size() == 3 || parts.size() == 4) && fraction(1) && fraction(2) &&
                   (parts.size() == 3 || whole(3, 1, 1e6))
               ? std::nullopt
               : problem(clickUsage);
  if (step == "scroll")
    return parts.size() == 5 && fraction(1) && fraction(2) && number(3) && number(4) ? std::nullopt
                                                                                     : problem(scrollUsage);
  // The upper bound is the largest 16-bit value, which is what lets `runStep` narrow the code to
  // `std::uint16_t` without loss.
  if (step == "key") return parts.size() == 2 && whole(1, 0, 0xffff) ? std::nullopt : problem(keyUsage);
  if (step == "text") return parts.size() > 1 ? std::nullopt : problem("text <words>");
  if (step == "select") return parts.size() > 1 ? std::nullopt : problem("select <name>");
  // Reached by `catalog` and `macs`, the known steps without a branch of their own above.
  if (knownStep(line)) return std::nullopt;
  return problem(
      "unknown step; the steps are identity, discover, pair, scan, offer, sdp, replay, check, overlay-login, macs, "
      "wait, move, click, scroll, key, text, catalog, select, unlock and finish");
}

// The line is taken by value, so the coroutine has its own copy across each suspension; the
// context is a reference and must outlive the task. A blank or `#` line gives no result at all,
// and other lines give "step: result".
QCoro::Task<std::optional<std::string>> runStep(StepContext& context, std::string line) {
  // Nothing runs of a step that cannot.
  if (auto problem = checkStep(line)) co_return problem;
  std::istringstream words(line);
  std::vector<std::string> parts;
  for (std::string word; words >> word;) parts.push_back(word);
  if (parts.empty() || parts.front().starts_with('#')) co_return std::nullopt;
  const auto& step = parts.front();
  const auto answer = [&](std::string result) { return std::optional(step + ": " + result); };
  auto& client = context.client;

  if (step == "identity") co_return answer(protocol::base64::encode(client.identity().publicKey()));
  if (step == "discover") {
    auto found = co_await client.discover(std::chrono::seconds(3));
    if (!found) co_return answer("failed: " + found.error() + "; give the Mac's address with --host");
    // An empty search is an answer and not a failure: `failedResult` lets "discover: none" pass.
    if (found->empty()) co_return answer("none");
    std::string list;
    for (const auto& mac : *found) {
      if (!list.empty()) list += ", ";
      list += mac.service + " (" + mac.advert.name.value_or("") + (mac.advert.pairing ? ", pairing open" : "") + ")";
    }
    co_return answer(list);
  }
  if (step == "pair") {
    if (parts.size() != 2 || parts[1].size() != 6 ||
        !std::ranges::all_of(parts[1], [](char c) { return c >= '0' && c <= '9'; }))
      co_return answer("failed: give the six digits the Mac shows: pair <code>");
    // Asked for after the code has been checked, so a mistyped code does not cost a password
    // prompt.
    auto password = context.password();
    if (!password) co_return answer("failed: " + password.error());
    co_return answer(co_await client.pair(parts[1], std::move(*password)));
  }
  if (step == "offer") {
    PhoneClient::OfferOptions options{.answerWithin = context.answerWithin};
    // Words are applied from left to right and a later route word replaces an earlier one, so
    // "overlay direct" ends up direct. The quality names are tried last, after the fixed words.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "local")
        options.route = protocol::Route::local;
      else if (parts[i] == "overlay")
        options.route = protocol::Route::tailscale;
      else if (parts[i] == "webrtc")
        options.webrtc = true;
      else if (parts[i] == "stage")
        options.stage = true;
      else if (parts[i] == "link")
        options.overlayLink = true;
      else if (parts[i] == "direct")
        options.route = protocol::Route::direct;
      else if (parts[i] == "port")
        options.standingPort = true;
      else if (parts[i] == "mailbox") {
        // Sets the route as well, so the word works without "direct" beside it.
        options.mailbox = true;
        options.route = protocol::Route::direct;
      } else if (parts[i] == "auto")
        options.race = true;
      else if (parts[i] == "view")
        options.control = false;
      else if (parts[i] == "launcher")
        options.launcher = true;
      else if (auto quality = protocol::VideoQuality::fromRawValue(parts[i]))
        options.quality = *quality;
      else
        co_return answer("failed: unknown option " + parts[i]);
    }
    co_return answer(co_await client.offer(options));
  }
  if (step == "replay") co_return answer(co_await client.replay(context.answerWithin));
  if (step == "macs") co_return answer(co_await client.macs());
  if (step == "overlay-login") {
    // The source of the key may be unset, and calling an empty `std::function` would throw.
    if (!context.authKey) co_return answer("failed: no auth key source");
    auto key = context.authKey();
    if (!key) co_return answer("failed: " + key.error());
    co_return answer(co_await client.overlayLogin(std::move(*key), parts[1]));
  }
  if (step == "sdp") {
    // Another WebRTC end's offer, signed as this phone's; its answer's SDP for that end.
    std::ifstream in(parts[1], std::ios::binary);
    if (!in) co_return answer("failed: cannot read " + parts[1]);
    // Read whole and in binary mode, so the SDP's line endings reach the client as they are in the
    // file.
    std::string sdp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto signedSdp =
        co_await client.offerSdp(std::move(sdp), PhoneClient::OfferOptions{.answerWithin = context.answerWithin});
    if (!signedSdp.answer) co_return answer(signedSdp.result);
    std::ofstream out(parts[2], std::ios::binary | std::ios::trunc);
    // The answer holds the session's ICE password: for this user only, before it is written.
    std::error_code modeError;
    // Must follow the opening, which creates the file when there is none, and must come before the
    // SDP is written. Failing to set the mode stops the step before the password reaches the disk.
    std::filesystem::permissions(parts[2], std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, modeError);
    if (!out || modeError) co_return answer("failed: cannot write " + parts[2]);
    out << signedSdp.answer->sdp;
    // Flushed here because the stream's destructor would swallow a write error, and the step would
    // report an answer that is not in the file.
    if (!out.flush()) co_return answer("failed: cannot write " + parts[2]);
    co_return answer(std::format("answer, session {}, region {}", signedSdp.answer->request.string(),
                                 signedSdp.answer->region ? signedSdp.answer->region->string() : "none"));
  }
  if (step == "scan") {
    // The rest of the line is the picture's path, spaces and all.
    const auto start = line.find_first_not_of(" \t", line.find("scan") + 4);
    if (start == std::string::npos) co_return answer("failed: scan <picture>");
    // Cuts blanks and a carriage return at the end but keeps inner spaces: "scan  my code.png"
    // followed by a carriage return gives "my code.png".
    auto invitation = readInvitation(line.substr(start, line.find_last_not_of(" \t\r") + 1 - start));
    if (!invitation) co_return answer("failed: " + invitation.error());
    co_return answer(client.useInvitation(*invitation, protocol::Date::now()));
  }

  // Session steps.
  const auto session = client.session();
  // Writes the same two names each time, so a later save replaces the earlier one: the latest
  // picture, and the sound gathered since the session began. Without a directory, or without a
  // session, it does nothing.
  const auto save = [&] {
    if (!context.saveDirectory || !session) return;
    std::filesystem::create_directories(*context.saveDirectory);
    if (session->picture()) savePicture(*context.saveDirectory / "picture.ppm", *session->picture());
    saveSound(*context.saveDirectory / "sound.wav", session->sound(), session->soundRate());
  };
  const auto number = [&](std::size_t i) -> std::optional<double> {
    if (i >= parts.size()) return std::nullopt;
    try {
      std::size_t used = 0;
      const double value = std::stod(parts[i], &used);
      if (used != parts[i].size()) return std::nullopt;
      return value;
    } catch (...) {
      return std::nullopt;
    }
  };
  const auto point = [&](std::size_t i) -> std::optional<protocol::DesktopPoint> {
    auto x = number(i), y = number(i + 1);
    if (!x || !y) return std::nullopt;
    protocol::DesktopPoint p{*x, *y};
    if (!p.valid()) return std::nullopt;
    return p;
  };
  // Listed so that one test answers "no session" for all of these before any of them touches it. A
  // new session step must be added here too, or it falls through to "unknown step".
  const std::vector<std::string> sessionSteps{"wait", "move",   "click",   "scroll", "key",
                                              "text", "finish", "catalog", "select", "unlock"};
  if (std::ranges::find(sessionSteps, step) != sessionSteps.end()) {
    if (!session) co_return answer("failed: no session");
    if (step == "wait") {
      auto seconds = number(1);
      if (!seconds || *seconds < 0) co_return answer("failed: wait <seconds>");
      auto& runtime = platform::Runtime::current();
      // The wait is slept in slices of 20 ms, so an ended session is noticed soon and not at the
      // end of a long wait.
      const auto until = runtime.now() + platform::seconds(*seconds);
      while (!session->ended() && runtime.now() < until) co_await runtime.sleep(std::chrono::milliseconds(20));
      // Before the session is let go, so what was received is kept even when the Mac ended it
      // during the wait.
      save();
      if (session->ended()) {
        client.endSession();
        // "ended:" is not among the marks of `failedResult`, so a session ending during a wait
        // does not count as a failed step.
        co_return answer("ended: " + *session->endReason());
      }
      if (session->webRtc()) {
        // This client decodes no WebRTC video: its statistics count the bytes.
        const auto figures = co_await session->roadFigures();
        co_return answer(std::format("video {} bytes, control on {}", figures.videoBytes, figures.controlPath));
      }
      const auto& c = session->counters();
      std::string size = session->picture()
                             ? std::format("{}x{}", session->picture()->width, session->picture()->height)
                             : "no picture";
      // Seconds of sound are samples over rate: 96000 samples at 48000 Hz print as 2.0 s. The rate
      // is tested first because it may still be zero when no sound has been decoded.
      co_return answer(std::format(
          "{} pictures {}, {} key frames, {} key-frame requests, sound {:.1f} s, {} silence markers", c.pictures, size,
          c.keyFrames, c.keyframeRequests,
          session->soundRate() > 0 ? static_cast<double>(session->sound().size()) / session->soundRate() : 0.0,
          c.silenceMarkers));
    }
    if (step == "catalog") {
      // Every page is folded into the session's launcher state; the step
      // ends with the last page or the catalog's failure.
      const protocol::LauncherRequest catalog(protocol::LauncherRequest::Command::Catalog{}, protocol::Uuid::random());
      if (!session->ask(catalog)) co_return answer("failed: not sent");
      auto& runtime = platform::Runtime::current();
      const auto until = runtime.now() + context.answerWithin;
      const auto& state = session->launcher();
      // The state holds this request's id while pages are still due. The loop therefore ends on
      // the last page, on a failure, when another catalog takes its place, at the session's end or
      // at the deadline.
      while (!session->ended() && state.catalogID() == catalog.id && runtime.now() < until)
        co_await runtime.sleep(std::chrono::milliseconds(20));
      if (session->ended()) {
        client.endSession();
        co_return answer("ended: " + *session->endReason());
      }
      // An id still set after the loop means that time ran out. This is tested before the error
      // and the items, which are final only once the listing is over.
      if (state.catalogID()) co_return answer("failed: no answer");
      if (state.error()) co_return answer("failed: " + *state.error());
      co_return answer(catalogText(state.items()));
    }
    // The name is what follows "select" and one separator, inner spaces included: "select My App"
    // looks for "My App". Nothing is listed here, so a `catalog` step has to come first for there
    // to be entries.
    if (step == "select") {
      // The first entry the launcher's search gives for the name, from the
      // catalog listed last; the step ends with `selected` or the failure.
      const auto name = line.substr(line.find("select") + 7);
      const auto& state = session->launcher();
      const auto found = state.filtered(name);
      if (found.empty()) co_return answer("failed: no entry for " + name);
      const auto& entry = found.front();
      const protocol::LauncherRequest select(protocol::LauncherRequest::Command::Select{entry.id},
                                             protocol::Uuid::random());
      if (!session->ask(select)) co_return answer("failed: not sent");
      auto& runtime = platform::Runtime::current();
      const auto until = runtime.now() + context.answerWithin;
      while (!session->ended() && state.pending() && state.pending()->id == select.id && runtime.now() < until)
        co_await runtime.sleep(std::chrono::milliseconds(20));
      if (session->ended()) {
        client.endSession();
        co_return answer("ended: " + *session->endReason());
      }
      // The order matters: a request still pending has had no answer, so its error and context are
      // not this request's to report yet.
      if (state.pending() && state.pending()->id == select.id) co_return answer("failed: no answer");
      if (state.error()) co_return answer("failed: " + *state.error());
      if (!state.context()) co_return answer("failed: no context");
      // The window by its catalog name when the catalog lists it.
      const auto& chosen = *state.context();
      // Stays "none" for an app without a window. A window missing from the catalog is shown by
      // its id, which is put in first and replaced when a name is found.
      std::string window = "none";
      if (chosen.window) {
        window = chosen.window->string();
        for (const auto& item : state.items())
          if (item.id == *chosen.window) window = item.name;
      }
      co_return answer("selected: app " + chosen.name + ", window " + window);
    }
    if (step == "unlock") {
      // The Mac's login password, read as pairing reads it, goes only into the request.
      auto password = context.password();
      if (!password) co_return answer("failed: " + password.error());
      const protocol::LauncherRequest unlock(protocol::LauncherRequest::Command::Unlock{std::move(*password), false},
                                             protocol::Uuid::random());
      if (!session->ask(unlock)) co_return answer("failed: not sent");
      auto& runtime = platform::Runtime::current();
      const auto until = runtime.now() + context.answerWithin;
      const auto& state = session->launcher();
      // The id is compared as well, so the loop waits for this request and not for another that
      // might have replaced it.
      while (!session->ended() && state.pending() && state.pending()->id == unlock.id && runtime.now() < until)
        co_await runtime.sleep(std::chrono::milliseconds(20));
      if (session->ended()) {
        client.endSession();
        co_return answer("ended: " + *session->endReason());
      }
      if (state.pending() && state.pending()->id == unlock.id) co_return answer("failed: no answer");
      if (state.error()) co_return answer("failed: " + *state.error());
      co_return answer("unlocked");
    }
    if (step == "finish") {
      session->finish();
      save();
      client.endSession();
      // `finish` closes the socket after `drain`, so the step waits as long. A program that exits
      // right after its last step would otherwise end before the finish message had time to leave.
      co_await platform::Runtime::current().sleep(PhoneSession::drain);
      co_return answer("finished");
    }
    bool sent = false;
    if (step == "move") {
      auto at = point(1);
      if (!at || parts.size() != 3) co_return answer("failed: " + std::string(moveUsage));
      sent = session->send(protocol::DesktopAction::Hover{*at});
    } else if (step == "click") {
      auto at = point(1);
      // One click when no count is given. `checkStep` has held a given count to whole numbers from
      // 1 to 1e6, so the cast below loses nothing.
      const auto count = parts.size() > 3 ? number(3) : std::optional<double>(1);
      if (!at || !count || parts.size() > 4) co_return answer("failed: " + std::string(clickUsage));
      sent = session->send(
          protocol::DesktopAction::Click{*at, protocol::MouseButton::left, static_cast<std::int64_t>(*count)});
    } else if (step == "scroll") {
      auto at = point(1);
      auto dx = number(3), dy = number(4);
      if (!at || !dx || !dy || parts.size() != 5) co_return answer("failed: " + std::string(scrollUsage));
      sent = session->send(protocol::DesktopAction::Scroll{*at, *dx, *dy});
    } else if (step == "key") {
      auto code = number(1);
      if (!code || *code < 0 || *code > 0xffff || parts.size() != 2)
        co_return answer("failed: " + std::string(keyUsage));
      const auto key = static_cast<std::uint16_t>(*code);
      // A press and then its release. The release is tried only if the press was sent, and the
      // step counts as sent when both were.
      sent = session->send(protocol::DesktopAction::Key{key, true}) &&
             session->send(protocol::DesktopAction::Key{key, false});
    } else if (step == "text") {
      // Skips the word and one separator, and the rest is typed as written: "text  hi" with two
      // spaces sends " hi". Going by `parts` would lose the spacing between words.
      const auto start = line.find("text") + 5;
      if (start >= line.size()) co_return answer("failed: text <words>");
      sent = session->send(protocol::DesktopAction::Text{line.substr(start)});
    }
    co_return answer(sent ? "sent" : "failed: not sent");
  }
  // Placed after the session block because it asks the client and needs no session.
  if (step == "check") co_return answer(co_await client.check());
  co_return answer("failed: unknown step");
}

// Judges what follows the first ": ". "offer: busy: ..." is a failure and "wait: ended: ..." is
// not. A line without that separator has no result to read and counts as failed.
bool failedResult(const std::string& line) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return true;
  const auto result = std::string_view(line).substr(colon + 2);
  return std::ranges::any_of(std::array<std::string_view, 4>{"failed:", "refused:", "busy:", "no answer"},
                             [&](std::string_view mark) { return result.starts_with(mark); });
}

}  // namespace brimlock::phone

namespace brimlock::phone {

// Converts a picture with full-size luma and half-size chroma, Cb and Cr interleaved, to packed
// RGB with three bytes a pixel and no padding between rows. The source rows are stepped by their
// strides, which may be wider than the picture.
std::vector<std::uint8_t> rgbOf(const platform::capture::PixelBuffer& picture) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
  const auto clamp = [](double v) {
    // Limited before the cast, since converting a double outside the range of a byte is undefined,
    // and saturated colours do overshoot.
    return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
  };
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Video-range luma runs from 16 to 235 and is stretched to 0 to 255: 16 gives 0 and 235
      // gives 219 * 255 / 219 = 255.
      const double luma = (picture.luma[static_cast<std::size_t>(y) * picture.lumaStride() + x] - 16) * 255.0 / 219.0;
      // Each 2 by 2 block shares one Cb and Cr pair. Pixel x 5, y 3 reads chroma row 1 at bytes 4
      // and 5, the same as pixel x 4, y 2.
      const auto c = static_cast<std::size_t>(y / 2) * picture.chromaStride() + static_cast<std::size_t>(x / 2) * 2;
      const double cb = (picture.chroma[c] - 128) * 255.0 / 224.0, cr = (picture.chroma[c + 1] - 128) * 255.0 / 224.0;
      auto* out = &rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
      // The BT.709 weights. With neutral chroma, 128, both differences are 0 and the three
      // channels equal the luma, so greys stay grey.
      out[0] = clamp(luma + 1.5748 * cr);
      out[1] = clamp(luma - 0.1873 * cb - 0.4681 * cr);
      out[2] = clamp(luma + 1.8556 * cb);
    }
  }
  return rgb;
}

bool savePicture(const std::filesystem::path& path, const platform::capture::PixelBuffer& picture) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  // A binary PPM: this short text header, then the raw RGB rows from the top. The 255 is the
  // largest channel value and means one byte a channel.
  std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
  const auto rgb = rgbOf(picture);
  std::fwrite(rgb.data(), 1, rgb.size(), file);
  return std::fclose(file) == 0;
}

// Writes 16-bit mono PCM behind a 44-byte WAV header. The sizes come from the sample count up
// front, so the file is written in one pass without seeking back.
bool saveSound(const std::filesystem::path& path, const std::vector<float>& samples, double rate) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const auto put = [&](std::uint32_t value, int bytes) {
    // Lowest byte first, as WAV wants, whatever the machine's own order: 48000 is 0xBB80 and goes
    // out as 80 BB 00 00.
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  // With no sound decoded the rate may be zero, so 48000 stands in and the header of an empty
  // recording still names a usable rate.
  const auto hz = static_cast<std::uint32_t>(rate > 0 ? rate : 48000);
  std::fputs("RIFF", file);
  // The size counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data chunk's header, then the samples. For 100 samples `data` is 200 and this is 236.
  put(36 + data, 4);
  std::fputs("WAVEfmt ", file);
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(hz, 4);
  // Bytes a second, then bytes a sample frame and bits a sample below. They must agree with the
  // rate and the two-byte samples: 48000 Hz gives 96000, 2 and 16.
  put(hz * 2, 4);
  put(2, 2);
  put(16, 2);
  std::fputs("data", file);
  put(data, 4);
  // Limited before scaling, so 1.2 becomes 32767 and does not wrap to a negative value. The cast
  // through `std::int16_t` keeps the sign bits: -1.0 becomes -32767, which is 0x8001.
  for (const float sample : samples)
    put(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::fmax(-1.f, std::fmin(1.f, sample)) * 32767))),
        2);
  return std::fclose(file) == 0;
}

}  // namespace brimlock::phone
