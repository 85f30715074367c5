// The Wyoming service's pure parts: the incremental frame parser (whole
// frames and every split of them, and the malformed frames it must refuse
// before keeping their bytes), the sentence cut of streamed text, and which
// voice a request's "voice" object picks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tts/voices.h"
#include "wyoming/event.h"
#include "wyoming/frame_parser.h"
#include "wyoming/streamed_text.h"
#include "wyoming/voice_catalogue.h"

namespace ostrel::wyoming {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Every event in `bytes`, fed in pieces of `piece` bytes; the error if any.
Result<std::vector<Event>> parse_all(std::string_view bytes, std::size_t piece,
                                     FrameLimits limits = {}) {
  // Feeds `bytes` in slices of `piece` bytes and drains every complete event after each feed. The
  // first parse error ends the run; bytes still held at the end count as a failure too.
  FrameParser parser(limits);
  std::vector<Event> events;
  // The bound is <= so that empty input still gets one feed-and-drain pass. For 10 bytes in pieces
  // of 7, the loop feeds 7 bytes at 0, 3 at 7, and stops at 14; when the size is a multiple of the
  // piece, the last pass feeds an empty slice.
  for (std::size_t at = 0; at <= bytes.size(); at += piece) {
    parser.feed(bytes.substr(at, piece));
    // next() gives an error, an empty value when it needs more bytes, or one event; the inner loop
    // keeps taking events until more bytes are needed.
    for (;;) {
      auto event = parser.next();
      if (!event) return fail(event.error());
      if (!*event) break;
      events.push_back(std::move(**event));
    }
  }
  // Bytes still held at the end mean a frame was cut short, which fails the run with the count
  // left over.
  if (parser.buffered() != 0) return fail("left over: " + std::to_string(parser.buffered()));
  return events;
}

TEST(FrameParser, ReadsEveryFormTheLibraryWritesWhateverThePiecesTheyArriveIn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::tuple<std::string, json, std::string>> events;
  };
  // Built with an explicit length because it holds a zero byte, along with a newline and high
  // bytes that would confuse a line-based reader.
  const std::string pcm("\x00\x01\n\xff\x7f", 5);
  const std::string rate = R"({"rate":24000})";
  const std::string greeting = "{\"text\":\"Grüß dich \xE2\x9C\x93\"}";
  // Counts bytes, not characters, because data_length counts bytes; the greeting's ü, ß and ✓ take
  // more than one byte each.
  const auto length = [](const std::string& text) { return std::to_string(text.size()); };
  // In the merge case the data that follows the header replaces "text" but keeps the inline
  // "keep"; a zero or null length and null inline data all give an empty object and an empty
  // payload.
  const std::vector<Case> cases = {
      {"header only", "{\"type\":\"describe\"}\n", {{"describe", json::object(), ""}}},
      {"data inline",
       R"({"type":"ping","data":{"text":"hi"}})"
       "\n",
       {{"ping", {{"text", "hi"}}, ""}}},
      {"data after the header, merged over inline data",
       R"({"type":"synthesize","data":{"text":"old","keep":1},"data_length":14})"
       "\n"
       R"({"text":"new"})",
       {{"synthesize", {{"text", "new"}, {"keep", 1}}, ""}}},
      {"payload with newlines and zero bytes",
       R"({"type":"audio-chunk","data_length":)" + length(rate) +
           R"(,"payload_length":5})"
           "\n" +
           rate + pcm,
       {{"audio-chunk", {{"rate", 24000}}, pcm}}},
      {"zero and null lengths",
       R"({"type":"x","data_length":0,"payload_length":null,"data":null})"
       "\n",
       {{"x", json::object(), ""}}},
      {"UTF-8 text and back-to-back events",
       "{\"type\":\"synthesize-chunk\",\"data_length\":" + length(greeting) + "}\n" + greeting +
           "{\"type\":\"synthesize-stop\"}\n",
       {{"synthesize-chunk", {{"text", "Grüß dich ✓"}}, ""},
        {"synthesize-stop", json::object(), ""}}},
  };
  for (const Case& c : cases) {
    // Every case is read whole, one byte at a time, and in pieces of 7 bytes, so the splits fall
    // inside the header, the data, the payload and multi-byte characters.
    for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      auto events = parse_all(c.bytes, piece);
      ASSERT_TRUE(events) << c.name << ": " << events.error();
      ASSERT_EQ(events->size(), c.events.size()) << c.name;
      for (std::size_t i = 0; i < c.events.size(); ++i) {
        const auto& [type, data, payload] = c.events[i];
        EXPECT_EQ((*events)[i].type, type) << c.name;
        EXPECT_EQ((*events)[i].data, data) << c.name << " piece " << piece;
        EXPECT_EQ((*events)[i].payload, payload) << c.name;
      }
    }
  }
}

