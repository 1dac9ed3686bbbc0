#pragma once
// The privacy cover's view: on black, centred from top to bottom with 18
// points between items, a phone with radio waves (our own drawing, 64
// points, white at 85 %), the title "这台 Mac 正在被 iPhone 远程使用"
// (semibold, white), the note below it (body size, white at 60 %, several
// lines centred when needed) and, 12 points further down, the bordered
// white button "结束共享" (identifier "privacy-end") that runs `end`.
// 40 points of padding on every side. Texts in the chosen language.

#include <functional>
#include <string>
#include <string_view>

#include "platform/screens/Screens.hpp"

class QImage;

namespace brimlock::host {

class Cover final : public platform::screens::HostedView {
 public:
  static constexpr const char* endIdentifier = "privacy-end";
  static constexpr double spacing = 18;
  static constexpr double padding = 40;
  static constexpr double symbolSize = 64;

  explicit Cover(std::function<void()> end) : end(std::move(end)) {}

  // The view at width x height points (one pixel a point).
  QImage image(int width, int height) const;
  platform::screens::Picture draw(int width, int height) const override;
  bool press(std::string_view identifier) override;

  std::function<void()> end;
};

}  // namespace brimlock::host
