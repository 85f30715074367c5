// What CHAR and KEY messages say. A letter on its own is read by the model
// as a word ("a" as the article), so English voices get the names of
// letters, digits, signs and keys spelled out; other voices get the
// character itself.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::sd {

// A CHAR message: one character, or "space".
std::string spoken_char(std::string_view text, bool english);
// A KEY message: a key name ("a", "kp-enter", "double-quote", "f5") after any
// modifiers joined by "_" ("shift_a", "control_alt_delete").
std::string spoken_key(std::string_view key, bool english);

}  // namespace ostrel::sd
