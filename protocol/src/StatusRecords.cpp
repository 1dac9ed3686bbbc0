/*
 * Bounds cursor images and shortens controller names.
 */
#include "protocol/StatusRecords.hpp"

#include "protocol/TextCut.hpp"

namespace brimlock::protocol {

bool CursorImage::valid() const {
  // The hot spot may equal the width or height, so the far edge counts as inside.
  return width >= 1 && width <= 128 && height >= 1 && height <= 128 && hotX >= 0 && hotX <= width && hotY >= 0 &&
         hotY <= height && !png.empty() && png.size() <= maxBytes;
}

ControllerState::ControllerState(std::optional<std::string> name_, bool you_) : you(you_) {
  // Cutting by graphemes never splits a visible character.
  if (name_) name = cutGraphemes(*name_, maxName);
}

}  // namespace brimlock::protocol
