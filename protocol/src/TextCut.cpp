#include "protocol/TextCut.hpp"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace brimlock::protocol {
namespace {

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Plain ASCII without CR clusters byte by byte (CR LF is one cluster).
bool simpleAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

struct BreakIteratorClose {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// One character break iterator per thread: opening one is the costly part.
UBreakIterator* characterBreaks() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator{[] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return U_SUCCESS(status) ? b : nullptr;
  }()};
  return iterator.get();
}

// Calls `each(offset)` for every boundary after 0; stops when it returns false.
template <class F>
void forEachBoundary(std::string_view text, F&& each) {
  UBreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (breaks == nullptr || U_FAILURE(status)) {
    // Without ICU's data, fall back to code points rather than lose text.
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if ((i == text.size() || !isContinuation(text[i])) && !each(i)) break;
    }
    utext_close(ut);
    return;
  }
  ubrk_setUText(breaks, ut, &status);
  for (int32_t p = ubrk_next(breaks); p != UBRK_DONE; p = ubrk_next(breaks)) {
    if (!each(static_cast<std::size_t>(p))) break;
  }
  // The iterator keeps a shallow clone of `ut`; the next call replaces it
  // before it is read again.
  utext_close(ut);
}

}  // namespace

std::size_t scalarCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += isContinuation(c) ? 0 : 1;
  return n;
}

std::string cutScalars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(text[i])) continue;
    if (seen == limit) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::size_t graphemeCount(std::string_view text) {
  if (simpleAscii(text)) return text.size();
  std::size_t n = 0;
  forEachBoundary(text, [&](std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string cutGraphemes(std::string_view text, std::size_t limit) {
  if (simpleAscii(text)) return std::string(text.substr(0, std::min(limit, text.size())));
  if (limit == 0) return {};
  std::size_t n = 0;
  std::size_t end = text.size();
  forEachBoundary(text, [&](std::size_t offset) {
    if (++n == limit) {
      end = offset;
      return false;
    }
    return true;
  });
  return std::string(text.substr(0, end));
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> out{0};
  if (simpleAscii(text)) {
    for (std::size_t i = 1; i <= text.size(); ++i) out.push_back(i);
    return out;
  }
  forEachBoundary(text, [&](std::size_t offset) {
    out.push_back(offset);
    return true;
  });
  return out;
}

bool isUtf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

}  // namespace brimlock::protocol
