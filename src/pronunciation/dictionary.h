// The pronunciation dictionary applied to text: one pass over the text,
// whole words only, the longest entry winning where several begin at one
// place.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pronunciation/entry.h"

namespace ostrel {

class WordTrie;

class PronunciationDictionary {
 public:
  explicit PronunciationDictionary(std::vector<PronunciationEntry> entries);
  ~PronunciationDictionary();

  const std::vector<PronunciationEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // `text` with each entry that applies in `language` replaced where its
  // match stands as a whole word or phrase: a "say" entry by its text, a
  // "phonemes" entry by the G2P's inline form "[word](/phonemes/)". A match
  // begins and ends at word boundaries (punctuation and spaces are
  // boundaries; inside Han, kana or Thai every character boundary is one).
  // At one place the longest match wins; among entries of the same match, a
  // case-sensitive one over one that ignores case, and one for this language
  // over one for every language. Replaced text is not looked at again.
  std::string apply(std::string_view text, char language) const;

 private:
  const WordTrie& trie_for(char language) const;

  std::vector<PronunciationEntry> entries_;
  // Built on first use per language (the last slot: any other code).
  mutable std::mutex mutex_;
  mutable std::array<std::unique_ptr<const WordTrie>, kPronunciationLanguages.size() + 1> tries_;
};

}  // namespace ostrel
