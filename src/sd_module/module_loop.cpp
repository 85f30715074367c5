/*
 * Runs the module. Input bytes are cut into lines, and the parser turns each line into an
 * immediate reply or, once a command is whole, a command that Module carries out. Speaking runs on
 * Speaker's worker thread, which writes its events through the same ProtocolOutput, so the main
 * thread stays free to take STOP while audio is flowing. A connection made when a message opens is
 * passed to the speak command that closes that message.
 */
#include "sd_module/module_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sd_module/module_output.h"
#include "sd_module/protocol.h"
#include "sd_module/speaker.h"
#include "sd_module/speech_settings.h"
#include "sd_module/spoken_keys.h"
#include "sd_module/voice_catalog.h"

namespace ostrel::sd {

namespace {

class Module {
 public:
  Module(int out_fd, const ConfigOptions& options)
      : output_(out_fd), options_(options), speaker_(output_, log_) {}

  // False once the module should end.
  bool handle(const Command& command) {
    // The parser fills exactly one part of a Command, so the first part that is set decides what
    // runs. Only QUIT returns false.
    if (command.simple) return handle(*command.simple);
    if (command.speak) {
      speak(*command.speak);
    } else if (command.params) {
      params(*command.params);
    } else if (command.debug) {
      debug(*command.debug);
    }
    return true;
  }

  void write(std::string_view text) { output_.write(text); }

  // speech-dispatcher waits for "202 OK RECEIVING MESSAGE" before it sends
  // the text: the connection to the server is opened meanwhile, so that
  // speaking starts without that step once the text is whole.
  void message_opened() {
    // The settings file is read afresh for this address. A failed connection is not kept, and the
    // speaker connects anew when the message starts.
    auto client = std::make_unique<SpeechClient>(address());
    if (client->connect()) opened_ = std::move(client);
  }

  void finish() {
    // Does nothing when no message is being spoken. Otherwise the worker's 703 STOP is written
    // before wait returns, so it comes before any reply written after finish.
    speaker_.stop("703 STOP\n");
    speaker_.wait();
  }

 private:
  bool handle(SimpleCommand command) {
    switch (command) {
      case SimpleCommand::Init:
        // A reply line with "-" after its code continues on the next line; the line with a space
        // after the code ends the reply.
        output_.write("299-Ostrel's voices through its server on 127.0.0.1:" +
                      std::to_string(address().port) + "\n299 OK LOADED SUCCESSFULLY\n");
        break;
      case SimpleCommand::Stop: speaker_.stop("703 STOP\n"); break;
      // PAUSE ends the message just as STOP does, but the worker reports it as 704 PAUSE. When
      // both arrive, Speaker::stop keeps the first event it was asked for.
      case SimpleCommand::Pause: speaker_.stop("704 PAUSE\n"); break;
      case SimpleCommand::ListVoices: list_voices(); break;
      case SimpleCommand::Quit:
        finish();
        output_.write("210 OK QUIT\n");
        return false;
    }
    return true;
  }

  void list_voices() {
    std::string text;
    for (const VoiceEntry& voice : voice_catalog()) {
      text += "200-" + std::string(voice.name) + "\t" + std::string(voice.language) + "\t" +
              std::string(gender_name(voice.gender)) + "\n";
    }
    output_.write(text + "200 OK VOICE LIST SENT\n");
  }

  void params(const ParamsCommand& command) {
    switch (command.block) {
      case ParamBlock::Set: {
        bool bad = false;
        for (const auto& [name, value] : command.pairs) {
          // Every pair is applied, even after a bad one. Any bad pair makes the whole block answer
          // 303, and each reason goes to the log.
          if (auto applied = apply_setting(settings_, name, value); !applied) {
            log_.line(applied.error());
            bad = true;
          }
        }
        if (settings_.pitch != 0 && !pitch_noted_) {
          pitch_noted_ = true;
          log_.line("Pitch is not supported by Ostrel's voices; they keep their own pitch");
        }
        output_.write(bad ? "303 ERROR INVALID PARAMETER OR VALUE\n"
                          : "203 OK SETTINGS RECEIVED\n");
        break;
      }
      case ParamBlock::Audio: {
        for (const auto& [name, value] : command.pairs) {
          // Any other output method fails the whole AUDIO block at once, and the remaining pairs
          // are not checked.
          if (name == "audio_output_method" && value != "server") {
            output_.write(
                "300-Ostrel's module hands its audio to speech-dispatcher and needs "
                "audio_output_method=server\n300 MODULE ERROR\n");
            return;
          }
        }
        output_.write("203 OK AUDIO INITIALIZED\n");
        break;
      }
      case ParamBlock::LogLevel: output_.write("203 OK LOGLEVEL SET\n"); break;
    }
  }

