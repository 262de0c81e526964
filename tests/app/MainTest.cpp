/*
 * Tests the start-up helpers of Main: centring a window on the primary screen, the chance draw
 * that opens the home page, the desktop folder path and the development-run check. Centring is
 * checked in two ways: by plain arithmetic on CenteredPosition, and on real widgets once the
 * platform has framed them. The draw runs against a fixed random source and a recording shell, so
 * the seeds it used and the links it opened can be inspected afterwards.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "app/Main.h"
#include "platform/Failure.h"
#include "support/TestContext.h"

namespace tolvane {
namespace {

TEST(CenterForm, HalvesTheRemainingSpaceInTwips) {
    // CenteredPosition halves the spare room on each axis: (19200 − 8160) / 2 = 5520 and (14400 −
    // 6390) / 2 = 4005. The spare room may be odd and negative, giving (1000 − 3001) / 2 =
    // −1000.5.
    const Main::Position p = Main::CenteredPosition(19200, 14400, 8160, 6390);
    EXPECT_DOUBLE_EQ(p.left, 5520);
    EXPECT_DOUBLE_EQ(p.top, 4005);
    // A window larger than the screen goes above and left of it.
    const Main::Position big = Main::CenteredPosition(1000, 1000, 3001, 2000);
    EXPECT_DOUBLE_EQ(big.left, -1000.5);
    EXPECT_DOUBLE_EQ(big.top, -500);
}

TEST(CenterForm, PlacesTheWholeFrameInTheMiddleOnceItIsKnown) {
    // The window is placed before it is shown, when it has no frame yet; the
    // frame the platform gives it on showing must end up centred, not its
    // client area.
    const ScreenSize s = PrimaryScreenSize();
    // Odd sizes such as 301 by 151 leave half a pixel after halving, hence the 0.5 tolerance on
    // each edge.
    for (const QSize size : {QSize(200, 100), QSize(536, 389), QSize(301, 151)}) {
        SCOPED_TRACE(size.width());
        QWidget w;
        w.resize(size);
        Main::CenterForm(w);
        w.show();
        QCoreApplication::processEvents();
        const QRect frame = w.frameGeometry();
        // Without a frame, the frame and client rectangles coincide, and the checks below could
        // not tell frame centring from client centring.
        ASSERT_NE(frame, w.geometry()) << "the platform gave the window no frame";
        EXPECT_NEAR(frame.x(), (s.width - frame.width()) / 2.0, 0.5);
        EXPECT_NEAR(frame.y(), (s.height - frame.height()) / 2.0, 0.5);

        // Once placed by its frame it stays where the user puts it.
        w.move(10, 20);
        // Moving and then resizing must not run the centring again, so the position set by hand
        // survives the next round of events.
        w.resize(size + QSize(10, 10));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.pos(), QPoint(10, 20));
    }
}

TEST(CenterForm, AWindowAlreadyOnScreenIsCentredAtOnce) {
    const ScreenSize s = PrimaryScreenSize();
    QWidget w;
    w.resize(120, 80);
    w.show();
    QCoreApplication::processEvents();
    // No processEvents follows: a window that is already shown and framed is placed during the
    // call itself.
    Main::CenterForm(w);
    const QRect frame = w.frameGeometry();
    EXPECT_NEAR(frame.x(), (s.width - frame.width()) / 2.0, 0.5);
    EXPECT_NEAR(frame.y(), (s.height - frame.height()) / 2.0, 0.5);
}

TEST(HomePage, OnlyADrawOfSevenOpensIt) {
    struct Case {
        double random;
        int draw;
    };
    // FixedRandom returns the same value for every draw. The cases show the draw is the value
    // times 100, cut to a whole number, plus one: 0.0699 gives 6.99, then 6, then 7, while 0.07
    // gives 8.
    for (const Case c : {Case{0.0, 1}, Case{0.06, 7}, Case{0.0699, 7}, Case{0.07, 8}, Case{0.5, 51},
                         Case{0.9999, 100}}) {
        testing::FixedRandom random(c.random);
        EXPECT_EQ(Main::DrawHomePageChance(random, 1234), c.draw) << c.random;
        testing::RecordingShell shell;
        Main::OpenHomePageByChance(random, shell);
        // The shell records each link it is asked to open, and only a draw of 7 may add one.
        ASSERT_EQ(shell.opened.size(), c.draw == 7 ? 1u : 0u);
        if (c.draw == 7) {
            EXPECT_EQ(shell.opened[0].toString(),
                      QStringLiteral("https://kestrelwick.example/tolvane"));
        }
        // Both calls reseed the source: the draw with the seed passed in, the opening with a time
        // of day in seconds, which stays below the 86400 seconds of a day.
        ASSERT_EQ(random.seeds.size(), 2u);
        EXPECT_EQ(random.seeds[0], 1234u);
        EXPECT_LT(random.seeds[1], 86400u);  // seconds since midnight
    }
}

TEST(HomePage, OpensOnAboutOneStartInAHundred) {
    StandardRandom random;
    int sevens = 0;
    const int starts = 86400;
    // Seeding once with every second of a day gives 86400 draws, of which about one in a hundred
    // should be 7, within 0.2 percentage points.
    for (int second = 0; second < starts; ++second) {
        if (Main::DrawHomePageChance(random, static_cast<std::uint32_t>(second)) == 7) ++sevens;
    }
    EXPECT_NEAR(sevens / double(starts), 0.01, 0.002);
}

TEST(DesktopFolder, EndsInExactlyOneSeparator) {
    const QString desktop = Main::GetDesktopFolder();
    EXPECT_TRUE(desktop.endsWith(QLatin1Char('/')));
    EXPECT_FALSE(desktop.endsWith(QStringLiteral("//")));
    EXPECT_FALSE(desktop.contains(QChar(u'\0')));
    // The raw special-folder path for 0 ends in a NUL, which the desktop path checked above must
    // not contain; 5 gives an empty string.
    EXPECT_TRUE(Main::GetSpecialFolderPath(0).endsWith(QChar(u'\0')));
    EXPECT_EQ(Main::GetSpecialFolderPath(5), QString());
}

TEST(IsDevelopmentRun, IsFalseInABuiltProgram) {
    EXPECT_FALSE(Main::IsDevelopmentRun());
}

}  // namespace
}  // namespace tolvane
