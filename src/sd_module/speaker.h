// The speaking worker: one message at a time on a thread of its own, so the
// main thread keeps reading the dispatcher's commands (STOP above all). It
// reports 701 BEGIN with the first mark or audio, the audio as 705 blocks as
// it arrives from Ostrel, the index marks between the pieces of text, and
// ends with exactly one of 702 END, 703 STOP (stopped, or the server failed
// it, with the reason in the log) or 704 PAUSE.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sd_module/module_config.h"
#include "sd_module/module_output.h"
#include "sd_module/speech_client.h"
#include "sd_module/ssml_text.h"

namespace ostrel::sd {

struct SpeakJob {
  std::vector<TextPiece> pieces;
  std::string voice;
  float speed = 1.0f;
  float gain = 1.0f;
  ServerAddress address;
};

class Speaker {
 public:
  Speaker(ProtocolOutput& output, ModuleLog& log);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Waits for the message before, connects to Ostrel's server (or takes
  // `opened`, a connection to `job.address` made while the text came in, if
  // the server still keeps it open),
  // answers "200 OK SPEAKING" and starts speaking. Fails without answering
  // when the server cannot be reached.
  Status start(SpeakJob job, std::unique_ptr<SpeechClient> opened = nullptr);
  // Ends the message being spoken at once; the worker then reports `event`.
  void stop(std::string_view event);
  // Waits until the worker has reported the end of its message.
  void wait();

 private:
  void run(SpeakJob job, std::unique_ptr<SpeechClient> first);
  bool cancelled() const { return cancelled_.load(); }

  ProtocolOutput& output_;
  ModuleLog& log_;
  std::thread worker_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  bool speaking_ = false;            // guarded by mutex_
  std::string stop_event_;           // guarded by mutex_
  SpeechClient* current_ = nullptr;  // guarded by mutex_
};

}  // namespace ostrel::sd
