/*
 * Turns one snapshot into a title, a status line and a delay estimate.
 */
#include "connectivity/signalling/PathReport.hpp"

#include "protocol/XText.hpp"

namespace brimlock::connectivity {

using protocol::XText;

std::string PathReport::pathTitle() const {
  if (native) return remoteType;
  return localType + " \u2194 " + remoteType;
}

std::string PathReport::text() const {
  // The separator belongs to this piece, so an unknown round trip leaves no gap in the line.
  const std::string roundTrip = rttMS ? " \u00B7 RTT " + std::to_string(*rttMS) + " ms" : std::string();
  if (native)
    return XText::text("%1$@ · %2$@%3$@ · 收到 %4$@ 条消息", localType, remoteType, roundTrip,
                       std::to_string(received));
  return XText::text("%1$@ ↔ %2$@%3$@ · 丢失 %4$@ / 收到 %5$@ 包", localType, remoteType, roundTrip,
                     std::to_string(lost), std::to_string(received));
}

std::optional<std::int64_t> PathReport::frameDelay(std::optional<std::int64_t> host) const {
  // A zero counts as known. With host 5, round trip 31, queued 8 and decode 4 the sum is 5 + 15 +
  // 8 + 4 = 32, as the halving drops the fraction.
  if (!host || !rttMS || !queuedMS || !decodeMS) return std::nullopt;
  return *host + *rttMS / 2 + *queuedMS + *decodeMS;
}

}  // namespace brimlock::connectivity
