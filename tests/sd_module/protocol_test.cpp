// The module's side of speech-dispatcher's line protocol, line by line: what
// is answered at once, which commands come out whole, the dot escape of text
// lines, and the caps on lines and texts.
#include <gtest/gtest.h>

#include "sd_module/protocol.h"

namespace ostrel::sd {
namespace {

// Feeds the lines and joins the parser's own replies; `commands` gets the whole commands.
std::string run(std::initializer_list<std::string_view> lines,
                std::vector<Command>* commands = nullptr, ProtocolParser* use = nullptr) {
  // Each call gets a fresh parser unless `use` is given; tests that open a block in one call and
  // close it in another pass their own parser so its state carries over.
  ProtocolParser local;
  ProtocolParser& parser = use ? *use : local;
  std::string replies;
  for (auto line : lines) {
    // The parser's own reply for every line is appended in order, so an expected string holds one
    // reply line per answered input line; lines with no immediate answer add nothing.
    Step step = parser.feed(line);
    replies += step.reply;
    if (step.command && commands) commands->push_back(std::move(*step.command));
  }
  return replies;
}

// The parser itself answers nothing to INIT or LIST VOICES: those leave it only as commands, as
// the second half of this test shows.
TEST(SdProtocol, AnswersAndCommandsOfEachExchange) {
  struct Case {
    std::initializer_list<std::string_view> lines;
    std::string replies;
  };
  // Each case runs on a new parser. One bad pair makes the block answer 302 once, even with a good
  // pair after it; a pair with an empty key or value is bad. Command words are matched exactly, so
  // lower case or a trailing space is unknown, and DEBUG ON needs a file.
  const Case cases[] = {
      {{"INIT"}, ""},
      {{"LIST VOICES"}, ""},
      {{"SPEAK", "Hello", "."}, "202 OK RECEIVING MESSAGE\n"},
      {{"CHAR", "a", "."}, "202 OK RECEIVING MESSAGE\n"},
      {{"SET", "rate=10", "."}, "203 OK RECEIVING SETTINGS\n"},
      {{"AUDIO", "audio_output_method=server", "."}, "207 OK RECEIVING AUDIO SETTINGS\n"},
      {{"LOGLEVEL", "log_level=3", "."}, "207 OK RECEIVING LOGLEVEL SETTINGS\n"},
      {{"SET", "novalue", "rate=1", "."}, "203 OK RECEIVING SETTINGS\n302 ERROR BAD SYNTAX\n"},
      {{"SET", "empty=", "."}, "203 OK RECEIVING SETTINGS\n302 ERROR BAD SYNTAX\n"},
      {{"SET", "=value", "."}, "203 OK RECEIVING SETTINGS\n302 ERROR BAD SYNTAX\n"},
      {{"speak"}, "300 ERR UNKNOWN COMMAND\n"},
      {{""}, "300 ERR UNKNOWN COMMAND\n"},
      {{"SPEAK "}, "300 ERR UNKNOWN COMMAND\n"},
      {{"DEBUG"}, "302 ERROR BAD SYNTAX\n"},
      {{"DEBUG ON"}, "302 ERROR BAD SYNTAX\n"},
      {{"DEBUG MAYBE x"}, "302 ERROR BAD SYNTAX\n"},
      // After a block, the next line is a command again.
      {{"SET", "x", ".", "BOGUS"},
       "203 OK RECEIVING SETTINGS\n302 ERROR BAD SYNTAX\n300 ERR UNKNOWN COMMAND\n"},
  };
  // The first line of the case labels a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.lines), c.replies) << *c.lines.begin();
  }

  // All seven lines go through one parser, and each simple line yields its command at once, in
  // input order.
  std::vector<Command> commands;
  run({"INIT", "STOP", "PAUSE", "LIST VOICES", "QUIT", "DEBUG ON /tmp/log", "DEBUG OFF"},
      &commands);
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0].simple, SimpleCommand::Init);
  EXPECT_EQ(commands[1].simple, SimpleCommand::Stop);
  EXPECT_EQ(commands[2].simple, SimpleCommand::Pause);
  EXPECT_EQ(commands[3].simple, SimpleCommand::ListVoices);
  EXPECT_EQ(commands[4].simple, SimpleCommand::Quit);
  ASSERT_TRUE(commands[5].debug);
  EXPECT_TRUE(commands[5].debug->on);
  EXPECT_EQ(commands[5].debug->file, "/tmp/log");
  ASSERT_TRUE(commands[6].debug);
  EXPECT_FALSE(commands[6].debug->on);
}

