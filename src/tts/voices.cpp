/*
 * Holds the advertised voice list and the full set of known voice keys, checks speeds against the
 * allowed range, and parses voice blends. parse_voice_blend splits the text at each '+' and hands
 * each part to parse_blend_part. That function trims spaces, reads an optional bracketed weight
 * and checks the name against the known keys. canonical_text turns a parsed blend back into the
 * text the engine is given.
 */
#include "tts/voices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "support/text_format.h"

namespace ostrel {

// A new vector is built from the literal on each call; every entry also appears in kKnownVoices.
std::vector<std::string> get_available_voices() {
  return {"af_heart",   "af_bella", "af_nicole",   "af_sarah",  "af_sky",  "am_adam",
          "am_michael", "bf_emma",  "bf_isabella", "bm_george", "bm_lewis"};
}

}  // namespace ostrel

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 54> kKnownVoices = {
    "af_heart",  "af_alloy",    "af_aoede",  "af_bella",   "af_jessica",  "af_kore",
    "af_nicole", "af_nova",     "af_river",  "af_sarah",   "af_sky",      "am_adam",
    "am_echo",   "am_eric",     "am_fenrir", "am_liam",    "am_michael",  "am_onyx",
    "am_puck",   "am_santa",    "bf_alice",  "bf_emma",    "bf_isabella", "bf_lily",
    "bm_daniel", "bm_fable",    "bm_george", "bm_lewis",   "jf_alpha",    "jf_gongitsune",
    "jf_nezumi", "jf_tebukuro", "jm_kumo",   "zf_xiaobei", "zf_xiaoni",   "zf_xiaoxiao",
    "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",  "zm_yunxia",  "zm_yunyang",  "ef_dora",
    "em_alex",   "em_santa",    "ff_siwis",  "hf_alpha",   "hf_beta",     "hm_omega",
    "hm_psi",    "if_sara",     "im_nicola", "pf_dora",    "pm_alex",     "pm_santa"};

}  // namespace

std::span<const std::string_view> known_voices() { return kKnownVoices; }

// A linear search over the 54 keys; the match is exact and case-sensitive, with no trimming.
bool is_known_voice(std::string_view voice) {
  return std::find(kKnownVoices.begin(), kKnownVoices.end(), voice) != kKnownVoices.end();
}

bool is_usable_speed(float speed) { return speed >= kMinSpeed && speed <= kMaxSpeed; }

namespace {

// Trims only ASCII spaces, not tabs or other white space, so "af_sky\t" stays unknown.
std::string_view trimmed_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

Result<VoiceBlendPart> parse_blend_part(std::string_view part) {
  part = trimmed_spaces(part);
  VoiceBlendPart parsed;
  std::string_view name = part;
  // Example: "af_bella ( 2 )" gives the name "af_bella" and the weight text "2"; a part with no
  // '(' is all name and keeps weight 1.
  if (const std::size_t open = part.find('('); open != std::string_view::npos) {
    name = trimmed_spaces(part.substr(0, open));
    if (!part.ends_with(')')) return fail("Invalid voice blend part \"" + std::string(part) + "\"");
    const std::string_view weight = trimmed_spaces(part.substr(open + 1, part.size() - open - 2));
    const char* end = weight.data() + weight.size();
    // from_chars must consume the whole weight text: "2x" stops short of the end and fails. An
    // empty text, "inf", "nan", 0 and negatives are rejected by the checks that follow.
    const auto [stop, error] = std::from_chars(weight.data(), end, parsed.weight);
    if (weight.empty() || error != std::errc() || stop != end || !std::isfinite(parsed.weight) ||
        parsed.weight <= 0.0f) {
      return fail("Invalid weight \"" + std::string(weight) + "\" for voice \"" +
                  std::string(name) + "\" (a finite number above 0)");
    }
  }
  // The name is checked after the weight, so a bad weight is reported even when the name is also
  // unknown.
  if (!is_known_voice(name)) return fail("Unknown voice \"" + std::string(name) + "\"");
  parsed.name = std::string(name);
  return parsed;
}

}  // namespace

std::string VoiceBlend::canonical_text() const {
  // A single part is written as its bare name even when it carries a weight, so "af_sky(3)"
  // becomes "af_sky".
  if (parts.size() == 1) return parts.front().name;
  std::string text;
  for (const VoiceBlendPart& part : parts) {
    if (!text.empty()) text += '+';
    text += part.name;
    // Weights of exactly 1 are left out, so af_bella weighing 2 and af_sky weighing 1 give
    // af_bella with its bracketed weight, then "+af_sky".
    if (part.weight != 1.0f) text += "(" + float_text(part.weight) + ")";
  }
  return text;
}

Result<VoiceBlend> parse_voice_blend(std::string_view text) {
  // Text of spaces only gets "No voice given" rather than an unknown-voice error.
  if (trimmed_spaces(text).empty()) return fail("No voice given");
  VoiceBlend blend;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // The count is checked before each part is parsed, so a ninth part fails even when the first
    // eight are valid.
    if (blend.parts.size() == kMaxBlendVoices) {
      return fail("A blend mixes at most " + std::to_string(kMaxBlendVoices) + " voices");
    }
    // With no '+' left, the length npos takes the rest of the text. An empty part from "a++b" or a
    // trailing '+' fails as an unknown voice.
    auto part =
        parse_blend_part(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (!part) return fail(part.error());
    blend.parts.push_back(std::move(*part));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return blend;
}

}  // namespace ostrel
