#include "support/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "support/text_format.h"

namespace ostrel {

float narrow_to_float(double value) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Round to nearest: from FLT_MAX plus half its last place on, the result is
  // infinity; between FLT_MAX and that point it is FLT_MAX.
  constexpr double kOverflow = 0x1p128 - 0x1p103;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::abs(value) >= kOverflow) return value < 0 ? -kInf : kInf;
  if (std::abs(value) > static_cast<double>(kMax)) return value < 0 ? -kMax : kMax;
  return static_cast<float>(value);
}

std::optional<float> narrow_to_finite_float(double value) {
  const float narrowed = narrow_to_float(value);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

double shortest_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  const std::string text = float_text(value);
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return static_cast<double>(value);
  return out;
}

}  // namespace ostrel
