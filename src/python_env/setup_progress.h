// Progress of the long steps of a first start (runtime download, pip, model
// files), reported beside the phase events so the start-up screen can show
// numbers and an estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

struct SetupProgress {
  std::string step;          // "runtime", "packages" or "model"
  std::string action;        // "downloading", "installing" or "unpacking"
  std::string item;          // the package or file being worked on; empty when none
  std::optional<int> index;  // i of `count`, counting from 1
  std::optional<int> count;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::optional<double> bytes_per_second;
};

// {"step", "action", "item", "index", "count", "bytes_done", "bytes_total",
// "bytes_per_second"}; absent values are null.
nlohmann::ordered_json progress_json(const SetupProgress& progress);

using ProgressSink = std::function<void(const SetupProgress&)>;

// The event the bootstrap and the speech module's downloads report through.
inline constexpr const char* kProgressEvent = "tts-init-progress";

// Paces one transfer's reports (a few per second, whatever the chunk size)
// and measures its average rate since it began.
class ProgressPacer {
 public:
  explicit ProgressPacer(std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  // True for the first report, then once per interval.
  bool due();
  // Bytes per second since the pacer was made; nothing before a tenth of a
  // second has passed, when a rate says little.
  std::optional<double> rate(std::uint64_t bytes_done) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds interval_;
  bool reported_ = false;
};

}  // namespace ostrel
