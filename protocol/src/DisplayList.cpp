#include "protocol/DisplayList.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "protocol/TextCut.hpp"

namespace brimlock::protocol {
namespace {

bool within(double v) {
  return std::isfinite(v) && std::fabs(v) <= MacDisplay::maxCoordinate;
}

}  // namespace

MacDisplay::MacDisplay(std::uint32_t id_, std::string name_, Rect frame_, std::int64_t pixelWidth_,
                       std::int64_t pixelHeight_, bool main_, bool builtIn_)
    : id(id_),
      name(cutScalars(name_, maxName)),
      frame(frame_),
      pixelWidth(pixelWidth_),
      pixelHeight(pixelHeight_),
      main(main_),
      builtIn(builtIn_) {}

bool MacDisplay::valid() const {
  const Rect r = frame.standardized();
  if (!within(r.origin.x) || !within(r.origin.y) || !within(r.size.width) || !within(r.size.height)) return false;
  if (r.size.width < 1 || r.size.height < 1) return false;
  if (pixelWidth < 1 || pixelWidth > maxPixels || pixelHeight < 1 || pixelHeight > maxPixels) return false;
  return !name.empty();
}

DisplayList::DisplayList(std::vector<MacDisplay> displays_, std::optional<std::uint32_t> shared_,
                         std::optional<std::uint32_t> home_)
    : displays(std::move(displays_)), shared(shared_), home(home_) {
  if (displays.size() > maxDisplays) displays.resize(maxDisplays);
}

bool DisplayList::valid() const {
  if (displays.size() > maxDisplays) return false;
  std::set<std::uint32_t> ids;
  for (const auto& d : displays) {
    if (!d.valid() || !ids.insert(d.id).second) return false;
  }
  if (shared && !ids.contains(*shared)) return false;
  if (home && !ids.contains(*home)) return false;
  return true;
}

DisplayList DisplayList::sharing(std::uint32_t id) const {
  const bool listed = std::any_of(displays.begin(), displays.end(), [&](const MacDisplay& d) { return d.id == id; });
  return DisplayList(displays, listed ? std::optional<std::uint32_t>(id) : shared, home);
}

}  // namespace brimlock::protocol
