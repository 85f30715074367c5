// The recurring text forms of console lines and log messages, one helper each.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// A path in double quotes with quotes, backslashes and control characters
// escaped by a backslash: "/tmp/a \"b\"".
std::string quoted_path(const std::filesystem::path& path);
std::string quoted_text(std::string_view text);

// Shortest decimal text that reads back as the same 32-bit float: 1, 1.25, 0.1.
std::string float_text(float value);
// The same with a decimal point always shown: 1.0, 1.25.
std::string float_text_with_point(float value);

// Some("text") / None, with the text quoted and escaped like a debug string.
std::string optional_text(const std::optional<std::string>& value);
// Some(1.0) / None.
std::string optional_float(const std::optional<float>& value);

// Elapsed time with a unit that fits: "850µs", "12.5ms", "1.2s".
std::string elapsed_text(std::chrono::nanoseconds elapsed);

// A byte count in decimal units with one digit after the point: "512 bytes",
// "1.5 kB", "312.0 MB", "2.1 GB".
std::string byte_size_text(unsigned long long bytes);

}  // namespace ostrel
