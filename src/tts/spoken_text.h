// The text the model is given: the request's own words with the
// pronunciation dictionary applied in the language of the voice.
#pragma once

#include <memory>
#include <string_view>

#include "core/app.h"
#include "pronunciation/dictionary.h"
#include "tts/generation.h"

namespace ostrel {

// The language a voice speaks: the first letter of its name, of the first
// name in a blend.
char voice_language(std::string_view voice);

// The dictionary a request speaks with: its own, else the file's as it stands
// now; null when the request opted out or the dictionary is empty.
std::shared_ptr<const PronunciationDictionary> request_dictionary(const App& app,
                                                                  const TtsRequest& request);

}  // namespace ostrel
