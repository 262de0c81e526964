/*
 * Recognises decimal number text and converts it. Non-numeric or unrepresentable values come back
 * as an empty optional or a Failure, and doubles are rounded into the signed 32-bit range.
 */
#include "Numbers.h"

#include <QRegularExpression>
#include <cmath>

#include "Failure.h"

namespace tolvane {

bool IsNumeric(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    return pattern.match(text).hasMatch();
}

std::optional<double> ReadNumber(const QString& text) {
    if (!IsNumeric(text)) return std::nullopt;
    // The conversion fails on overflow and on underflow alike.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

double ToNumber(const QString& text) {
    // Checked first so that non-numeric text reports a type mismatch; past this point an empty
    // result can only mean that the value fits no double.
    if (!IsNumeric(text)) throw Failure(failures::kTypeMismatch);
    const std::optional<double> value = ReadNumber(text);
    if (!value) throw Failure(failures::kOverflow);
    return *value;
}

std::int32_t RoundToInt32(double value) {
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // 2147483647.5 rounds to 2147483648 (halves go to even) and is refused, while 2147483647.4
    // gives 2147483647.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) throw Failure(failures::kOverflow);
    return static_cast<std::int32_t>(rounded);
}

}  // namespace tolvane
