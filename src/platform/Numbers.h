#pragma once

#include <QString>
#include <cstdint>

namespace tolvane {

/// Numeric text: optional blanks around, an optional sign, digits with at
/// most one "." (at least one digit), an optional exponent.
bool IsNumeric(const QString& text);

/// The value of numeric text; throws Failure("Type mismatch") otherwise.
double ToNumber(const QString& text);

/// Rounds to the nearest whole number, halves to even; throws
/// Failure("Overflow") outside the signed 32-bit range.
std::int32_t RoundToInt32(double value);

}  // namespace tolvane
