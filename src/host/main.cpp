// ostrel-headless: the application's core without a display, driven by JSON
// lines. Requests on standard input:
//   {"id": N, "cmd": NAME, "args": {...}}   calls a command
//   {"id": N, "menu": ID}                    chooses a tray menu item
// and end of input asks the application to exit. Standard output carries one
// JSON object per line: {"id","ok"} / {"id","error"} answers, {"event","payload"},
// {"tray": {...}}, {"notification": {...}} and {"window": {...}}. Console lines
// of the application go to standard error.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/commands.h"
#include "app/setup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/logger.h"
#include "host/recording_platform.h"
#include "support/console.h"
#include "support/json_text.h"

namespace {

std::mutex output_mutex;

void write_text_line(std::string line) {
  line += '\n';
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void write_line(const nlohmann::ordered_json& value) {
  write_text_line(ostrel::compact_json(value));
}

// {"id":N,"ok":RESULT} or {"id":N,"error":TEXT}, written from its parts so that
// a large result is serialised once and never copied into a wrapper object.
void write_answer(const nlohmann::json& id, const ostrel::CommandResult& result) {
  std::string line = "{\"id\":" + ostrel::compact_json(id);
  if (!result) {
    line += ",\"error\":" + ostrel::compact_json(nlohmann::json(result.error()));
  } else if (const auto* json = std::get_if<nlohmann::ordered_json>(&result->value)) {
    line += ",\"ok\":" + ostrel::compact_json(*json);
  } else {
    line += ",\"ok\":" + ostrel::compact_json(result->to_json());
  }
  line += '}';
  write_text_line(std::move(line));
}

void write_record(const ostrel::PlatformRecord& record) {
  using Kind = ostrel::PlatformRecord::Kind;
  switch (record.kind) {
    case Kind::Event: write_line({{"event", record.name}, {"payload", record.payload}}); break;
    case Kind::Tray: write_line({{"tray", record.payload}}); break;
    case Kind::Notification:
      write_line({{"notification", {{"title", record.name}, {"body", record.payload}}}});
      break;
    case Kind::Window: write_line({{"window", record.payload}}); break;
    case Kind::Open: write_line({{"open", {{record.name, record.payload}}}}); break;
  }
}

// Counts commands still running so that exit can wait for them.
class InFlight {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

enum class LineRead { Line, Oversized, End };

// One line of standard input without its line feed, read only up to `max`
// bytes: the rest of a longer line is consumed and dropped unread.
LineRead read_request_line(std::string& line, std::size_t max) {
  line.clear();
  bool oversized = false;
  int c = 0;
  while ((c = getc_unlocked(stdin)) != EOF && c != '\n') {
    if (line.size() < max) {
      line.push_back(static_cast<char>(c));
    } else {
      oversized = true;
    }
  }
  if (c == EOF && line.empty() && !oversized) return LineRead::End;
  return oversized ? LineRead::Oversized : LineRead::Line;
}

}  // namespace

int main() {
  ostrel::set_console_stream(stderr);
  auto platform = std::make_shared<ostrel::RecordingPlatform>(write_record);
  ostrel::App app(platform);
  if (auto built = ostrel::run_setup_hook(app); !built) {
    std::fprintf(stderr, "error while running the application: %s\n", built.error().c_str());
    return 1;
  }
  const ostrel::CommandTable commands = ostrel::build_command_table();
  InFlight in_flight;

  std::string line;
  for (LineRead read;
       (read = read_request_line(line, ostrel::kMaxCommandPayloadBytes)) != LineRead::End;) {
    if (read == LineRead::Oversized) {
      write_line({{"id", nullptr},
                  {"error", "request is larger than " +
                                std::to_string(ostrel::kMaxCommandPayloadBytes) + " bytes"}});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = ostrel::parse_command_payload(line);
    if (!parsed && parsed.error().over_cap) {
      write_line({{"id", nullptr}, {"error", "request is " + parsed.error().text}});
      continue;
    }
    if (!parsed || !parsed->is_object()) {
      write_line({{"id", nullptr}, {"error", "request is not a JSON object"}});
      continue;
    }
    nlohmann::json request = std::move(*parsed);
    nlohmann::json id = request.value("id", nlohmann::json());
    if (auto menu = request.find("menu"); menu != request.end() && menu->is_string()) {
      ostrel::handle_menu_event(app, menu->get<std::string>());
      ostrel::flush_logs(app);
      write_line({{"id", id}, {"ok", nullptr}});
      continue;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      write_line({{"id", id}, {"error", "request has neither \"cmd\" nor \"menu\""}});
      continue;
    }
    in_flight.begin();
    commands.dispatch(app, cmd->get<std::string>(), request.value("args", nlohmann::json::object()),
                      [id, &in_flight, &app](ostrel::CommandResult result) {
                        // A command's log entries come before its answer.
                        ostrel::flush_logs(app);
                        write_answer(id, result);
                        in_flight.end();
                      });
  }

  ostrel::on_exit_requested(app);
  in_flight.wait_idle();
  app.shutdown();
  // A running server thread is detached and ends with the process. Returning
  // from main would run the static destructors (Asio's thread-specific keys,
  // the initialisation cell, the once-cell registry) while that thread still
  // serves, stops or logs, so end the process here as the desktop shell does.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
