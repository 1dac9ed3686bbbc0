#pragma once
// The steps of the phone command, one a line, each answered by one result
// line "<step>: <result>":
//   identity              this phone's key (Base64)
//   discover              the Macs Bonjour shows: "<service> (<name>)" each, or "none"
//   pair <code>           pairing by the Mac's code and its login password
//   scan <picture>        the invitation read off the QR code in a picture
//                         of the Mac's window (a snapshot), kept for the
//                         next offer, which proves it
//   offer [local|overlay|direct|auto] [link|port|mailbox] [webrtc] [view] [launcher] [stage] [clear|smooth|saver]
//                         a fresh signed offer on that route (local by
//                         default; overlay goes to the Mac's recorded
//                         overlay address; auto races the routes and names
//                         the one taken), on the WebRTC road with "webrtc"
//                         (else the native one), asking for control unless
//                         "view", for the launcher with "launcher", for the
//                         phone stage with "stage" (with "launcher": the
//                         Mac gives a stage only to a launcher session), and
//                         for that video preset (else the Mac's default);
//                         "link" offers on a link through the phone's
//                         overlay node to the Mac's recorded overlay
//                         address, "port" on a link to the Mac's standing
//                         direct port, "mailbox" through the iCloud
//                         mailbox on the direct route (offer direct mailbox)
//   sdp <offer> <answer>  the SDP offer in the file <offer>, made by another
//                         WebRTC end, sent as this phone's signed offer; the
//                         answer's SDP is written to the file <answer> and
//                         the line names the session and its region
//   overlay-login <url>   logs the phone's overlay node in at that
//                         coordination server with an auth key
//   macs                  the Macs of the iCloud account, most recently seen
//                         first: "<name> (<service>)" each, or "none"
//   replay                the last offer's envelope sent again
//   check                 whether the paired Mac still knows this phone
// and, while an answered offer's session runs:
//   wait <seconds>        lets it run, then tells what was decoded: pictures
//                         and their size, key frames, key-frame requests,
//                         seconds of sound and silence markers (and
//                         saves it, with a save folder); on the WebRTC
//                         road, the video bytes received and where the
//                         control messages go
//   move <x> <y> | click <x> <y> [count] | scroll <x> <y> <dx> <dy>
//                         pointer input at a point of the picture (0...1)
//   key <code>            a key press (down, then up) by macOS key code
//   text <words...>       text typed as it stands
//   catalog               the launcher's catalog, after its last page: the
//                         names by kind ("windows: A, B; running: C;
//                         installed: D"), or the failure
//   unlock                unlocks the locked Mac with its login password,
//                         read as "pair" reads it (a session with the
//                         launcher)
//   finish                ends the session from the phone
// An empty line or one starting with "#" is no step.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>

#include "phone/PhoneClient.hpp"
#include "protocol/SecretString.hpp"

namespace brimlock::phone {

struct StepContext {
  PhoneClient& client;
  // The Mac's login password for a pairing step, or why it cannot be read.
  std::function<std::expected<protocol::SecretString, std::string>()> password;
  platform::Duration answerWithin = std::chrono::seconds(60);
  // Where the latest picture (picture.ppm) and the sound so far (sound.wav)
  // are saved after "wait" and when the session ends; none: nothing is saved.
  std::optional<std::filesystem::path> saveDirectory{};
  // The overlay auth key for "overlay-login", or why it cannot be read.
  std::function<std::expected<protocol::SecretString, std::string>()> authKey{};
};

// The picture as packed RGB (from BT.709 video range), as binary PPM, and
// the sound as 16-bit mono WAV; false when the file cannot be written.
std::vector<std::uint8_t> rgbOf(const platform::capture::PixelBuffer& picture);
bool savePicture(const std::filesystem::path& path, const platform::capture::PixelBuffer& picture);
bool saveSound(const std::filesystem::path& path, const std::vector<float>& samples, double rate);

// Runs one step and gives its result line; none for a line that is no step.
QCoro::Task<std::optional<std::string>> runStep(StepContext& context, std::string line);

// The steps and their arguments, for the usage text.
extern const std::string_view stepsUsage;

// Whether a line names a known step with arguments in their ranges, before
// anything runs: none when it may run, else its result line ("<step>:
// failed: ..."), which names the range or the known steps.
std::optional<std::string> checkStep(const std::string& line);
// Whether a line is no step or names a step this command knows.
bool knownStep(const std::string& line);

// Whether a step did not get what it asked for: a failure, a refusal, a
// busy Mac or no answer.
bool failedResult(const std::string& line);

}  // namespace brimlock::phone
