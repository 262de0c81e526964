#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tolvane {

/// Numeric text: optional blanks around, an optional sign, digits with at
/// most one "." (at least one digit), an optional exponent.
bool IsNumeric(const QString& text);

/// The value of numeric text when a double holds it; nothing for text that
/// is not numeric, or whose value is too large (1e309) or too small (1e-400)
/// for a double.
std::optional<double> ReadNumber(const QString& text);

/// The value of numeric text; throws Failure("Type mismatch") for text that
/// is not numeric and Failure("Overflow") for a value no double holds.
double ToNumber(const QString& text);

/// Rounds to the nearest whole number, halves to even; throws
/// Failure("Overflow") outside the signed 32-bit range.
std::int32_t RoundToInt32(double value);

}  // namespace tolvane
