// The pronunciation dictionary's commands: the Settings page's table, an
// entry tried out before it is saved, and the Generate page's preview of
// what will be spoken.
#include "app/commands.h"
#include "core/logger.h"
#include "pronunciation/dictionary_file.h"
#include "pronunciation/dictionary_store.h"
#include "tts/generation.h"
#include "tts/pronunciation_preview.h"

namespace ostrel {

namespace {

CommandResult get_pronunciations(const App& app, const nlohmann::json&) {
  return CommandValue(pronunciations_json(pronunciations_with_report(app)));
}

CommandResult set_pronunciations(const App& app, const nlohmann::json& json) {
  auto entries = entries_of_document(json);
  if (!entries) return fail(entries.error());
  auto saved = save_pronunciations(app, std::move(*entries));
  if (!saved) return fail(saved.error());
  log_info(
      app, LogCategory::System,
      "Pronunciation dictionary saved: " + std::to_string((*saved)->entries().size()) + " entries");
  return CommandValue(entries_to_json((*saved)->entries()));
}

// Runs the G2P only when asked: the page calls it when its preview opens.
boost::asio::awaitable<CommandResult> preview_pronunciation_command(App app, nlohmann::json json) {
  CommandArgs args("preview_pronunciation", json);
  auto text = args.string("text");
  if (!text) co_return fail(text.error());
  auto voice = args.optional_string("voice");
  if (!voice) co_return fail(voice.error());
  TtsRequest defaults = TtsRequest::with_defaults({}, *voice, std::nullopt, app);
  auto preview = co_await preview_pronunciation(app, std::move(*text), std::move(defaults.voice));
  if (!preview) co_return fail(preview.error());
  nlohmann::ordered_json out;
  out["language"] = std::string(1, preview->language);
  out["dictionaryText"] = preview->dictionary_text;
  out["spokenText"] = preview->spoken_text;
  out["phonemes"] = preview->phonemes;
  co_return CommandValue(std::move(out));
}

// The entry's match spoken with that entry alone, saved or not; the WAV
// bytes go back to the page and nothing is kept in History.
boost::asio::awaitable<CommandResult> speak_pronunciation(App app, nlohmann::json json) {
  CommandArgs args("speak_pronunciation", json);
  auto entry_json = args.required("entry");
  if (!entry_json) co_return fail(entry_json.error());
  auto entry = entry_from_json(*entry_json, 1);
  if (!entry) co_return fail(entry.error());
  auto voice = args.optional_string("voice");
  if (!voice) co_return fail(voice.error());
  std::string match = entry->match;
  TtsRequest request = TtsRequest::with_defaults(std::move(match), *voice, std::nullopt, app);
  request.dictionary = std::make_shared<const PronunciationDictionary>(
      std::vector<PronunciationEntry>{std::move(*entry)});
  auto wav = co_await generate_audio(app, std::move(request));
  if (!wav) co_return fail(wav.error());
  co_return CommandValue(Bytes(wav->data(), wav->data() + wav->size()));
}

}  // namespace

void register_pronunciation_commands(CommandTable& table) {
  table.add_sync("get_pronunciations", get_pronunciations);
  table.add_sync("set_pronunciations", set_pronunciations);
  table.add_async("preview_pronunciation", preview_pronunciation_command);
  table.add_async("speak_pronunciation", speak_pronunciation);
}

}  // namespace ostrel
