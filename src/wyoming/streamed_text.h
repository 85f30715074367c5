// Streamed text is spoken a sentence at a time: what has arrived so far is
// cut after its last complete sentence, and the rest waits for more text.
//
// A peer decides how much text arrives and how it is cut into chunks, so the
// waiting text is capped and each chunk is scanned once: only the bytes that
// arrived since the last scan (and the few before them that a sentence end
// may span) are looked at again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::wyoming {

class StreamedText {
 public:
  // Text without a sentence end beyond this is spoken anyway, cut after its
  // last white space, so a peer that never ends a sentence cannot make the
  // connection hold more than this and one chunk.
  static constexpr std::size_t kDefaultMaxWaiting = 4 * 1024;

  explicit StreamedText(std::size_t max_waiting = kDefaultMaxWaiting) : max_waiting_(max_waiting) {}

  void add(std::string_view text);
  // Removes and returns the text ready to be spoken: up to the last sentence
  // end (".", "!", "?", "…" or a line break, followed by white space; or a CJK
  // full stop, exclamation or question mark), or, past the cap, up to the
  // last white space (everything when there is none). Empty when nothing is
  // ready yet.
  std::string take_ready();
  // Removes and returns everything, for the end of the stream.
  std::string take_all();

  std::size_t size() const { return pending_.size(); }

 private:
  std::string take(std::size_t bytes);

  std::size_t max_waiting_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes whose sentence ends have been found
  std::size_t cut_ = 0;      // the end of the last complete sentence
};

}  // namespace ostrel::wyoming
