// Admission: accepted signal channels and inbound overlay links.

#include "host/HostModel.hpp"

namespace brimlock::host {

void HostModel::onChannel(std::shared_ptr<connectivity::SignalChannel> channel) {
  // Openings, pairing steps and offers are read once admission arrives; until
  // then an accepted channel is closed at once.
  if (channel) channel->close();
}

void HostModel::serveLink(std::shared_ptr<connectivity::NativeLink> link) {
  if (link) link->close();
}

void HostModel::embeddedNodeDisconnected() {}

}  // namespace brimlock::host
