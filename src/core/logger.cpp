#include "core/logger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "support/console.h"
#include "support/system_error.h"
#include "support/utf8.h"

namespace ostrel {

namespace {

constexpr std::size_t kMaxEntries = 1000;
// How long the writer lets entries gather after the first one wakes it: long
// enough for a burst of requests to share one write, short enough to be the
// most a crash can lose.
constexpr auto kGatherTime = std::chrono::milliseconds(2);

}  // namespace

struct LoggerManager::Writer {
  Writer(LoggerState state, App::Weak app) : state(std::move(state)), app(std::move(app)) {}

  std::mutex queue_mutex;
  std::condition_variable wake;
  std::condition_variable written;
  std::string console;  // whole console lines, in order
  std::string lines;    // whole file lines, in order
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  int flushes_waiting = 0;
  bool idle = false;
  bool stopping = false;

  std::mutex file_mutex;  // the file's state; held by a write, a read, a clear
  LoggerState state;
  App::Weak app;

  void run() {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      if (lines.empty()) {
        if (stopping) return;
        idle = true;
        wake.wait(lock, [&] { return !lines.empty() || stopping; });
        idle = false;
        if (lines.empty()) continue;
        wake.wait_for(lock, kGatherTime, [&] { return stopping || flushes_waiting > 0; });
      }
      std::string out_console, out_lines;
      out_console.swap(console);
      out_lines.swap(lines);
      const std::uint64_t upto = queued;
      lock.unlock();
      write(out_console, out_lines);
      lock.lock();
      done = upto;
      written.notify_all();
    }
  }

  void write(std::string_view console_text, std::string_view file_text) {
    console_lines(console_text);
    {
      std::lock_guard file(file_mutex);
      append_lines(state, file_text);
    }
    // A handle held across the batch; should it be the application's last,
    // the application ends on this thread once the batch is sent.
    if (auto handle = app.lock()) {
      std::size_t start = 0;
      for (std::size_t end; (end = file_text.find('\n', start)) != std::string_view::npos;
           start = end + 1) {
        handle->emit_json("log-entry", file_text.substr(start, end - start));
      }
    }
  }
};

LoggerManager::LoggerManager(LoggerState state, App::Weak app)
    : writer_(std::make_shared<Writer>(std::move(state), std::move(app))),
      thread_([writer = writer_] { writer->run(); }) {}

LoggerManager::~LoggerManager() {
  {
    std::lock_guard lock(writer_->queue_mutex);
    writer_->stopping = true;
  }
  writer_->wake.notify_one();
  // The application's last handle may be released by the writer itself; its
  // thread then keeps the state it shares and finishes on its own.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void LoggerManager::append(std::string_view console, std::string_view line) {
  bool wake;
  {
    std::lock_guard lock(writer_->queue_mutex);
    writer_->console.append(console).push_back('\n');
    writer_->lines.append(line).push_back('\n');
    ++writer_->queued;
    wake = writer_->idle;
    writer_->idle = false;
  }
  if (wake) writer_->wake.notify_one();
}

void LoggerManager::flush() {
  if (thread_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock lock(writer_->queue_mutex);
  const std::uint64_t target = writer_->queued;
  if (writer_->done >= target) return;
  ++writer_->flushes_waiting;
  writer_->wake.notify_one();
  writer_->written.wait(lock, [&] { return writer_->done >= target; });
  --writer_->flushes_waiting;
}

std::unique_lock<std::mutex> LoggerManager::lock_file() {
  return std::unique_lock(writer_->file_mutex);
}

LoggerState& LoggerManager::file_state() { return writer_->state; }

void log(const App& app, LogEntry entry) {
  if (auto logger = app.logger()) {
    logger->append(console_line(entry), to_json_line(entry));
    return;
  }
  console_line(console_line(entry));
  app.emit("log-entry", to_json(entry));
}

void log_info(const App& app, LogCategory category, std::string message) {
  log(app, LogEntry::make(LogLevel::Info, category, std::move(message)));
}

void flush_logs(const App& app) {
  if (auto logger = app.logger()) logger->flush();
}

std::vector<LogEntry> read_logs(const App& app) {
  auto logger = app.logger();
  if (!logger) return {};
  return logger->with_lock(
      [](LoggerState& state) { return read_last_entries(state.log_file, kMaxEntries); });
}

Status clear_logs(const App& app) {
  auto logger = app.logger();
  if (!logger) return fail("Logger not initialized");
  const int error =
      logger->with_lock([](LoggerState& state) { return truncate_log(state.log_file); });
  if (error != 0) return fail("Failed to clear logs", os_error_text(error));
  log_info(app, LogCategory::System, "Logs cleared");
  return {};
}

std::optional<std::string> get_log_file_path(const App& app) {
  auto logger = app.logger();
  if (!logger) return std::nullopt;
  return logger->with_lock([](LoggerState& state) { return lossy_utf8(state.log_file.native()); });
}

}  // namespace ostrel
