#pragma once
// WindowOrder: the launcher's window entries by recent use. `recent` holds
// the windows the user chose directly, most recent first; while the chosen
// window is the one shown, the window used before it comes first, so that
// one tap switches back.

#include <optional>
#include <vector>

#include "protocol/LaunchItem.hpp"
#include "protocol/Uuid.hpp"

namespace brimlock::phone {

class WindowOrder {
 public:
  WindowOrder() = default;

  // A finished choice of `target`, with `window` the window now shown.
  void record(const protocol::Uuid& target, const std::optional<protocol::Uuid>& window);
  // The window entries, recent ones first, then the rest in catalog order.
  std::vector<protocol::LaunchItem> ordered(const std::vector<protocol::LaunchItem>& items,
                                            const std::optional<protocol::Uuid>& showing) const;

  const std::vector<protocol::Uuid>& recent() const { return recent_; }
  // True when the last choice did not end with the chosen entry shown as the window.
  bool choseApp() const { return choseApp_; }

 private:
  std::vector<protocol::Uuid> recent_;
  bool choseApp_ = false;
};

}  // namespace brimlock::phone
