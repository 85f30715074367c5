// Recently spoken short segments, kept whole. A screen reader sends the same
// short texts again and again ("File menu", "Button", a letter while
// spelling); these are answered from memory, without waiting for the Python
// worker, which may still be busy with a message that was just stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel {

// Mono samples at 24000 Hz, floats in [-1, 1].
using PcmBlock = std::vector<float>;
using CachedSpeech = std::shared_ptr<const std::vector<PcmBlock>>;

// Everything the model's output depends on: the exact text the model is
// given (after any rewriting of the segment), the canonical voice, the speed
// and the engine that spoke it.
struct SpeechKey {
  std::string text;
  std::string voice;
  float speed = 1.0f;
  std::uint64_t engine = 0;

  bool operator==(const SpeechKey&) const = default;
};

class SpeechCache {
 public:
  // Texts of fewer characters than this are kept.
  static constexpr std::size_t kMaxTextChars = 100;

  SpeechCache(std::size_t max_entries, std::size_t max_samples);

  // The one cache of the process.
  static SpeechCache& instance();

  // Whether a segment of this text is short enough to be kept.
  static bool keeps(std::string_view text);
  // The blocks spoken for `key`, or nothing.
  CachedSpeech find(const SpeechKey& key);
  // Keeps `blocks`, dropping the least recently used entries past the caps.
  void store(SpeechKey key, std::vector<PcmBlock> blocks);
  // The engine that speaks now; raised by every initialisation, so that what
  // an earlier engine spoke is never found again.
  std::uint64_t engine() const;
  void new_engine();

 private:
  struct KeyHash {
    std::size_t operator()(const SpeechKey& key) const;
  };
  struct Entry {
    SpeechKey key;
    CachedSpeech blocks;
    std::size_t samples = 0;
  };

  void drop_oldest();

  const std::size_t max_entries_;
  const std::size_t max_samples_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<SpeechKey, std::list<Entry>::iterator, KeyHash> index_;
  std::size_t samples_ = 0;
  std::uint64_t engine_ = 0;
};

}  // namespace ostrel
