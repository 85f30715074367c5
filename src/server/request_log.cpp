/*
 * Writes a request's completion entry: its status, the time since it started, and a level chosen
 * from the status class. For a streamed body, log_when_finished wraps the stream in one shared
 * LoggedBody whose finish logs at most once. next_piece finishes with 500 when the producer errs
 * and with the stored status on the end piece. The destructor finishes with kClientClosedRequest
 * if neither happened, and a set cancel flag turns any outcome into kClientClosedRequest.
 */
#include "server/request_log.h"

#include "core/logger.h"
#include "support/text_format.h"

namespace ostrel {

namespace {

namespace asio = boost::asio;

LogLevel completion_level(unsigned status) {
  // Only 2xx is Info and only 4xx is Warning; 1xx, 3xx and 5xx all log as Error. Example: 404 is
  // Warning, 304 is Error.
  if (status >= 200 && status <= 299) return LogLevel::Info;
  if (status >= 400 && status <= 499) return LogLevel::Warning;
  return LogLevel::Error;
}

struct LoggedBody {
  LoggedBody(RequestLog log, unsigned status, std::shared_ptr<const CancelFlag> cancel,
             BodyStream body)
      : log(std::move(log)), status(status), cancel(std::move(cancel)), body(std::move(body)) {}
  LoggedBody(const LoggedBody&) = delete;
  LoggedBody& operator=(const LoggedBody&) = delete;
  ~LoggedBody() {
    try {
      finish(kClientClosedRequest);
    } catch (...) {
      // A log that cannot be written must not end the connection.
    }
  }

  void finish(unsigned outcome) {
    // Later calls, including the destructor's, return here once an outcome is logged.
    if (finished) return;
    finished = true;
    log.completed(cancel && cancel->cancelled() ? kClientClosedRequest : outcome);
  }

  RequestLog log;
  unsigned status;
  std::shared_ptr<const CancelFlag> cancel;
  BodyStream body;
  bool finished = false;
};

asio::awaitable<BodyPiece> next_piece(std::shared_ptr<LoggedBody> logged) {
  auto producing = logged->body();
  BodyPiece piece = co_await std::move(producing);
  // An error piece means the producer aborted; an empty optional marks the body's end.
  if (!piece)
    logged->finish(500);
  else if (!*piece)
    logged->finish(logged->status);
  co_return piece;
}

}  // namespace

void RequestLog::completed(unsigned status) const {
  // Time runs from `started`, which defaults to the moment the RequestLog was made.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  log(app, LogEntry::make(completion_level(status), LogCategory::Api,
                          label + " \xE2\x86\x92 " + std::to_string(status))
               .with_details(
                   "Completed in " +
                   elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed))));
}

BodyStream log_when_finished(RequestLog log, unsigned status,
                             std::shared_ptr<const CancelFlag> cancel, BodyStream body) {
  auto logged =
      std::make_shared<LoggedBody>(std::move(log), status, std::move(cancel), std::move(body));
  // Every call shares `logged`, so the LoggedBody lives while the returned function or any pending
  // piece holds it.
  return [logged] { return next_piece(logged); };
}

}  // namespace ostrel
