/*
 * Builds a session description from its Init and judges whether a description's fields fit
 * together. The constructor chooses the version and cuts free text to its limits but refuses
 * nothing; wellFormed() is the separate check, and a receiver has to call it after decoding.
 */
#include "session/Description.hpp"

#include "protocol/TextCut.hpp"

namespace brimlock::session {
namespace {

std::optional<std::string> cut(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  return protocol::cutGraphemes(*text, limit);
}

}  // namespace

Description::Description(Init init, protocol::Date issuedAt)
    : version(init.media ? 2 : 1),
      kind(init.kind),
      request(init.request),
      issued(issuedAt),
      recipient(std::move(init.recipient)),
      sender(std::move(init.sender)),
      name(protocol::cutGraphemes(init.name, nameLimit)),
      route(init.route),
      control(init.control),
      region(init.region),
      resumes(init.resumes),
      tailAddress(std::move(init.tailAddress)),
      quality(init.quality),
      launcher(init.launcher),
      phoneAspect(init.phoneAspect),
      viewport(init.viewport),
      adaptiveStage(init.adaptiveStage),
      hostGlide(init.hostGlide),
      quic(std::move(init.quic)),
      media(std::move(init.media)),
      busy(cut(init.busy, busyLimit)),
      refused(cut(init.refused, refusedLimit)),
      pairedOnly(init.pairedOnly),
      viewing(cut(init.viewing, viewingLimit)),
      takeOver(init.takeOver),
      limits(init.limits),
      wantsStage(init.wantsStage),
      wantsDisplay(init.wantsDisplay),
      follows(init.follows),
      sdp(std::move(init.sdp)) {
  if (init.features) {
    std::vector<std::string> kept;
    // Entries past featureCountLimit are dropped without an error. An absent list stays absent,
    // while an empty one stays present and empty.
    for (const auto& feature : *init.features) {
      if (kept.size() == featureCountLimit) break;
      kept.push_back(protocol::cutGraphemes(feature, featureLengthLimit));
    }
    features = std::move(kept);
  }
}

bool Description::isControlSession() const {
  return control == true && !viewing && !pairedOnly && !busy && !refused;
}

bool Description::wellFormed() const {
  // Busy and refused count by being present, pairedOnly only when true. A pairedOnly that is
  // present but false fails both branches below, so it is malformed with or without another
  // marker.
  const int markers = (busy ? 1 : 0) + (refused ? 1 : 0) + (pairedOnly == true ? 1 : 0);
  bool shaped = false;
  if (markers == 1) {
    shaped = pairedOnly != false && kind == Kind::answer && version == 1 && sdp.empty() && !media && !quic && !region &&
             !control && !launcher && !resumes && !takeOver && !viewing;
  } else if (markers == 0 && !pairedOnly) {
    if (version == 1) {
      shaped = !media && sdp.find(fingerprintLine) != std::string::npos;
    } else if (version == 2) {
      // Version 2 carries its media setup in place of SDP, so the fields that go with version 1
      // must be missing.
      shaped = media && media->valid(route) && sdp.empty() && !quic && !resumes && region;
    }
  }
  // A marker answer has version 1, so viewing can never go together with busy, refused or
  // pairedOnly.
  if (shaped && viewing) shaped = kind == Kind::answer && version == 2 && control != true;
  return shaped;
}

}  // namespace brimlock::session
