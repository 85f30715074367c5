/*
 * Turns the text of CHAR and KEY messages into words for the model to say. For English voices,
 * char_name gives single ASCII characters their names from fixed tables. append_key resolves one
 * key name, calling itself for keypad keys. Other voices get the text back almost unchanged.
 * append_word joins the pieces with single spaces, and a name it finds empty adds nothing.
 */
#include "sd_module/spoken_keys.h"

#include <array>
#include <utility>

namespace ostrel::sd {

namespace {

// Indexed by offset from 'a', so upper and lower case letters share one entry.
constexpr std::array<std::string_view, 26> kLetters{
    "ay",  "bee", "see", "dee", "ee",         "ef", "jee", "aitch", "eye",
    "jay", "kay", "el",  "em",  "en",         "oh", "pee", "cue",   "ar",
    "ess", "tee", "you", "vee", "double you", "ex", "why", "zee"};
// Digits, and the numbers of function keys.
constexpr std::array<std::string_view, 25> kNumbers{
    "zero",       "one",        "two",          "three",      "four",     "five",     "six",
    "seven",      "eight",      "nine",         "ten",        "eleven",   "twelve",   "thirteen",
    "fourteen",   "fifteen",    "sixteen",      "seventeen",  "eighteen", "nineteen", "twenty",
    "twenty one", "twenty two", "twenty three", "twenty four"};

// char_name searches this table linearly; a character that is in no table and no letter or digit
// range has no name.
constexpr std::pair<char, std::string_view> kSigns[] = {
    {' ', "space"},         {'.', "dot"},         {',', "comma"},         {';', "semicolon"},
    {':', "colon"},         {'!', "exclamation"}, {'?', "question mark"}, {'\'', "apostrophe"},
    {'"', "quote"},         {'(', "left paren"},  {')', "right paren"},   {'[', "left bracket"},
    {']', "right bracket"}, {'{', "left brace"},  {'}', "right brace"},   {'<', "less than"},
    {'>', "greater than"},  {'-', "dash"},        {'_', "underscore"},    {'/', "slash"},
    {'\\', "backslash"},    {'@', "at"},          {'#', "hash"},          {'$', "dollar"},
    {'%', "percent"},       {'&', "and"},         {'*', "star"},          {'+', "plus"},
    {'=', "equals"},        {'|', "bar"},         {'~', "tilde"},         {'`', "grave"},
    {'^', "caret"},
};

// Matched whole and before every other rule in append_key, for names whose spoken form is not
// simply the name with dashes turned into spaces.
constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"prior", "page up"},
    {"next", "page down"},
    {"num-lock", "num lock"},
    {"scroll-lock", "scroll lock"},
    {"double-quote", "double quote"},
    {"window", "windows"},
};

// The name of one ASCII character, or nothing for others.
std::string_view char_name(char c) {
  if (c >= 'a' && c <= 'z') return kLetters[static_cast<std::size_t>(c - 'a')];
  if (c >= 'A' && c <= 'Z') return kLetters[static_cast<std::size_t>(c - 'A')];
  if (c >= '0' && c <= '9') return kNumbers[static_cast<std::size_t>(c - '0')];
  for (const auto& [sign, name] : kSigns) {
    if (sign == c) return name;
  }
  return {};
}

void append_word(std::string& out, std::string_view word) {
  // Skipping empty words means a missing name never leaves a double space or a leading space.
  if (word.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

// One key after the modifiers: a known key, a keypad key ("kp-enter",
// "kp-5", "kp--"), a single character, a function key ("f5"), or a name
// whose dashes become spaces.
void append_key(std::string& out, std::string_view key) {
  for (const auto& [name, words] : kKeys) {
    if (name == key) return append_word(out, words);
  }
  // The size check keeps a bare "kp-" out of this branch. For "kp--", the rest is "-", which
  // char_name calls "dash", giving "keypad dash".
  if (key.starts_with("kp-") && key.size() > 3) {
    append_word(out, "keypad");
    return append_key(out, key.substr(3));
  }
  // A character with no name, such as a non-ASCII byte, is said as the character itself.
  if (key.size() == 1) {
    const std::string_view name = char_name(key[0]);
    return append_word(out, name.empty() ? key : name);
  }
  // Only "f" followed by one or two digits gets here, so stoi sees digits alone. "f5" gives "ef
  // five", while "f25" and above are past kNumbers and fall through to be said as written.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
      key.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    const auto number = static_cast<std::size_t>(std::stoi(std::string(key.substr(1))));
    if (number < kNumbers.size()) {
      append_word(out, "ef");
      return append_word(out, kNumbers[number]);
    }
  }
  // Any other name, for example "caps-lock", is said as "caps lock".
  std::string words(key);
  for (char& c : words) c = c == '-' ? ' ' : c;
  append_word(out, words);
}

}  // namespace

std::string spoken_char(std::string_view text, bool english) {
  // A non-English voice gets a literal space for "space".
  if (text == "space") return english ? "space" : " ";
  // Text of more than one character, and any text for a non-English voice, is returned unchanged.
  if (!english || text.size() != 1) return std::string(text);
  const std::string_view name = char_name(text[0]);
  return std::string(name.empty() ? text : name);
}

std::string spoken_key(std::string_view key, bool english) {
  std::string out;
  // Modifiers come first, each ended by "_"; the key "_" itself is the last part.
  std::size_t end;
  // Each modifier is split off at its "_" as long as something follows it. "control_alt_delete"
  // yields "control" and "alt", leaving the key "delete". In "shift__" the first "_" ends "shift"
  // and the second is the key.
  while (key.size() > 1 && (end = key.find('_')) != std::string_view::npos &&
         end + 1 < key.size()) {
    append_word(out, key.substr(0, end));
    key.remove_prefix(end + 1);
  }
  if (english) {
    append_key(out, key);
  } else {
    std::string words(key);
    // Dashes become spaces only in keys longer than one character, so the key "-" itself is kept.
    for (char& c : words) c = (c == '-' && words.size() > 1) ? ' ' : c;
    append_word(out, words);
  }
  return out;
}

}  // namespace ostrel::sd
