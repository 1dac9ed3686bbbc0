#pragma once
// The Touch Bar symbol index: symbol descriptions mapped to symbol names,
// built in a process of its own ("--touch-bar-symbol-index") and cached by the
// Touch Bar reader. The reader and the index's producer come with the Touch
// Bar; until then the index is empty.

#include <ostream>

namespace brimlock::host {

struct TouchBarSymbols {
  // Writes the index as one JSON object to `out` (nothing when encoding fails).
  static void printIndex(std::ostream& out);
};

}  // namespace brimlock::host
