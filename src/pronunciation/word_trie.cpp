/*
 * Builds, for one language, a trie keyed by case-folded code points from the matches of the
 * entries that apply. It rewrites text by walking the trie from each word boundary and taking the
 * longest match that also ends on a boundary. Edges live in one hash map keyed by parent node and
 * character. Entries ending at the same node form a linked list in links_, in the entries' order,
 * and entry_at picks among them. apply copies untouched spans and puts in either the say text or
 * the original word as "[word](/phonemes/)".
 */
#include "pronunciation/word_trie.h"

#include "pronunciation/characters.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

// Every code point, at most 0x10FFFF, fits in the low 21 bits, and the node goes above them. Node
// 3 and 'a' (0x61) give 3 << 21 | 0x61 = 6291553.
std::uint64_t edge_key(std::uint32_t node, char32_t c) {
  return (static_cast<std::uint64_t>(node) << 21) | static_cast<std::uint64_t>(c);
}

// An entry's rank among those of one match: a case-sensitive one and one
// for the language itself go first.
int preference(const PronunciationEntry& entry) {
  // A case-insensitive entry for the language scores 2 and beats a case-sensitive entry for every
  // language, which scores 1; one that is both scores 3.
  return (entry.language ? 2 : 0) + (entry.case_sensitive ? 1 : 0);
}

struct Character {
  char32_t folded;
  std::uint32_t offset;  // of its first byte
};

}  // namespace

WordTrie::WordTrie(const std::vector<PronunciationEntry>& entries, char language)
    : entries_(entries) {
  for (std::uint32_t index = 0; index < entries.size(); ++index) {
    const PronunciationEntry& entry = entries[index];
    if (!entry_applies_to(entry, language)) continue;
    std::uint32_t node = 0;
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < entry.match.size(); ++length) {
      const char32_t c = fold_case(next_code_point(entry.match, pos));
      // nodes_ is the candidate id: a new edge takes the next free node number, while an existing
      // edge keeps its node.
      auto [edge, added] = edges_.try_emplace(edge_key(node, c), nodes_);
      if (added) ++nodes_;
      node = edge->second;
    }
    // Measured in characters; apply never walks further than this from a start.
    if (length > longest_) longest_ = length;
    auto [first, added] = first_link_.try_emplace(node, static_cast<std::uint32_t>(links_.size()));
    if (added) {
      links_.push_back({index, kNone});
    } else {
      // Kept in the entries' order, so that the first of equals wins.
      std::uint32_t last = first->second;
      while (links_[last].next != kNone) last = links_[last].next;
      links_[last].next = static_cast<std::uint32_t>(links_.size());
      links_.push_back({index, kNone});
    }
  }
}

std::uint32_t WordTrie::child(std::uint32_t node, char32_t c) const {
  const auto edge = edges_.find(edge_key(node, c));
  return edge == edges_.end() ? kNone : edge->second;
}

std::uint32_t WordTrie::entry_at(std::uint32_t node, std::string_view matched) const {
  const auto first = first_link_.find(node);
  if (first == first_link_.end()) return kNone;
  std::uint32_t best = kNone;
  for (std::uint32_t link = first->second; link != kNone; link = links_[link].next) {
    const PronunciationEntry& entry = entries_[links_[link].entry];
    // A case-sensitive entry is taken only when the text's bytes equal its match exactly.
    // Case-insensitive ones are matched by the folded walk alone.
    if (entry.case_sensitive && entry.match != matched) continue;
    // The strict comparison keeps the earlier of two entries with equal preference.
    if (best == kNone || preference(entry) > preference(entries_[best])) best = links_[link].entry;
  }
  return best;
}

std::string WordTrie::apply(std::string_view text) const {
  // When no entry applies in this language, the text comes back unchanged.
  if (links_.empty()) return std::string(text);
  std::vector<Character> chars;
  chars.reserve(text.size());
  std::vector<char32_t> raw;
  raw.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto offset = static_cast<std::uint32_t>(pos);
    const char32_t c = next_code_point(text, pos);
    raw.push_back(c);
    // Each character keeps the byte offset where it starts, so positions in chars map back to byte
    // ranges of the original text.
    chars.push_back({fold_case(c), offset});
  }
  const std::size_t n = chars.size();
  // offset_of(n) is text.size(), so a match that runs to the end still has a byte end.
  const auto offset_of = [&](std::size_t i) {
    return i == n ? text.size() : static_cast<std::size_t>(chars[i].offset);
  };
  const auto boundary_before = [&](std::size_t i) {
    // The start and the end of the text always count as boundaries.
    return i == 0 || i == n || is_word_boundary(raw[i - 1], raw[i]);
  };

  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t copied = 0;  // bytes of `text` already in `out`
  for (std::size_t i = 0; i < n;) {
    if (!boundary_before(i)) {
      ++i;
      continue;
    }
    std::uint32_t node = 0;
    std::uint32_t best = kNone;
    std::size_t best_end = i;
    // The walk goes on past a match so that a longer one wins, and it stops after longest_
    // characters or at a missing edge.
    for (std::size_t j = i; j < n && j - i < longest_; ++j) {
      node = child(node, chars[j].folded);
      if (node == kNone) break;
      // A match is only taken when is_word_boundary holds between its last character and the next,
      // or when it reaches the end.
      if (!boundary_before(j + 1)) continue;
      const std::size_t begin = offset_of(i);
      const std::uint32_t found = entry_at(node, text.substr(begin, offset_of(j + 1) - begin));
      if (found != kNone) {
        best = found;
        best_end = j + 1;
      }
    }
    // With no match, the loop moves one character ahead; non-boundary positions are then skipped.
    if (best == kNone) {
      ++i;
      continue;
    }
    const std::size_t begin = offset_of(i);
    const std::size_t end = offset_of(best_end);
    out.append(text.substr(copied, begin - copied));
    const PronunciationEntry& entry = entries_[best];
    if (entry.say) {
      out += *entry.say;
    } else {
      out += '[';
      // The phonemes form wraps the text as written, keeping its own case, not the entry's match.
      out.append(text.substr(begin, end - begin));
      out += "](/";
      out += *entry.phonemes;
      out += "/)";
    }
    // Scanning resumes after the replaced span, so replacements never overlap, and the next copy
    // starts from its end.
    copied = end;
    i = best_end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace ostrel
