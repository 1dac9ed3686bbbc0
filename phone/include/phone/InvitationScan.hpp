#pragma once
// Reading the Mac's one-time invitation off a picture of its window, as a
// phone's camera reads the QR code the panel shows: the code's message is
// the invitation's JSON ({"hostKey", "secret", "expires"}).
//
// The picture is bounded before it is decoded (file size and pixel count),
// and so is the code's message; every failure is a short reason as text that
// never quotes the message, which carries the invitation's secret.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "session/Invitation.hpp"

namespace brimlock::phone {

inline constexpr std::uintmax_t maxPictureBytes = 64 * 1024 * 1024;
inline constexpr int maxPictureSide = 8192;
inline constexpr std::size_t maxCodeMessage = 4096;

// The invitation of the first QR code in the picture (any format Qt reads:
// PNG, PPM, JPEG, ...) whose message is one.
std::expected<session::Invitation, std::string> readInvitation(const std::filesystem::path& picture);
// The same from grey pixels, one byte each, `width` to a row.
std::expected<session::Invitation, std::string> readInvitation(std::span<const std::uint8_t> grey, int width,
                                                               int height);

}  // namespace brimlock::phone
