#include <gtest/gtest.h>

#include <QString>
#include <optional>

#include "core/Pipeline.h"
#include "platform/Failure.h"

namespace tolvane {
namespace {

// The width text as both runs read it: the check never fails, whatever the
// text, and the whole-number width is either a number or a Failure.
TEST(WidthText, EveryTextIsCheckedWithoutFailing) {
    const QString manyDigits = QStringLiteral("1") + QString(400, QLatin1Char('0'));
    const QString nearZero =
        QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QLatin1Char('1');
    const struct {
        QString text;
        WidthCheck check;
        std::optional<std::int32_t> width;  // nothing: WidthFromText throws
    } cases[] = {
        {QStringLiteral("7"), WidthCheck::Ok, 7},
        {QStringLiteral(" 1e2 "), WidthCheck::Ok, 100},
        {QStringLiteral("100.9"), WidthCheck::Ok, 101},
        {QStringLiteral("2.5"), WidthCheck::Ok, 2},
        {QStringLiteral("101"), WidthCheck::OutOfRange, 101},
        {QStringLiteral("-5"), WidthCheck::OutOfRange, -5},
        {QStringLiteral("2147483647"), WidthCheck::OutOfRange, 2147483647},
        {QStringLiteral("2147483648"), WidthCheck::OutOfRange, std::nullopt},
        {QStringLiteral("1e308"), WidthCheck::OutOfRange, std::nullopt},
        // Beyond what a double holds, either way.
        {QStringLiteral("1e309"), WidthCheck::OutOfRange, std::nullopt},
        {QStringLiteral("1e99999"), WidthCheck::OutOfRange, std::nullopt},
        {QStringLiteral("-1e400"), WidthCheck::OutOfRange, std::nullopt},
        {QStringLiteral("1e-400"), WidthCheck::OutOfRange, std::nullopt},
        {manyDigits, WidthCheck::OutOfRange, std::nullopt},
        {QStringLiteral("-") + manyDigits, WidthCheck::OutOfRange, std::nullopt},
        {nearZero, WidthCheck::OutOfRange, std::nullopt},
        // Words the number reader knows are not numeric here.
        {QStringLiteral("inf"), WidthCheck::NotNumeric, std::nullopt},
        {QStringLiteral("-infinity"), WidthCheck::NotNumeric, std::nullopt},
        {QStringLiteral("nan"), WidthCheck::NotNumeric, std::nullopt},
        {QStringLiteral("1e"), WidthCheck::NotNumeric, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        WidthCheck check = WidthCheck::Ok;
        EXPECT_NO_THROW(check = CheckWidthText(c.text));
        EXPECT_EQ(check, c.check);
        if (c.width) {
            EXPECT_EQ(WidthFromText(c.text), *c.width);
        } else {
            EXPECT_THROW(WidthFromText(c.text), Failure);
        }
    }
}

}  // namespace
}  // namespace tolvane
