// A trie over the case-folded characters of the dictionary's matches, walked
// from each word start of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pronunciation/entry.h"

namespace ostrel {

class WordTrie {
 public:
  // The entries that apply in `language`; `entries` must outlive the trie.
  WordTrie(const std::vector<PronunciationEntry>& entries, char language);

  std::string apply(std::string_view text) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // The node reached from `node` by `c`, or kNone.
  std::uint32_t child(std::uint32_t node, char32_t c) const;
  // The best entry ending at `node` whose match fits the text `matched`, or kNone.
  std::uint32_t entry_at(std::uint32_t node, std::string_view matched) const;

  const std::vector<PronunciationEntry>& entries_;
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
  std::uint32_t nodes_ = 1;  // the root is node 0
  // The entries that end at a node: the first one's link, then each link's next.
  std::unordered_map<std::uint32_t, std::uint32_t> first_link_;
  struct Link {
    std::uint32_t entry;
    std::uint32_t next;
  };
  std::vector<Link> links_;
  std::size_t longest_ = 0;  // characters
};

}  // namespace ostrel
