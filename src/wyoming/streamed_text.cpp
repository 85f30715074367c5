#include "wyoming/streamed_text.h"

#include <algorithm>
#include <array>

namespace ostrel::wyoming {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Marks that end a sentence without a space after them.
constexpr std::array<std::string_view, 3> kCjkEnds = {"\xE3\x80\x82", "\xEF\xBC\x81",
                                                      "\xEF\xBC\x9F"};  // 。！？
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";                  // …
// The longest mark and the space after it: a sentence end found at a position
// this close to the end may still change when more text arrives.
constexpr std::size_t kLookahead = kEllipsis.size();

// The end of a sentence that ends at `i`, or 0.
std::size_t sentence_end_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '\n') return i + 1;
  const std::string_view rest = text.substr(i);
  for (const auto end : kCjkEnds) {
    if (rest.starts_with(end)) return i + end.size();
  }
  std::size_t mark = 0;
  if (c == '.' || c == '!' || c == '?')
    mark = 1;
  else if (rest.starts_with(kEllipsis))
    mark = kEllipsis.size();
  if (mark > 0 && i + mark < text.size() && is_space(text[i + mark])) return i + mark + 1;
  return 0;
}

}  // namespace

void StreamedText::add(std::string_view text) {
  pending_.append(text);
  const std::string_view all = pending_;
  // A sentence end found once stays one: what follows a newline, a CJK mark
  // or a mark and its space cannot undo it. Positions near the old end are
  // looked at again, as the bytes after them have arrived only now.
  for (std::size_t i = scanned_; i < all.size(); ++i) {
    cut_ = std::max(cut_, sentence_end_at(all, i));
  }
  scanned_ = all.size() > kLookahead ? all.size() - kLookahead : 0;
}

std::string StreamedText::take_ready() {
  if (pending_.size() - cut_ > max_waiting_) {
    const std::size_t space = std::string_view(pending_).find_last_of(" \t\r\n");
    const bool inside_waiting = space != std::string_view::npos && space + 1 > cut_;
    return take(inside_waiting ? space + 1 : pending_.size());
  }
  return take(cut_);
}

std::string StreamedText::take_all() { return take(pending_.size()); }

std::string StreamedText::take(std::size_t bytes) {
  std::string taken = pending_.substr(0, bytes);
  pending_.erase(0, bytes);
  scanned_ = scanned_ > bytes ? scanned_ - bytes : 0;
  cut_ = cut_ > bytes ? cut_ - bytes : 0;
  return taken;
}

}  // namespace ostrel::wyoming