TEST(SdProtocol, TextLinesLoseTheirDotEscapeAndJoinWithLineBreaks) {
  std::vector<Command> commands;
  // speech-dispatcher doubles a leading dot, so ".." is a text line "." and
  // "..." is "..".
  run({"SPEAK", "First line", "..", "...and more", "", "last", "."}, &commands);
  // The KEY block lands in the same vector, after the SPEAK command.
  run({"KEY", "shift_a", "."}, &commands);
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_TRUE(commands[0].speak);
  EXPECT_EQ(commands[0].speak->kind, MessageKind::Text);
  // The doubled dot is removed: ".." gives "." and "...and more" gives "..and more". The empty
  // line is kept, lines are joined with "\n" and there is no trailing break. `lines` counts the
  // five text lines, not the closing ".".
  EXPECT_EQ(commands[0].speak->text, "First line\n.\n..and more\n\nlast");
  EXPECT_EQ(commands[0].speak->lines, 5u);
  EXPECT_EQ(commands[1].speak->kind, MessageKind::Key);
  EXPECT_EQ(commands[1].speak->text, "shift_a");

  commands.clear();
  // Each pair is split at its first '=', so "language=en=US" keeps "en=US" as its value; pairs
  // keep their order and values stay strings.
  run({"SET", "rate=-20", "synthesis_voice=af_heart", "language=en=US", "."}, &commands);
  ASSERT_TRUE(commands.at(0).params);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(commands[0].params->pairs,
            (Pairs{{"rate", "-20"}, {"synthesis_voice", "af_heart"}, {"language", "en=US"}}));
}

TEST(SdProtocol, OverlongLinesAndTextsAreRefusedWithoutLosingTheConversation) {
  ProtocolParser parser;
  // An overlong command line.
  EXPECT_EQ(parser.feed("LIST VOICES", true).reply, "300 ERR UNKNOWN COMMAND\n");
  // A text over the cap: the block is read to its end and refused.
  const std::string big(kMaxLineBytes, 'a');
  // One parser is kept through this test, so each block must be closed before the next begins.
  std::string replies = run({"SPEAK"}, nullptr, &parser);
  // Full-length lines are fed while the running total is at most the cap, so the total ends just
  // over it. With a cap of 1000 and lines of 300, for example, lines go in at 0, 300, 600 and 900,
  // four lines and 1200 bytes.
  for (std::size_t sent = 0; sent <= kMaxTextBytes; sent += big.size()) {
    replies += parser.feed(big).reply;
  }
  std::vector<Command> commands;
  // The oversized text gets no reply line by line; its closing "." answers 301, and the parser is
  // back in command mode, so INIT comes out as a command.
  replies += run({".", "INIT"}, &commands, &parser);
  EXPECT_EQ(replies, "202 OK RECEIVING MESSAGE\n301 ERROR CANT SPEAK\n");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].simple, SimpleCommand::Init);
  // An overlong line inside a block, even ".", does not end it.
  EXPECT_EQ(run({"SPEAK"}, nullptr, &parser), "202 OK RECEIVING MESSAGE\n");
  // The second argument marks the line as overlong; even an overlong "." is taken as text, so the
  // block stays open and there is no reply.
  EXPECT_EQ(parser.feed(".", true).reply, "");
  // Only a plain "." ends the block, and because it held an overlong line it is refused.
  EXPECT_EQ(parser.feed(".").reply, "301 ERROR CANT SPEAK\n");
  // Too many settings in one block.
  replies = run({"SET"}, nullptr, &parser);
  // The loop feeds kMaxBlockPairs + 1 pairs, one over the cap, and the closing "." then answers
  // 302.
  for (std::size_t i = 0; i <= kMaxBlockPairs; ++i) replies += parser.feed("rate=1").reply;
  replies += parser.feed(".").reply;
  EXPECT_EQ(replies, "203 OK RECEIVING SETTINGS\n302 ERROR BAD SYNTAX\n");
}

TEST(SdProtocol, SplitterJoinsReadsAndCutsOverlongLines) {
  LineSplitter splitter;
  // With no newline yet, the bytes are held and no line comes out.
  EXPECT_TRUE(splitter.push("SP").empty());
  // The held "SP" joins "EAK" into one line; "Hel" waits for its newline.
  auto lines = splitter.push("EAK\nHel");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "SPEAK");
  EXPECT_FALSE(lines[0].overlong);
  // A NUL byte stays inside the line, and two newlines in a row give an empty line.
  lines = splitter.push(std::string("lo\0x\n\n", 6));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, std::string("Hello\0x", 7));
  EXPECT_EQ(lines[1].text, "");

  const std::string exact(kMaxLineBytes, 'x');
  // The first line is exactly at the cap and comes out whole; "exact + y" is one byte over and is
  // held until its newline.
  lines = splitter.push(exact + "\n" + exact + "y");
  // The held line goes on for three more caps of 'z'. It comes out once, at its newline, cut to
  // kMaxLineBytes and marked overlong, and the rest is dropped. INIT after it is read normally.
  auto rest = splitter.push(std::string(3 * kMaxLineBytes, 'z') + "\nINIT\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].overlong);
  EXPECT_EQ(lines[0].text.size(), kMaxLineBytes);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_TRUE(rest[0].overlong);
  EXPECT_EQ(rest[0].text.size(), kMaxLineBytes);
  EXPECT_EQ(rest[1].text, "INIT");
  EXPECT_FALSE(rest[1].overlong);
}

}  // namespace
}  // namespace ostrel::sd
