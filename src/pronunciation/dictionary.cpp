/*
 * Holds the entries and builds one WordTrie per language lazily under a mutex, so concurrent apply
 * calls share each built trie.
 */
#include "pronunciation/dictionary.h"

#include "pronunciation/word_trie.h"

namespace ostrel {

PronunciationDictionary::PronunciationDictionary(std::vector<PronunciationEntry> entries)
    : entries_(std::move(entries)) {}

PronunciationDictionary::~PronunciationDictionary() = default;

const WordTrie& PronunciationDictionary::trie_for(char language) const {
  std::size_t slot = kPronunciationLanguages.find(language);
  // Codes outside kPronunciationLanguages share the extra last slot.
  if (slot == std::string_view::npos) slot = kPronunciationLanguages.size();
  std::lock_guard lock(mutex_);
  // A trie is never replaced, so the returned reference stays valid as long as the dictionary.
  if (!tries_[slot]) tries_[slot] = std::make_unique<const WordTrie>(entries_, language);
  return *tries_[slot];
}

std::string PronunciationDictionary::apply(std::string_view text, char language) const {
  // With no entries the text comes back unchanged and no trie is built.
  if (entries_.empty()) return std::string(text);
  return trie_for(language).apply(text);
}

}  // namespace ostrel
