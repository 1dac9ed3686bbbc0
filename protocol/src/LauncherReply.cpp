/*
 * Cuts a batch of launch items into page replies of bounded length, and picks the first rendering
 * of a picture that fits the byte limit.
 */
#include "protocol/LauncherReply.hpp"

#include <algorithm>

namespace brimlock::protocol {

std::vector<LauncherReply> LauncherReply::pages(const Uuid& request, std::span<const LaunchItem> batch,
                                                bool finalBatch) {
  std::vector<LauncherReply> out;
  std::size_t start = 0;
  // The body runs before the test, so an empty batch still yields one empty page that can carry
  // the last flag.
  do {
    const std::size_t end = std::min(start + pageSize, batch.size());
    Page page{request,
              std::vector<LaunchItem>(batch.begin() + static_cast<std::ptrdiff_t>(start),
                                      batch.begin() + static_cast<std::ptrdiff_t>(end)),
              false};
    page.last = finalBatch && end == batch.size();
    out.emplace_back(std::move(page));
    start = end;
  } while (start < batch.size());
  return out;
}

std::optional<Bytes> LauncherReply::fitted(std::size_t steps,
                                           const std::function<std::optional<Bytes>(std::size_t)>& render) {
  // Steps are tried from 0 upwards; a failed or oversized rendering just moves on to the next.
  for (std::size_t step = 0; step < steps; ++step) {
    auto picture = render(step);
    if (picture && picture->size() <= maxImageBytes) return picture;
  }
  return std::nullopt;
}

}  // namespace brimlock::protocol
