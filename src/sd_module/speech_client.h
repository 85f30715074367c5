// One spoken text fetched from Ostrel's server on 127.0.0.1 as 16-bit PCM at
// 24 kHz: the streaming route (POST /v1/audio/speech, "response_format":
// "pcm"), which sends each segment as soon as it is spoken; a server without
// that route (404) is asked through POST /generate for the whole WAV instead.
// Closing the connection is how a request is cancelled: the server stops
// synthesis before its next segment.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sd_module/module_config.h"
#include "support/result.h"

namespace ostrel::sd {

struct SpeechRequest {
  std::string text;
  std::string voice;
  float speed = 1.0f;
};

// Caps on what the server may send back before it is allocated.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxWavBytes = 256 * 1024 * 1024;

class SpeechClient {
 public:
  explicit SpeechClient(ServerAddress address);
  ~SpeechClient();
  SpeechClient(const SpeechClient&) = delete;
  SpeechClient& operator=(const SpeechClient&) = delete;

  // Opens the connection; fails at once when nothing listens on the port.
  Status connect();
  // Whether the open connection can take a request: the server has neither
  // closed it nor sent anything unasked.
  bool ready_for_request() const;
  const ServerAddress& address() const { return address_; }
  // Sends the request on the open connection and hands the PCM bytes to
  // `on_pcm` as they arrive. Returns once the answer is whole, or with why not
  // (also after cancel()).
  Status speak(const SpeechRequest& request, const std::function<void(std::string_view)>& on_pcm);
  // From any thread: ends the exchange at once; speak() then returns.
  void cancel();

 private:
  struct Connection;
  Status exchange(const std::string& target, const std::string& body,
                  const std::function<void(std::string_view)>& on_pcm, bool& not_found);

  ServerAddress address_;
  std::unique_ptr<Connection> connection_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  int fd_ = -1;  // guarded by mutex_
};

// The sample bytes of a 16-bit mono WAV file at 24 kHz.
Result<std::string_view> wav_pcm_data(std::string_view wav);

}  // namespace ostrel::sd
