/*
 * Turns pip's console output into SetupProgress reports. PipProgressParser::feed sorts each
 * trimmed line by its prefix. When pip moves on to anything else, feed moves the bytes of the file
 * in flight into finished_bytes_, and it builds each report through current(). Raw "Progress"
 * lines are throttled by the pacer. The free functions parse pip's size texts and read the pip
 * version from the upgrade step's output; that version decides whether raw progress lines can be
 * asked for.
 */
#include "python_env/pip_progress.h"

#include <charconv>
#include <cstdlib>

namespace ostrel {

namespace {

// Only spaces and tabs are removed; any other character at either end stays part of the text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partial parse fails: "12a" or an empty text gives nothing, as does a value beyond the uint64
  // range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The distribution name at the start of a requirement ("torch==2.7.0+cpu",
// "en_core_web_sm@ https://...", "numpy (from kokoro==0.9.4)").
std::string requirement_name(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const char c = text[end];
    // The name stops at the first character that is not a letter, digit, '-', '_' or '.', so
    // "torch==2.7.0+cpu" gives "torch" and "numpy (from kokoro==0.9.4)" gives "numpy".
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) break;
    ++end;
  }
  return std::string(text.substr(0, end));
}

// The file name of "http://host/path/torch-2.7.0.whl" or of a bare file name.
std::string file_name(std::string_view location) {
  location = location.substr(0, location.find_first_of("?#"));
  if (const auto slash = location.rfind('/'); slash != std::string_view::npos) {
    location.remove_prefix(slash + 1);
  }
  return std::string(location);
}

// "NAME (12.3 MB)" -> {"NAME", size}; no size when the parentheses are missing.
std::pair<std::string_view, std::optional<std::uint64_t>> split_size(std::string_view text) {
  text = trim(text);
  if (text.ends_with(')')) {
    if (const auto open = text.rfind(" ("); open != std::string_view::npos) {
      return {text.substr(0, open), parse_pip_size(text.substr(open + 2, text.size() - open - 3))};
    }
  }
  return {text, std::nullopt};
}

}  // namespace

