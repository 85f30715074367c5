// Streamed text is spoken a sentence at a time: what has arrived so far is
// cut after its last complete sentence, and the rest waits for more text.
#pragma once

#include <string>

namespace ostrel::wyoming {

// Removes and returns the complete sentences at the front of `pending`: text
// up to the last sentence end (".", "!", "?", "…" or a line break, followed by
// white space; or a CJK full stop, exclamation or question mark). Empty when
// no sentence is complete yet.
std::string take_complete_sentences(std::string& pending);

}  // namespace ostrel::wyoming
