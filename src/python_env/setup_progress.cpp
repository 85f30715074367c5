/*
 * Serialises a SetupProgress for the progress event, and paces one transfer's reports while
 * measuring its average rate.
 */
#include "python_env/setup_progress.h"

namespace ostrel {

namespace {

// A default-constructed json is null, so an empty optional becomes null.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json progress_json(const SetupProgress& progress) {
  // ordered_json keeps insertion order, so the keys come out in this order.
  nlohmann::ordered_json json;
  json["step"] = progress.step;
  json["action"] = progress.action;
  json["item"] = progress.item;
  json["index"] = or_null(progress.index);
  json["count"] = or_null(progress.count);
  json["bytes_done"] = progress.bytes_done;
  json["bytes_total"] = or_null(progress.bytes_total);
  json["bytes_per_second"] = or_null(progress.bytes_per_second);
  return json;
}

ProgressPacer::ProgressPacer(std::chrono::milliseconds interval)
    : start_(std::chrono::steady_clock::now()), last_(start_), interval_(interval) {}

bool ProgressPacer::due() {
  const auto now = std::chrono::steady_clock::now();
  // With the 250 ms default, calls at 0, 100 and 300 ms give true, false, true; each true restarts
  // the interval.
  if (reported_ && now - last_ < interval_) return false;
  reported_ = true;
  last_ = now;
  return true;
}

std::optional<double> ProgressPacer::rate(std::uint64_t bytes_done) const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  if (elapsed.count() < 0.1) return std::nullopt;
  // For example, 1,000,000 bytes after 2 s give 500,000 bytes per second.
  return static_cast<double>(bytes_done) / elapsed.count();
}

}  // namespace ostrel
