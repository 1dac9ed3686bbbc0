#pragma once
// How a window element is classed: a standard window, a dialog (or panel)
// or a sheet. The raw values are what callers compare against.

namespace brimlock::host {

enum class WindowKind { standard = 0, dialog = 1, sheet = 2 };

}  // namespace brimlock::host
