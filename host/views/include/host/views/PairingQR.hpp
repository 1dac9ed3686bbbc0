#pragma once
// The invitation as a QR code for the phone's camera, and the image provider
// ("image://pairing/N") through which the panel shows it.

#include <QImage>
#include <QQuickImageProvider>

#include <memory>
#include <mutex>

#include "session/Invitation.hpp"

namespace brimlock::host {

// The QR code of the invitation's JSON bytes, one pixel per module, dark on
// white with a two-module quiet zone; a null image when it cannot be made.
QImage invitationQRImage(const session::Invitation& invite);

// The picture the panel shows now. The provider may be asked from a loader
// thread, so the picture is handed over under a lock.
class PairingPicture {
 public:
  void set(QImage image) {
    std::scoped_lock lock(mutex_);
    image_ = std::move(image);
  }
  QImage get() const {
    std::scoped_lock lock(mutex_);
    return image_;
  }

 private:
  mutable std::mutex mutex_;
  QImage image_;
};

class PairingImageProvider final : public QQuickImageProvider {
 public:
  explicit PairingImageProvider(std::shared_ptr<const PairingPicture> picture)
      : QQuickImageProvider(QQuickImageProvider::Image), picture_(std::move(picture)) {}
  QImage requestImage(const QString&, QSize* size, const QSize&) override {
    auto image = picture_->get();
    if (size) *size = image.size();
    return image;
  }

 private:
  std::shared_ptr<const PairingPicture> picture_;
};

}  // namespace brimlock::host
