#pragma once
// Choosing which of this side's candidate lines to signal.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::transport::ice {

// Keeps, in order, the lines that `allowed` accepts and none of whose
// tokens (runs of bytes other than space, tab, line feed, form feed and
// carriage return) equals an entry of `excluded`, up to `limit` lines;
// lines after the limit is reached are not tested. The caller supplies the
// allowed rule, so this layer needs nothing of the media session.
std::vector<std::string> select_candidates(std::vector<std::string> lines, std::size_t limit,
                                           const std::function<bool(std::string_view)>& allowed,
                                           std::span<const std::string> excluded);

}  // namespace brimlock_net::transport::ice
