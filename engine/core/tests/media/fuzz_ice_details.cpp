// A peer's IceDetails signal is read before anything else of it is used.
#include <cstdlib>
#include <exception>
#include <string_view>

#include "brimlock_core/media/ice.hpp"

using namespace brimlock_core::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view signal(reinterpret_cast<const char*>(data), size);
  const auto details = read_details(signal);
  if (!details) return 0;
  if (size > kLongestSignal) std::abort();
  // What was read writes back to text that reads the same.
  for (bool lan : {false, true}) (void)details_within_limits(*details, lan);
  try {
    if (read_details(write_details(*details)) != details) std::abort();
  } catch (const std::exception&) {
    // Text that is not UTF-8 cannot be written back.
  }
  return 0;
}
