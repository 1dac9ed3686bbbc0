#pragma once
// Counting and cutting UTF-8 text, as the records' limits count it: by
// Unicode scalar values (code points) or by grapheme clusters (what a reader
// sees as one character: a letter with its combining marks, an emoji with
// its modifiers and joiners). Nothing is appended to mark a cut.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock::protocol {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

std::size_t scalarCount(std::string_view text);
// The first `limit` code points; may split a grapheme cluster.
std::string cutScalars(std::string_view text, std::size_t limit);

std::size_t graphemeCount(std::string_view text);
// The first `limit` grapheme clusters.
std::string cutGraphemes(std::string_view text, std::size_t limit);
// Byte offsets of the cluster boundaries, from 0 to text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

}  // namespace brimlock::protocol
