/*
 * Works out two inputs for the text pass from a request: the language letter of its voice, which
 * is '\0' for an empty or all-white-space voice, and the pronunciation dictionary that applies, if
 * any.
 */
#include "tts/spoken_text.h"

#include "pronunciation/dictionary_store.h"
#include "support/utf8.h"

namespace ostrel {

char voice_language(std::string_view voice) {
  voice = trim_unicode_whitespace(voice);
  return voice.empty() ? '\0' : voice.front();
}

std::shared_ptr<const PronunciationDictionary> request_dictionary(const App& app,
                                                                  const TtsRequest& request) {
  if (!request.pronunciations) return nullptr;
  // A dictionary carried by the request wins over the app's current one.
  auto dictionary =
      request.dictionary ? request.dictionary : current_pronunciations(app).dictionary;
  if (!dictionary || dictionary->empty()) return nullptr;
  return dictionary;
}

}  // namespace ostrel
