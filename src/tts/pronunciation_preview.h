// "What will be spoken": a text after the pronunciation dictionary and after
// the G2P of the voice's language, asked of the speech module only on demand.
#pragma once

#include <utility>  // before Asio on Boost 1.74

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/app.h"
#include "support/result.h"

namespace ostrel {

struct PronunciationPreview {
  char language = 'a';
  std::string dictionary_text;  // after the dictionary
  std::string spoken_text;      // after the G2P's own normalisation where it shows it
  std::string phonemes;         // from the real G2P
};

// Runs the language's G2P on the Python worker in the window's lane. The
// voice may be a blend; its first voice gives the language.
boost::asio::awaitable<Result<PronunciationPreview>> preview_pronunciation(App app,
                                                                           std::string text,
                                                                           std::string voice);

}  // namespace ostrel
