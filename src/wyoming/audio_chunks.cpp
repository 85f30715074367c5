/*
 * Builds the format data that audio events carry, with the timestamp derived from the samples
 * already sent.
 */
#include "wyoming/audio_chunks.h"

namespace ostrel::wyoming {

nlohmann::ordered_json audio_format_data(std::size_t samples_before) {
  return {{"rate", kRate},
          {"width", kWidth},
          {"channels", kChannels},
          {"timestamp", samples_before * 1000 / kRate}};
}

}  // namespace ostrel::wyoming
