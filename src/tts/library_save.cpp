#include "support/atomic_file.h"
#include "support/uuid.h"
#include "tts/library.h"

namespace ostrel {

Result<std::filesystem::path> save_clip(const App& app, std::string_view wav,
                                        const TtsFileMetadata& metadata) {
  auto dir = get_tts_storage_dir(app);
  if (!dir) return fail(dir.error());

  const std::string id = random_uuid_v4();
  std::filesystem::path wav_path = *dir / (id + ".wav");
  // Through a temporary file and a rename, so that a crash never leaves a
  // half-written clip (or sidecar) under its final name.
  if (auto saved = write_file_atomically(wav_path, wav); !saved) {
    return fail("Failed to save audio file", saved.error());
  }
  (void)write_file_atomically(*dir / (id + ".json"), sidecar_text(metadata));
  return wav_path;
}

}  // namespace ostrel
