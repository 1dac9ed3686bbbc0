#pragma once
// Callbacks that other queues call (a listener's, the overlay node's): each
// call is carried to the main actor and runs there on the model, unless the
// model has gone by then.

#include <utility>

#include "platform/runtime/Runtime.hpp"
#include "platform/system/Published.hpp"

namespace brimlock::host {

using platform::ObservableObject;
using platform::Published;
using platform::Weak;
using platform::WeakAnchor;

// A callback that posts `(model->*method)(args..., bound...)` to `main`, where
// args are the callback's own arguments; `bound` are copied into every call.
template <class Model, class... Params, class... Bound>
auto onMain(platform::MainActor& main, Weak<Model> self, void (Model::*method)(Params...), Bound... bound) {
  return [&main, self, method, ... bound = std::move(bound)](auto... args) {
    main.post([self, method, ... args = std::move(args), ... bound = bound]() mutable {
      if (auto* model = self.lock()) (model->*method)(std::move(args)..., std::move(bound)...);
    });
  };
}

}  // namespace brimlock::host
