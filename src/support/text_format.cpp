/*
 * Builds the text forms of console and log lines: escaped double-quoted strings, floats in plain
 * decimal without an exponent, Some(...)/None wrappers, elapsed times in the largest fitting unit
 * and byte counts in decimal units.
 */
#include "support/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace ostrel {

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_path(const std::filesystem::path& path) { return quoted_text(path.native()); }

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  // to_chars picks exponent form for very large or small values; write the
  // same shortest digits in plain form instead (1e+20 -> 100000000000000000000).
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  // Trace for 1.5e-07: exponent -7, digits "15", one digit before the point, so integer_digits is
  // 1 - 7 = -6 and the result is "0." with six zeros and then "15", that is 0.00000015.
  const int exponent = std::atoi(text.c_str() + e + 1);
  const bool negative = text.front() == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits.push_back(text[i]);
  }
  const auto point = text.find('.');
  // lead counts the digits before the point, or all of them when to_chars wrote no point, not
  // counting the sign.
  const std::size_t lead = (point == std::string::npos ? e : point) - (negative ? 1 : 0);
  const long integer_digits = static_cast<long>(lead) + exponent;
  std::string out;
  if (negative) out.push_back('-');
  if (integer_digits <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out.append(digits);
  } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
    out.append(digits);
    out.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integer_digits));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(integer_digits));
  }
  return out;
}

std::string float_text_with_point(float value) {
  std::string text = float_text(value);
  // Infinities keep their text without ".0", and NaN was already returned as "NaN".
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted_text(*value) + ")" : "None";
}

std::string optional_float(const std::optional<float>& value) {
  return value ? "Some(" + float_text_with_point(*value) + ")" : "None";
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  // Exact to the nanosecond, no trailing zeros: 1.503219042s, 12.5ms, 850µs, 999ns.
  const auto ns = static_cast<unsigned long long>(elapsed.count() < 0 ? 0 : elapsed.count());
  auto render = [ns](unsigned long long unit, int digits, const char* suffix) {
    std::string text = std::to_string(ns / unit);
    // Trace for 12,500,000 ns: the ms unit gives "12", and the remainder 500000 is padded to six
    // digits as "500000" and trimmed to "5", so the result is "12.5ms".
    std::string fraction = fmt::format("{:0{}}", ns % unit, digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + suffix;
  };
  if (ns >= 1'000'000'000ULL) return render(1'000'000'000ULL, 9, "s");
  if (ns >= 1'000'000ULL) return render(1'000'000ULL, 6, "ms");
  if (ns >= 1'000ULL) return render(1'000ULL, 3, "µs");
  // Below a microsecond the count is written whole.
  return std::to_string(ns) + "ns";
}

std::string byte_size_text(unsigned long long bytes) {
  // From 1000 bytes on, the value is divided by 1000 per unit until it is below 1000. GB is the
  // last unit, so 5,000,000,000,000 bytes gives "5000.0 GB".
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  double value = static_cast<double>(bytes);
  for (const char* unit : {"kB", "MB", "GB"}) {
    value /= 1000.0;
    if (value < 1000.0 || std::string_view(unit) == "GB")
      return fmt::format("{:.1f} {}", value, unit);
  }
  return "";
}

}  // namespace ostrel
