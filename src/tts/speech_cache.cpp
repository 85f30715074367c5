/*
 * A least-recently-used store of whole spoken segments, capped both in entry count and in total
 * samples. A list keeps entries most recent first, and a hash map points into its nodes so that
 * lookups and moves take constant time. One mutex guards both structures and the counters. An
 * engine counter stamps every key, so that raising it empties the cache and turns away late stores
 * from older engines.
 */
#include "tts/speech_cache.h"

#include <bit>
#include <functional>

namespace ostrel {

namespace {

// About two minutes of 24 kHz audio in all (11 MB), in at most 512 entries:
// room for a screen reader's whole vocabulary of short strings.
constexpr std::size_t kEntries = 512;
// 2,880,000 samples; at four bytes a float this is about 11.5 MB.
constexpr std::size_t kSamples = 24000 * 120;

}  // namespace

SpeechCache::SpeechCache(std::size_t max_entries, std::size_t max_samples)
    : max_entries_(max_entries), max_samples_(max_samples) {}

SpeechCache& SpeechCache::instance() {
  static SpeechCache cache(kEntries, kSamples);
  return cache;
}

bool SpeechCache::keeps(std::string_view text) {
  std::size_t chars = 0;
  for (char c : text) {
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character; it
    // stops on reaching the 100th, so texts of at most 99 characters are kept.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars >= kMaxTextChars) return false;
  }
  return true;
}

std::size_t SpeechCache::KeyHash::operator()(const SpeechKey& key) const {
  std::size_t hash = std::hash<std::string>{}(key.text);
  hash = hash * 31 + std::hash<std::string>{}(key.voice);
  // The float's bit pattern is hashed, so it takes part without any rounding.
  hash = hash * 31 + std::bit_cast<std::uint32_t>(key.speed);
  return hash * 31 + key.engine;
}

CachedSpeech SpeechCache::find(const SpeechKey& key) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // splice moves the node to the front without invalidating the iterator the index holds.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->blocks;
}

void SpeechCache::store(SpeechKey key, std::vector<PcmBlock> blocks) {
  std::size_t samples = 0;
  for (const PcmBlock& block : blocks) samples += block.size();
  // A segment longer than the whole sample cap is never stored, and a cap of zero entries keeps
  // nothing.
  if (samples > max_samples_ || max_entries_ == 0) return;
  auto shared = std::make_shared<const std::vector<PcmBlock>>(std::move(blocks));
  std::lock_guard lock(mutex_);
  if (key.engine != engine_) return;  // spoken by an engine since replaced
  // A duplicate key is removed first so that samples_ stays the exact sum over the list.
  if (auto found = index_.find(key); found != index_.end()) {
    samples_ -= found->second->samples;
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.push_front(Entry{key, std::move(shared), samples});
  index_.emplace(std::move(key), entries_.begin());
  samples_ += samples;
  while (entries_.size() > max_entries_ || samples_ > max_samples_) drop_oldest();
}

void SpeechCache::drop_oldest() {
  // Called only while over a cap; since one entry never exceeds the sample cap, the list never
  // empties here.
  const Entry& oldest = entries_.back();
  samples_ -= oldest.samples;
  index_.erase(oldest.key);
  entries_.pop_back();
}

std::uint64_t SpeechCache::engine() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

void SpeechCache::new_engine() {
  std::lock_guard lock(mutex_);
  ++engine_;
  entries_.clear();
  index_.clear();
  samples_ = 0;
}

}  // namespace ostrel
