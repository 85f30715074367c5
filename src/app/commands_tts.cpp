// The speech commands: initialisation, generation and the audio library.
#include "app/commands.h"
#include "app/window_generations.h"
#include "core/logger.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "tts/bridge.h"
#include "tts/generation.h"
#include "tts/library.h"

namespace ostrel {

namespace {

// Writes a System-category entry at a chosen level, for the places where the level is not always
// Info.
void log_system(const App& app, LogLevel level, std::string message) {
  log(app, LogEntry::make(level, LogCategory::System, std::move(message)));
}

// The window's Retry comes here: a failure whose cause can pass is tried again.
boost::asio::awaitable<CommandResult> initialize_tts(App app, nlohmann::json) {
  log_system(app, LogLevel::Info, "Initializing TTS pipeline...");
  // The recorded retryable failure is reset before initialize is awaited, so this attempt starts
  // without it.
  reset_retryable_failure();
  if (auto ready = co_await initialize(app); !ready) {
    log_system(app, LogLevel::Error, "TTS initialization failed: " + ready.error());
    // pip's output is logged as a second Error entry only when the recorded failure carries
    // details.
    if (auto failure = tts_failure(); failure && !failure->details.empty()) {
      log_system(app, LogLevel::Error, "pip's last output:\n" + failure->details);
    }
    co_return fail(ready.error());
  }
  log_system(app, LogLevel::Info, "TTS pipeline initialized successfully");
  co_return CommandValue();
}

// While it runs, a generation the page named ("generationId") reports its
// progress as "generation-progress" events ({generationId, done, total}:
// segments spoken of the text's total) and can be stopped by
// "cancel_generation"; a cancelled one saves nothing.
boost::asio::awaitable<CommandResult> generate_tts(App app, nlohmann::json json) {
  CommandArgs args("generate_tts", json);
  auto text = args.string("text");
  if (!text) co_return fail(text.error());
  auto voice = args.optional_string("voice");
  if (!voice) co_return fail(voice.error());
  auto speed = args.optional_float("speed");
  if (!speed) co_return fail(speed.error());
  auto id = args.optional_string("generationId");
  if (!id) co_return fail(id.error());
  auto pronunciations = args.optional_bool("pronunciations");
  if (!pronunciations) co_return fail(pronunciations.error());

  log_system(app, LogLevel::Info,
             "TTS generation requested: voice=" + optional_text(*voice) + ", speed=" +
                 optional_float(*speed) + ", text_len=" + std::to_string(text->size()));
  TtsRequest request = TtsRequest::with_defaults(std::move(*text), *voice, *speed, app);
  // Dictionary pronunciations apply unless the page passes false; a missing or null value means
  // true.
  request.pronunciations = pronunciations->value_or(true);
  // Voice and speed are copied before the request is moved, so the success log shows the values
  // the defaults filled in, not the raw arguments.
  const std::string voice_used = request.voice;
  const float speed_used = request.speed;
  GenerationOptions options;
  // Without a generationId there is no cancel flag and no progress callback, so such a generation
  // can be neither stopped nor tracked.
  if (*id) {
    options.cancel = WindowGenerations::instance().start(**id);
    options.on_progress = [app, generation = **id](SpeechProgress progress) {
      app.emit("generation-progress", nlohmann::ordered_json{{"generationId", generation},
                                                             {"done", progress.done},
                                                             {"total", progress.total}});
    };
  }
  // Whether a flag exists is recorded before options is moved into generate_and_save_audio.
  const bool cancellable = options.cancel != nullptr;
  // The lambda holds its own copy of the flag pointer, so the flag can still be read after options
  // has been moved away.
  auto cancelled = [flag = options.cancel] { return flag && flag->cancelled(); };
  auto path = co_await generate_and_save_audio(app, std::move(request), std::move(options));
  // A named generation is unregistered whether it succeeded, failed or was cancelled.
  if (cancellable) WindowGenerations::instance().finish(**id);
  // A failure counts as a cancellation only if the flag was set. The caller then gets
  // kGenerationCancelled instead of the engine's error, and it is logged at Info rather than
  // Error.
  if (!path && cancelled()) {
    log_system(app, LogLevel::Info, "TTS generation cancelled");
    co_return fail(std::string(kGenerationCancelled));
  }
  if (!path) {
    log_system(app, LogLevel::Error, "TTS generation failed: " + path.error());
    co_return fail(path.error());
  }
  log_info(app, LogCategory::System,
           "TTS generation successful: file=" + *path + ", voice=" + voice_used +
               ", speed=" + float_text(speed_used));
  // The reply is the saved file's path as a JSON string.
  co_return CommandValue(*path);
}

}  // namespace

void register_tts_commands(CommandTable& table) {
  table.add_async("initialize_tts", initialize_tts);
  table.add_sync("get_tts_status", [](const App&, const nlohmann::json&) -> CommandResult {
    // The reply is the bare boolean from tts_ready.
    return CommandValue(tts_ready());
  });
  // What the window's engine banner shows beside the error text; null unless failed.
  table.add_sync("get_tts_failure", [](const App&, const nlohmann::json&) -> CommandResult {
    auto failure = tts_failure();
    // JSON null when no failure is recorded, so the reply is either null or an object with all
    // four fields.
    if (!failure) return CommandValue(nullptr);
    nlohmann::ordered_json json;
    json["error"] = failure->error;
    json["advice"] = failure->advice;
    json["details"] = failure->details;
    json["retryable"] = failure->retryable;
    return CommandValue(json);
  });
  table.add_async("generate_tts", generate_tts);
  table.add_sync("cancel_generation", [](const App&, const nlohmann::json& json) -> CommandResult {
    auto id = CommandArgs("cancel_generation", json).string("generationId");
    if (!id) return fail(id.error());
    // Whatever cancel returns for that id becomes the reply value.
    return CommandValue(WindowGenerations::instance().cancel(*id));
  });

  table.add_sync("get_tts_storage_dir", [](const App& app, const nlohmann::json&) -> CommandResult {
    auto dir = get_tts_storage_dir(app);
    if (!dir) return fail(dir.error());
    // The native path is converted to UTF-8 lossily, so a path that is not valid UTF-8 still
    // yields a string.
    return CommandValue(lossy_utf8(dir->native()));
  });
  table.add_sync("list_tts_files", [](const App& app, const nlohmann::json&) -> CommandResult {
    auto files = list_tts_files(app);
    if (!files) return fail(files.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TtsFileInfo& info : *files) list.push_back(to_json(info));
    return CommandValue(std::move(list));
  });
  table.add_sync("read_tts_file", [](const App&, const nlohmann::json& json) -> CommandResult {
    auto path = CommandArgs("read_tts_file", json).string("filePath");
    if (!path) return fail(path.error());
    auto bytes = read_tts_file(*path);
    if (!bytes) return fail(bytes.error());
    // The file's bytes go back as a Bytes value, which a transport may carry as octets or as an
    // integer array.
    return CommandValue(std::move(*bytes));
  });
  table.add_sync(
      "delete_tts_file", [](const App& app, const nlohmann::json& json) -> CommandResult {
        auto path = CommandArgs("delete_tts_file", json).string("filePath");
        if (!path) return fail(path.error());
        // Logged before and after the delete; on failure the error is both logged and returned.
        log_system(app, LogLevel::Info, "Deleting TTS file: " + *path);
        if (auto deleted = delete_tts_file(*path); !deleted) {
          log_system(app, LogLevel::Error, "Failed to delete TTS file: " + deleted.error());
          return fail(deleted.error());
        }
        log_system(app, LogLevel::Info, "TTS file deleted successfully");
        return CommandValue();
      });
}

}  // namespace ostrel