std::optional<std::uint64_t> parse_pip_size(std::string_view text) {
  text = trim(text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string number(text.substr(0, space));
  const std::string_view unit = text.substr(space + 1);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // A number followed by stray characters, or a negative number, is rejected.
  if (end != number.c_str() + number.size() || value < 0) return std::nullopt;
  double scale = 0;
  if (unit == "bytes" || unit == "byte") scale = 1;
  if (unit == "kB") scale = 1e3;
  if (unit == "MB") scale = 1e6;
  if (unit == "GB") scale = 1e9;
  if (scale == 0) return std::nullopt;
  // Units are decimal, as pip prints them: "1.5 kB" is 1.5 × 1e3 = 1500 bytes, and any fraction of
  // a byte is truncated. Other units, such as "KB" or "MiB", give nothing.
  return static_cast<std::uint64_t>(value * scale);
}

std::optional<std::pair<int, int>> pip_version_from_upgrade(std::string_view line) {
  std::string_view version;
  if (line.starts_with("Successfully installed ")) {
    const auto at = line.find(" pip-");
    if (at == std::string_view::npos) return std::nullopt;
    // For "Successfully installed pip-24.2 wheel-0.44.0", the text after " pip-" up to the next
    // space is "24.2".
    version = line.substr(at + 5);
    version = version.substr(0, version.find(' '));
  } else if (line.starts_with("Requirement already satisfied: pip in ")) {
    const auto open = line.rfind('(');
    if (open == std::string_view::npos || !line.ends_with(')')) return std::nullopt;
    // For "... site-packages (23.0.1)", the text between the last '(' and the closing ')' is
    // "23.0.1".
    version = line.substr(open + 1, line.size() - open - 2);
  } else {
    return std::nullopt;
  }
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view minor = version.substr(dot + 1);
  // Only the first two components are read, so "23.0.1" gives {23, 0}. A version without a dot, or
  // one with non-digits in either part such as "24.1b1", gives nothing.
  minor = minor.substr(0, minor.find('.'));
  auto major_value = parse_count(version.substr(0, dot));
  auto minor_value = parse_count(minor);
  if (!major_value || !minor_value) return std::nullopt;
  return std::pair{static_cast<int>(*major_value), static_cast<int>(*minor_value)};
}

// Pairs compare component by component: {24, 0} is below {24, 1}, and {25, 0} is above it.
bool pip_has_raw_progress(std::pair<int, int> version) { return version >= std::pair{24, 1}; }

SetupProgress PipProgressParser::current() const {
  SetupProgress progress;
  progress.step = "packages";
  progress.item = package_;
  progress.bytes_done = finished_bytes_ + file_done_;
  // With a known size, the total is the earlier files plus this file's size; without one, the
  // report carries no total.
  if (file_total_) progress.bytes_total = finished_bytes_ + *file_total_;
  progress.bytes_per_second = pacer_.rate(progress.bytes_done);
  // Once the install line has been seen, every later report says installing with the package count
  // instead of the collected index.
  if (installing_count_) {
    progress.action = "installing";
    progress.count = installing_count_;
  } else {
    progress.action = "downloading";
    progress.index = collected_;
  }
  return progress;
}

std::optional<SetupProgress> PipProgressParser::feed(std::string_view raw) {
  const std::string_view line = trim(raw);
  // A file is finished once pip moves on to anything else.
  auto finish_file = [this] {
    // The larger of the announced size and the bytes seen is counted, so a file whose last raw
    // line came before its end still adds its full size. With no size known, only the bytes seen
    // are added.
    finished_bytes_ += file_total_ ? std::max(*file_total_, file_done_) : file_done_;
    file_done_ = 0;
    file_total_.reset();
  };
  if (line.starts_with("Progress ")) {
    // "Progress 1024 of 4096" (raw mode)
    const std::string_view rest = line.substr(9);
    const auto of = rest.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    auto done = parse_count(rest.substr(0, of));
    auto total = parse_count(rest.substr(of + 4));
    if (!done) return std::nullopt;
    file_done_ = *done;
    // A missing or zero total leaves the total already known for this file in place.
    if (total && *total > 0) file_total_ = *total;
    // A line that completes the file always reports, so the screen reaches the file's end even
    // between pacer intervals.
    if (!pacer_.due() && !(file_total_ && file_done_ == *file_total_)) return std::nullopt;
    return current();
  }
  if (line.starts_with("Collecting ")) {
    finish_file();
    package_ = requirement_name(line.substr(11));
    ++collected_;
    return current();
  }
  if (line.starts_with("Downloading ")) {
    finish_file();
    auto [location, size] = split_size(line.substr(12));
    // A Downloading line with no Collecting line before it names the item by its file name.
    if (package_.empty()) package_ = file_name(location);
    // With older pip no raw lines follow, so file_done_ stays zero and finish_file later adds this
    // size whole; that is how the bytes grow file by file.
    file_total_ = size;
    return current();
  }
  if (line.starts_with("Using cached ")) {
    finish_file();
    auto [location, size] = split_size(line.substr(13));
    (void)location;
    // A cached file counts as finished at once and never becomes the current file.
    finished_bytes_ += size.value_or(0);
    return current();
  }
  if (line.starts_with("Installing collected packages: ")) {
    finish_file();
    int count = 1;
    // The count is the number of commas plus one: "a, b, c" gives 3.
    for (char c : line.substr(31)) count += c == ',';
    installing_count_ = count;
    // The item name is cleared, because the count now describes the whole set.
    package_.clear();
    return current();
  }
  // Any other line reports nothing and leaves the state untouched, without finishing the current
  // file.
  return std::nullopt;
}

}  // namespace ostrel
