#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "render/Canvas.h"
#include "render/modDropShadow.h"

namespace tolvane {
namespace {

using modDropShadow::DarkenColor;

struct DarkenCase {
    std::int32_t amount;
    Colour colour;
    Colour expected;
};

TEST(DarkenColor, WhiteBecomesTheGreyOfTheAmount) {
    for (std::int32_t amount : {0, 1, 3, 15, 45, 100, 180, 210, 254, 255}) {
        const int g = 255 - amount;
        EXPECT_EQ(DarkenColor(amount, kWhite), PackColour(g, g, g)) << "amount " << amount;
    }
}

TEST(DarkenColor, EachChannelIsDarkenedOnItsOwnAndRoundedToNearest) {
    const DarkenCase cases[] = {
        // red 32 - 3200/255 = 19.45, green 64 - 6400/255 = 38.90, blue 128 - 12800/255 = 77.80:
        // truncation would give 19, 38, 77.
        {100, PackColour(32, 64, 128), PackColour(19, 39, 78)},
        // The channels sit in their own bytes: red low, blue high.
        {55, PackColour(255, 0, 0), PackColour(200, 0, 0)},
        {55, PackColour(0, 255, 0), PackColour(0, 200, 0)},
        {55, PackColour(0, 0, 255), PackColour(0, 0, 200)},
        {0, PackColour(1, 2, 3), PackColour(1, 2, 3)},
        {255, PackColour(90, 160, 250), 0},
        {77, 0, 0},
        // Just either side of a half: 1 - 127/255 = 0.502 and 1 - 128/255 = 0.498.
        {127, PackColour(1, 1, 1), PackColour(1, 1, 1)},
        {128, PackColour(1, 1, 1), 0},
        // 200 - 200 * 64 / 255 = 149.80 and 3 - 3 * 170 / 255 = 1.0 exactly.
        {64, PackColour(200, 0, 0), PackColour(150, 0, 0)},
        {170, PackColour(0, 3, 0), PackColour(0, 1, 0)},
    };
    for (const DarkenCase& c : cases) {
        EXPECT_EQ(DarkenColor(c.amount, c.colour), c.expected)
            << "amount " << c.amount << " colour 0x" << std::hex << c.colour;
    }
}

// With a divisor of 255 (odd) c - a * c / 255 never lands exactly on a half,
// so the halves-to-even rule never decides a result; what must hold is that
// the nearest neighbour wins on both sides and in both directions.
TEST(DarkenColor, RoundsBothWaysForNegativeAmountsToo) {
    // 10 + 10 * 13 / 255 = 10.51 and 10 + 10 * 12 / 255 = 10.47.
    EXPECT_EQ(DarkenColor(-13, PackColour(10, 0, 0)), PackColour(11, 0, 0));
    EXPECT_EQ(DarkenColor(-12, PackColour(10, 0, 0)), PackColour(10, 0, 0));
}

TEST(DarkenColor, ResultsBelowZeroBecomeZero) {
    for (std::int32_t amount : {256, 300, 1000, 8421504}) {
        EXPECT_EQ(DarkenColor(amount, kWhite), 0u) << "amount " << amount;
        EXPECT_EQ(DarkenColor(amount, PackColour(7, 0, 200)), 0u) << "amount " << amount;
    }
}

TEST(DarkenColor, ResultsAboveFullStayInTheirOwnChannel) {
    // A lightening amount must not carry into the neighbouring channel.
    EXPECT_EQ(DarkenColor(-255, PackColour(200, 0, 0)), PackColour(255, 0, 0));
    EXPECT_EQ(DarkenColor(-1000, PackColour(0, 1, 0)), PackColour(0, 5, 0));
    EXPECT_EQ(DarkenColor(-1000, kWhite), kWhite);
}

TEST(DarkenColor, AProductBeyond32BitsIsAnOverflow) {
    // 8421504 * 255 still fits in 32 bits, 8421505 * 255 does not.
    EXPECT_NO_THROW(DarkenColor(8421504, kWhite));
    EXPECT_NO_THROW(DarkenColor(-8421504, PackColour(0, 0, 255)));
    for (std::int32_t amount : {8421505, -8421505, std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::min()}) {
        // Whichever channel overflows.
        for (Colour colour :
             {PackColour(255, 0, 0), PackColour(0, 255, 0), PackColour(0, 0, 255)}) {
            EXPECT_THROW(DarkenColor(amount, colour), std::overflow_error)
                << "amount " << amount << " colour 0x" << std::hex << colour;
        }
    }
    // A zero channel makes a zero product whatever the amount.
    EXPECT_EQ(DarkenColor(std::numeric_limits<std::int32_t>::max(), 0), 0u);
}

}  // namespace
}  // namespace tolvane
