/*
 * Picks one action by priority, sync before pending before a capped pass, and dates it from
 * lastSubmit; without saving, passes wait 0.12, 0.2 and 0.2.
 */
#include "connectivity/codecs/StillRefresh.hpp"

namespace brimlock::connectivity {

StillRefresh::Decision StillRefresh::decide(bool needSync, bool saving, bool pending, std::int64_t passes,
                                            double lastSubmit) {
  if (needSync) return {Action::keyframe, lastSubmit + 0.12};
  if (pending) return {Action::refresh, lastSubmit + 0.07};
  if (passes >= (saving ? 1 : 3)) return {Action::none, 0};
  return {Action::pass, lastSubmit + (passes == 0 ? 0.12 : 0.2)};
}

}  // namespace brimlock::connectivity