  void debug(const DebugCommand& command) {
    if (!command.on) {
      log_.debug_off();
      output_.write("200 OK DEBUGGING OFF\n");
    } else if (log_.debug_to(command.file)) {
      output_.write("200 OK DEBUGGING ON\n");
    } else {
      output_.write("303 CANT OPEN CUSTOM DEBUG FILE\n");
    }
  }

  void speak(const SpeakCommand& command) {
    // Used by this message or closed with it. The settings file was read
    // for it when the message opened; only a failed connection reads it again.
    std::unique_ptr<SpeechClient> opened = std::move(opened_);
    if (command.kind == MessageKind::SoundIcon) {
      output_.write("301 ERROR CANT SPEAK\n");  // Ostrel has no sound icons
      return;
    }
    if (command.kind != MessageKind::Text && command.lines > 1) {
      output_.write("305 DATA MORE THAN ONE LINE\n");
      return;
    }
    SpeakJob job{.voice = std::string(chosen_voice(settings_)),
                 .speed = speed_for_rate(settings_.rate),
                 .gain = gain_for_volume(settings_.volume),
                 .address = opened ? opened->address() : address()};
    if (command.kind == MessageKind::Text) {
      job.pieces = reduce_ssml(command.text);
    } else {
      const VoiceEntry* voice = find_voice(job.voice);
      const bool english = voice && voice->language.starts_with("en");
      job.pieces = {TextPiece{{},
                              command.kind == MessageKind::Char
                                  ? spoken_char(command.text, english)
                                  : spoken_key(command.text, english)}};
    }
    // A message with no words and no marks, such as one holding only spaces, gets 301 instead of a
    // BEGIN and END around nothing.
    if (std::none_of(job.pieces.begin(), job.pieces.end(), [](const TextPiece& p) {
          return has_words(p.text) || !p.marks_before.empty();
        })) {
      output_.write("301 ERROR CANT SPEAK\n");
      return;
    }
    if (auto started = speaker_.start(std::move(job), std::move(opened)); !started) {
      // A 301 here leaves a client that waits for the message's end (spd-say
      // -w) waiting for good: speech-dispatcher reports nothing to it. Taken
      // and stopped at once, the message ends for the client, and the log
      // says why nothing was heard.
      log_.line(started.error());
      output_.write("200 OK SPEAKING\n703 STOP\n");
    }
  }

  ServerAddress address() const { return resolve_server_address(options_, settings_file_path()); }

  ProtocolOutput output_;
  ModuleLog log_;
  ConfigOptions options_;
  SpeechSettings settings_;
  bool pitch_noted_ = false;
  // Declared after output_ and log_, which it holds by reference. It is therefore built after them
  // and destroyed before them, so its destructor's stop and join can still write through them.
  Speaker speaker_;
  std::unique_ptr<SpeechClient> opened_;
};

}  // namespace

int run_module(int in_fd, int out_fd, const ConfigOptions& options) {
  Module module(out_fd, options);
  ProtocolParser parser;
  LineSplitter splitter;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried. End of input or any other error leaves the loop,
    // and finish then stops any speech.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const auto& line : splitter.push(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      Step step = parser.feed(line.text, line.overlong);
      // The 202 reply is written before the connection is opened, so the dispatcher can send the
      // text while the module connects.
      if (!step.reply.empty()) module.write(step.reply);
      if (step.message_opened) module.message_opened();
      // QUIT has already stopped the worker and waited for it, so it returns here without the
      // finish call below.
      if (step.command && !module.handle(*step.command)) return 0;
    }
  }
  module.finish();
  return 0;
}

}  // namespace ostrel::sd
