// One Wyoming client connection: events in, events out, in the order Home
// Assistant expects them.
//
//   describe                      -> info
//   ping                          -> pong
//   synthesize {text, voice?}     -> audio-start, audio-chunk..., audio-stop
//   synthesize-start {voice?}     starts streamed input; then
//   synthesize-chunk {text}...    audio for each sentence as it completes
//   synthesize                    ignored while streaming (clients send it for older servers)
//   synthesize-stop               -> the rest of the audio, audio-stop, synthesize-stopped
//
// Failures are "error" events {text, code} and leave the connection usable;
// unknown events are ignored. A malformed frame ends the connection after an
// "error" event.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <memory>

#include "core/app.h"
#include "support/cancel_flag.h"

namespace ostrel::wyoming {

// The error codes of "error" events.
inline constexpr const char* kErrorMalformed = "malformed-event";
inline constexpr const char* kErrorEmptyText = "empty-text";
inline constexpr const char* kErrorUnknownVoice = "unknown-voice";
inline constexpr const char* kErrorNotReady = "engine-not-ready";
inline constexpr const char* kErrorSynthesis = "synthesis-failed";
// Sent to a newcomer refused while every connection is busy speaking.
inline constexpr const char* kErrorBusy = "busy";

struct ConnectionOptions {
  // A peer that sends nothing for this long while it is expected to is disconnected.
  std::chrono::milliseconds idle_timeout{60'000};
};

// What the service reads to choose a connection to close for a newcomer; the
// connection keeps it current. Touched on the service's thread only.
struct ConnectionActivity {
  // Reading the next event, with no answer in progress: closing it loses no
  // speech, only the wait.
  bool waiting_for_peer = false;
  // Between synthesize-start and synthesize-stop.
  bool mid_stream = false;
  std::chrono::steady_clock::time_point waiting_since;
};

// Serves `stream` until the peer closes it, breaks the framing, stays idle
// too long, or `gone` is raised and the socket closed by the service. Never
// throws.
boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream& stream, App app,
                                              std::shared_ptr<CancelFlag> gone,
                                              ConnectionOptions options,
                                              ConnectionActivity& activity);

}  // namespace ostrel::wyoming
