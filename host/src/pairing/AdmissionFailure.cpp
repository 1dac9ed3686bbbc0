#include "host/pairing/AdmissionFailure.hpp"

namespace brimlock::host {

namespace {

template <class... F>
struct Visit : F... {
  using F::operator()...;
};

}  // namespace

std::optional<connectivity::LinkError> linkError(const AdmissionFailure& failure) {
  if (const auto* link = std::get_if<connectivity::LinkError>(&failure)) return *link;
  if (const auto* channel = std::get_if<connectivity::SignalChannel::Failure>(&failure))
    if (const auto* link = std::get_if<connectivity::LinkError>(channel)) return *link;
  return std::nullopt;
}

std::optional<session::IdentityError::Kind> identityErrorKind(const AdmissionFailure& failure) {
  const session::IdentityFailure* identity = std::get_if<session::IdentityFailure>(&failure);
  if (const auto* channel = std::get_if<connectivity::SignalChannel::Failure>(&failure))
    identity = std::get_if<session::IdentityFailure>(channel);
  if (!identity) return std::nullopt;
  if (const auto* error = session::identityError(*identity)) return error->kind();
  return std::nullopt;
}

std::string describe(const AdmissionFailure& failure) {
  return std::visit(
      Visit{[](connectivity::LinkError error) { return connectivity::errorDescription(error); },
            [](const session::IdentityFailure& error) { return session::describe(error); },
            [](const connectivity::SignalChannel::Failure& error) { return connectivity::describe(error); },
            [](const platform::webrtc::Error& error) { return error.text; },
            [](const connectivity::CloudFailure& cloud) { return cloud.text(); }},
      failure);
}

}  // namespace brimlock::host