TEST(FrameParser, WhatItWritesItReadsBack) {
  // Every byte is 0x80, which is not valid UTF-8 on its own, so the payload must pass as raw
  // bytes. With 1000-byte pieces the payload crosses several feeds.
  const std::string pcm(4096, '\x80');
  const std::string bytes = encode_event("audio-chunk", {{"rate", 24000}, {"text", "ü\n"}}, pcm) +
                            encode_event("audio-stop");
  auto events = parse_all(bytes, 1000);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].data, (json{{"rate", 24000}, {"text", "ü\n"}}));
  EXPECT_EQ((*events)[0].payload, pcm);
  EXPECT_EQ((*events)[1].type, "audio-stop");
  // The header line carries the version and no data or payload fields when empty.
  const std::string stop = encode_event("audio-stop");
  // Only the header line is parsed, up to the first newline; it must hold exactly the type and
  // kProtocolVersion.
  EXPECT_EQ(json::parse(stop.substr(0, stop.find('\n'))),
            (json{{"type", "audio-stop"}, {"version", kProtocolVersion}}));
}

TEST(FrameParser, MalformedFramesAreRefusedAndTheRefusalSticks) {
  // The caps are small so that each case can exceed one of them with only a few bytes.
  const FrameLimits limits{.max_header = 1024, .max_data = 100, .max_payload = 200, .max_depth = 8};
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // A type that is not text is reported the same way as no type at all. The over-long header has
  // no newline, so it is refused by its length alone, not by its content.
  const std::vector<Case> cases = {
      {"not JSON", "hello\n", "header: not valid JSON"},
      {"an empty line", "\n", "header: not valid JSON"},
      {"an array", "[1,2]\n", "header: not a JSON object"},
      {"no type",
       R"({"data":{}})"
       "\n",
       "header: no event type"},
      {"a type that is not text",
       R"({"type":7})"
       "\n",
       "header: no event type"},
      {"inline data that is not an object",
       R"({"type":"x","data":[1]})"
       "\n",
       "data is not an object"},
      {"a negative length",
       R"({"type":"x","data_length":-1})"
       "\n",
       "data_length is not a length"},
      {"a fractional length",
       R"({"type":"x","payload_length":1.5})"
       "\n",
       "payload_length is not a length"},
      {"a length as text",
       R"({"type":"x","data_length":"3"})"
       "\n",
       "data_length is not a length"},
      {"data over its cap",
       R"({"type":"x","data_length":101})"
       "\n",
       "data_length 101 exceeds the cap of 100"},
      {"payload over its cap",
       R"({"type":"x","payload_length":99999999999999})"
       "\n",
       "payload_length 99999999999999 exceeds the cap of 200"},
      {"a header line over its cap", "{\"type\":\"" + std::string(2000, 'a'),
       "longer than 1024 bytes"},
      {"data that is not JSON",
       R"({"type":"x","data_length":3})"
       "\nabc",
       "data: not valid JSON"},
      {"data that is not an object",
       R"({"type":"x","data_length":3})"
       "\n[1]",
       "data: not a JSON object"},
      {"nesting past the cap",
       R"({"type":"x","data":)" + std::string(20, '[') + std::string(20, ']') + "}\n",
       "nested deeper"},
      {"invalid UTF-8", "{\"type\":\"\xC3\x28\"}\n", "header: not valid JSON"},
  };
  for (const Case& c : cases) {
    FrameParser parser(limits);
    parser.feed(c.bytes);
    auto first = parser.next();
    ASSERT_FALSE(first) << c.name;
    EXPECT_THAT(first.error(), HasSubstr(c.error)) << c.name;
    // Nothing is kept once refused, and later bytes do not resynchronise it.
    EXPECT_EQ(parser.buffered(), 0u) << c.name;
    // A valid frame fed after a refusal is still refused, with the same error, so a stream that
    // has gone wrong once cannot be read further.
    parser.feed("{\"type\":\"describe\"}\n");
    auto again = parser.next();
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error(), first.error()) << c.name;
  }
}

TEST(FrameParser, RefusesOverCapLengthsBeforeTheirBytesArrive) {
  // The over-cap payload length is refused from the header alone, before any of its 1048577 bytes
  // are sent.
  FrameParser parser;  // the service's own caps
  parser.feed(R"({"type":"audio-chunk","payload_length":1048577})"
              "\n");
  auto event = parser.next();
  ASSERT_FALSE(event);
  EXPECT_THAT(event.error(), HasSubstr("exceeds the cap of 1048576 bytes"));

  // A header line never ending is refused once the cap is reached, not held on to.
  FrameParser endless;
  // Spaces with no newline are fed in 16 KiB pieces, up to 128 KiB in total. The parser must
  // refuse them within that, and until it does, it may hold less than 64 KiB.
  const std::string piece(16 * 1024, ' ');
  bool refused = false;
  for (int i = 0; i < 8 && !refused; ++i) {
    endless.feed(piece);
    refused = !endless.next();
    if (!refused) {
      EXPECT_LT(endless.buffered(), 64u * 1024);
    }
  }
  EXPECT_TRUE(refused);
}

