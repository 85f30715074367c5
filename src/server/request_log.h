// The request log's completion entry ("POST /generate → 200", "Completed in
// 12.5ms"), written when the answer is whole: at once for a body in hand, when
// the last piece is produced for a streamed one.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/app.h"
#include "server/api.h"
#include "support/cancel_flag.h"

namespace ostrel {

struct RequestLog {
  App app;
  std::string label;  // "METHOD /path"
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void completed(unsigned status) const;
};

// Passes a streamed body through and logs its completion once: with `status`
// when the body ends, 500 when its producer aborts it, and
// kClientClosedRequest when the client left first or the body was dropped
// unfinished.
BodyStream log_when_finished(RequestLog log, unsigned status,
                             std::shared_ptr<const CancelFlag> cancel, BodyStream body);

}  // namespace ostrel
