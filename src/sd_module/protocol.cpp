/*
 * A state machine over the dispatcher's lines. At top level, a line either gets an immediate
 * reply, yields a simple or DEBUG command, or opens a text or settings block. Inside a block,
 * lines are gathered until a lone "." closes the block and yields the command, or a reply if the
 * block went wrong. LineSplitter, which runs first, cuts raw input into capped lines and marks the
 * ones it had to cut.
 */
#include "sd_module/protocol.h"

namespace ostrel::sd {

namespace {

constexpr std::string_view kUnknown = "300 ERR UNKNOWN COMMAND\n";
constexpr std::string_view kBadSyntax = "302 ERROR BAD SYNTAX\n";

Step reply(std::string_view text) { return Step{std::string(text), std::nullopt}; }

Step command(Command c) { return Step{{}, std::move(c)}; }

Step simple(SimpleCommand c) { return command(Command{.simple = c}); }

// "DEBUG ON <file>" or "DEBUG OFF", words separated by spaces.
Step debug_line(std::string_view line) {
  // Runs of spaces separate words: "DEBUG  ON  /tmp/d.log" gives DEBUG, ON and /tmp/d.log. Words
  // after the third are ignored, and a file name ends at its first space.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  if (words.size() < 2 || words[0] != "DEBUG") return reply(kBadSyntax);
  if (words[1] == "OFF") return command(Command{.debug = DebugCommand{false, {}}});
  if (words[1] == "ON" && words.size() >= 3) {
    return command(Command{.debug = DebugCommand{true, std::string(words[2])}});
  }
  return reply(kBadSyntax);
}

}  // namespace

Step ProtocolParser::feed(std::string_view line, bool overlong) {
  switch (state_) {
    case State::Speak: return in_speak(line, overlong);
    case State::Params: return in_params(line, overlong);
    case State::TopLevel: break;
  }
  return top_level(line, overlong);
}

Step ProtocolParser::top_level(std::string_view line, bool overlong) {
  // Top-level lines must match a command exactly, with no trailing space or carriage return, so a
  // line that was cut can only be unknown.
  if (overlong) return reply(kUnknown);
  auto open_speak = [this](MessageKind kind) {
    state_ = State::Speak;
    speak_ = SpeakCommand{.kind = kind};
    too_long_ = false;
    Step step = reply("202 OK RECEIVING MESSAGE\n");
    step.message_opened = true;
    return step;
  };
  auto open_params = [this](ParamBlock block, std::string_view ack) {
    state_ = State::Params;
    params_ = ParamsCommand{.block = block};
    block_error_.reset();
    return reply(ack);
  };
  if (line == "SPEAK") return open_speak(MessageKind::Text);
  if (line == "CHAR") return open_speak(MessageKind::Char);
  if (line == "KEY") return open_speak(MessageKind::Key);
  if (line == "SOUND_ICON") return open_speak(MessageKind::SoundIcon);
  if (line == "SET") return open_params(ParamBlock::Set, "203 OK RECEIVING SETTINGS\n");
  if (line == "AUDIO") {
    return open_params(ParamBlock::Audio, "207 OK RECEIVING AUDIO SETTINGS\n");
  }
  if (line == "LOGLEVEL") {
    return open_params(ParamBlock::LogLevel, "207 OK RECEIVING LOGLEVEL SETTINGS\n");
  }
  if (line == "INIT") return simple(SimpleCommand::Init);
  if (line == "STOP") return simple(SimpleCommand::Stop);
  if (line == "PAUSE") return simple(SimpleCommand::Pause);
  if (line == "LIST VOICES") return simple(SimpleCommand::ListVoices);
  if (line == "QUIT") return simple(SimpleCommand::Quit);
  if (line.starts_with("DEBUG")) return debug_line(line);
  return reply(kUnknown);
}

Step ProtocolParser::in_speak(std::string_view line, bool overlong) {
  if (line == "." && !overlong) {
    state_ = State::TopLevel;
    if (too_long_) return reply("301 ERROR CANT SPEAK\n");
    return command(Command{.speak = std::move(speak_)});
  }
  // Once the text is too long, the rest of it is dropped without being stored. Only the closing
  // "." ends the block, and it answers 301 instead of giving a command.
  if (too_long_) return {};
  // A line of the text that starts with "." comes with a second one before it.
  if (line.starts_with('.')) line.remove_prefix(1);
  // Each new line costs its own bytes plus one for the joining line break: with "ab" held and "cd"
  // arriving, 2 + 1 + 2 = 5 bytes.
  const std::size_t needed = speak_.text.size() + (speak_.lines > 0 ? 1 : 0) + line.size();
  if (overlong || needed > kMaxTextBytes) {
    too_long_ = true;
    speak_.text.clear();
    speak_.text.shrink_to_fit();
    return {};
  }
  if (speak_.lines > 0) speak_.text += '\n';
  speak_.text += line;
  ++speak_.lines;
  return {};
}

Step ProtocolParser::in_params(std::string_view line, bool overlong) {
  if (line == "." && !overlong) {
    state_ = State::TopLevel;
    if (block_error_) return reply(*block_error_);
    return command(Command{.params = std::move(params_)});
  }
  if (block_error_) return {};
  const std::size_t eq = line.find('=');
  // A pair needs a "=" with something on both sides, so "rate=" and "=5" are refused, while
  // "a=b=c" splits into a and b=c. A 65th pair is refused too.
  if (overlong || eq == std::string_view::npos || eq == 0 || eq + 1 == line.size() ||
      params_.pairs.size() >= kMaxBlockPairs) {
    block_error_ = std::string(kBadSyntax);
    // After the first bad line, the block is marked as failed and its pairs are dropped. The
    // closing "." then answers 302, and no setting is applied.
    params_.pairs.clear();
    return {};
  }
  params_.pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  return {};
}

std::vector<LineSplitter::Line> LineSplitter::push(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!dropping_) {
      // partial_ never grows past kMaxLineBytes, so room cannot wrap around. With 65530 bytes held
      // and 10 more arriving, 6 are kept and the line is marked overlong.
      const std::size_t room = kMaxLineBytes - partial_.size();
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) dropping_ = true;
    }
    // Bytes after the last line break stay in partial_ until the next push.
    if (nl == std::string_view::npos) break;
    lines.push_back(Line{std::move(partial_), dropping_});
    partial_.clear();
    dropping_ = false;
    bytes.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace ostrel::sd
