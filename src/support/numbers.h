// Conversions between the 32-bit floats of settings and requests and the
// 64-bit numbers of JSON.
#pragma once

#include <optional>

namespace ostrel {

// The nearest float; values beyond the float range become infinities (a plain
// cast of such a value is undefined behaviour).
float narrow_to_float(double value);
// The same narrowing where only a finite float will do (a stored setting):
// nullopt when the result is an infinity or NaN.
std::optional<float> narrow_to_finite_float(double value);

// The double whose shortest decimal form equals the float's own shortest form
// (1.1f gives 1.1, not 1.100000023841858), so that JSON shows the float as
// written. Independent of the C locale.
double shortest_double(float value);

}  // namespace ostrel
