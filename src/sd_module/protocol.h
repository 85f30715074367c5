// speech-dispatcher's side of the output-module protocol: lines on standard
// input, some of them opening a block (the text of SPEAK, the name=value lines
// of SET) that ends with a line holding a single ".". The parser takes one
// line at a time and says what to answer at once and which command is whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::sd {

// Caps on what the dispatcher may send before the module allocates it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxTextBytes = 1024 * 1024;
inline constexpr std::size_t kMaxBlockPairs = 64;

enum class MessageKind { Text, Char, Key, SoundIcon };

struct SpeakCommand {
  MessageKind kind = MessageKind::Text;
  std::string text;
  std::size_t lines = 0;
};

enum class ParamBlock { Set, Audio, LogLevel };

struct ParamsCommand {
  ParamBlock block = ParamBlock::Set;
  std::vector<std::pair<std::string, std::string>> pairs;
};

struct DebugCommand {
  bool on = false;
  std::string file;
};

enum class SimpleCommand { Init, Stop, Pause, ListVoices, Quit };

struct Command {
  std::optional<SimpleCommand> simple;
  std::optional<SpeakCommand> speak;
  std::optional<ParamsCommand> params;
  std::optional<DebugCommand> debug;
};

// What one line leads to: an answer the parser gives itself (block
// acknowledgements and syntax errors, each line ended by "\n"), and a command
// once it is whole, for the module to carry out and answer.
struct Step {
  std::string reply;
  std::optional<Command> command;
  // A message's text begins to come (SPEAK, CHAR, KEY, SOUND_ICON).
  bool message_opened = false;
};

class ProtocolParser {
 public:
  // `line` without its line break; `overlong` when the reader cut it at
  // kMaxLineBytes (the rest of it was dropped).
  Step feed(std::string_view line, bool overlong = false);

 private:
  Step top_level(std::string_view line, bool overlong);
  Step in_speak(std::string_view line, bool overlong);
  Step in_params(std::string_view line, bool overlong);

  enum class State { TopLevel, Speak, Params } state_ = State::TopLevel;
  SpeakCommand speak_;
  ParamsCommand params_;
  bool too_long_ = false;  // the text passed kMaxTextBytes
  std::optional<std::string> block_error_;
};

// Splits the data of one input read into lines, at most kMaxLineBytes each.
class LineSplitter {
 public:
  struct Line {
    std::string text;
    bool overlong = false;
  };
  // The whole lines that `bytes` completes.
  std::vector<Line> push(std::string_view bytes);

 private:
  std::string partial_;
  bool dropping_ = false;  // inside a line past the cap
};

}  // namespace ostrel::sd
