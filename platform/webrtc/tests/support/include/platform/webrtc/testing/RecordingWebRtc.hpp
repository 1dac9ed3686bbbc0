/*
 * Calls pass straight to a real component held by value, except that making a factory or a
 * connection also leaves a record here. makeFactory wraps the real factory, and the wrapper notes
 * each connection before handing the same shared object to its caller. A test reaches the
 * connection through `factory` and then last(), once the code under test has made both.
 */
#pragma once
// The real webrtcbin component, keeping every peer connection it makes so a
// test can watch gathering and read statistics of the connection under test.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/GstWebRtc.hpp"

namespace platform::webrtc::testing {

class RecordingWebRtc final : public WebRtc {
 public:
  class Factory final : public PeerConnectionFactory {
   public:
    explicit Factory(std::shared_ptr<PeerConnectionFactory> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<VideoSource> videoSource(bool screencast) override { return inner_->videoSource(screencast); }
    std::shared_ptr<VideoTrack> videoTrack(const std::shared_ptr<VideoSource>& source, const std::string& id) override {
      return inner_->videoTrack(source, id);
    }
    std::shared_ptr<PeerConnection> peerConnection(const Configuration& configuration,
                                                   const MediaConstraints& constraints,
                                                   std::weak_ptr<PeerConnectionDelegate> delegate) override {
      auto made = inner_->peerConnection(configuration, constraints, std::move(delegate));
      // The list shares ownership, so a connection stays alive here after its user has let go of
      // it.
      connections.push_back(made);
      return made;
    }
    // Null before the first connection; after two, the second.
    std::shared_ptr<PeerConnection> last() const { return connections.empty() ? nullptr : connections.back(); }
    std::vector<std::shared_ptr<PeerConnection>> connections;

   private:
    std::shared_ptr<PeerConnectionFactory> inner_;
  };

  void initializeSsl() override { inner.initializeSsl(); }
  std::vector<VideoCodecInfo> supportedCodecs() const override { return inner.supportedCodecs(); }
  std::shared_ptr<PeerConnectionFactory> makeFactory(std::optional<VideoCodecInfo> preferred) override {
    factory = std::make_shared<Factory>(inner.makeFactory(std::move(preferred)));
    return factory;
  }

  GstWebRtc inner;
  // Null until makeFactory runs; a further call replaces it, and the new one starts with an empty
  // list.
  std::shared_ptr<Factory> factory;
};

}  // namespace platform::webrtc::testing
