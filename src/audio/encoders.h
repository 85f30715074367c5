// The encoder of each container, behind make_audio_encoder.
#pragma once

#include <memory>

#include "audio_encoder.h"

namespace ostrel {

std::unique_ptr<AudioEncoder> make_pcm_encoder();
std::unique_ptr<AudioEncoder> make_wav_encoder();
Result<std::unique_ptr<AudioEncoder>> make_mp3_encoder();
Result<std::unique_ptr<AudioEncoder>> make_opus_encoder();
Result<std::unique_ptr<AudioEncoder>> make_flac_encoder();
Result<std::unique_ptr<AudioEncoder>> make_aac_encoder();

}  // namespace ostrel