TEST(StreamedText, IsCutAfterItsLastCompleteSentenceWhateverTheChunks) {
  struct Case {
    std::string pending;
    std::string taken;
    std::string left;
  };
  // A period inside "3.50" does not end a sentence, and neither does a final "Done." with nothing
  // after it. A newline, "…" followed by a space, and "。" do end a sentence; the text taken keeps
  // its trailing space or newline.
  const std::vector<Case> cases = {
      {"Hello there. How are", "Hello there. ", "How are"},
      {"One. Two! Three? Four", "One. Two! Three? ", "Four"},
      {"It costs 3.50 euros", "", "It costs 3.50 euros"},
      {"Done.", "", "Done."},  // the next chunk may go on with "5 percent"
      {"A list\nof lines", "A list\n", "of lines"},
      {"Wait… what", "Wait… ", "what"},
      {"你好。世界", "你好。", "世界"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Whole, and cut into chunks of every size: a sentence end split between
    // two chunks ("Wait\xE2\x80" + "\xA6 what") is found all the same.
    for (std::size_t chunk = 1; chunk <= std::max<std::size_t>(c.pending.size(), 1); ++chunk) {
      SCOPED_TRACE(c.pending + " in chunks of " + std::to_string(chunk));
      StreamedText text;
      std::string taken;
      // take_ready is called after every chunk, so a sentence end can only be found when the chunk
      // that completes it has arrived.
      for (std::size_t at = 0; at < c.pending.size(); at += chunk) {
        text.add(std::string_view(c.pending).substr(at, chunk));
        taken += text.take_ready();
      }
      EXPECT_EQ(taken, c.taken);
      // take_all hands over whatever no sentence end has released yet.
      EXPECT_EQ(text.take_all(), c.left);
    }
  }
}

// Text that never ends a sentence is spoken once more than the cap waits,
// cut after its last white space, so the connection never holds much more.
TEST(StreamedText, TextWithoutSentenceEndsIsSpokenPastTheCap) {
  // The cap is 16 bytes of waiting text.
  StreamedText text(16);
  text.add("one two three four");  // 18 bytes waiting, over 16
  // At 18 bytes the text is cut after its last space: 14 bytes are spoken and "four" (4 bytes)
  // waits.
  EXPECT_EQ(text.take_ready(), "one two three ");
  EXPECT_EQ(text.size(), 4u);
  // "four" plus 20 bytes with no whitespace makes 24 bytes, over the cap, so all of it is
  // released.
  text.add(std::string(20, 'x'));  // no white space at all: everything goes
  EXPECT_EQ(text.take_ready(), "four" + std::string(20, 'x'));
  text.add("Short. and then");
  // A sentence end is cut at as usual, even under the cap; the 8 bytes of "and then" stay until
  // take_all.
  EXPECT_EQ(text.take_ready(), "Short. ");
  EXPECT_EQ(text.take_all(), "and then");
}

// An empty `chosen` means the default voice is used; `error` is set only for a request that must
// be refused.
TEST(VoiceCatalogue, RequestsPickAVoiceByNameOrLanguageOrLeaveTheDefault) {
  struct Case {
    json voice;
    std::optional<std::string> chosen;  // none: the default voice
    const char* error = nullptr;
  };
  // Languages match with "_" or "-" and in any letter case of the region. A name that is really a
  // language code is treated as a language, and a name that is not a string falls back to the
  // default without an error.
  const std::vector<Case> cases = {
      {json(), std::nullopt},
      {json::object(), std::nullopt},
      {{{"name", "bf_emma"}}, "bf_emma"},
      {{{"name", "af_bella"}, {"speaker", "ignored"}}, "af_bella"},
      {{{"language", "en_GB"}}, "bf_alice"},
      {{{"language", "ja-JP"}}, "jf_alpha"},
      {{{"language", "fr"}}, "ff_siwis"},
      {{{"language", "pt_br"}}, "pf_dora"},
      // The protocol library turns a language-only voice into a name.
      {{{"name", "zh_CN"}}, "zf_xiaobei"},
      {{{"name", "xx_nobody"}}, std::nullopt, "Voice not found: xx_nobody"},
      {{{"language", "de_DE"}}, std::nullopt, "No voice for language: de_DE"},
      {{{"name", 5}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = choose_voice(c.voice);
    if (c.error) {
      // A refused request must give exactly the message in the case.
      ASSERT_FALSE(chosen) << c.voice;
      EXPECT_EQ(chosen.error(), c.error);
    } else {
      ASSERT_TRUE(chosen) << c.voice << ": " << chosen.error();
      EXPECT_EQ(*chosen, c.chosen) << c.voice;
    }
  }
}

}  // namespace
}  // namespace ostrel::wyoming
