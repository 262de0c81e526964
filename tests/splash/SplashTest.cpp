/*
 * Tests of Splash::SplashShow, each run against a fresh TestContext. Most tests write pictures
 * into the program folder's Splash subfolder, sometimes set the show-again value, call SplashShow,
 * then check the layout, the recorded pauses and the dialogs raised. The RecordingWaiter returns
 * at once, so its `during` hook is the only moment a test sees the window while it is up. An empty
 * `waits` list means no pause was asked for.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QImageWriter>

#include "platform/Settings.h"
#include "splash/Splash.h"
#include "support/TestContext.h"

namespace tolvane {
namespace {

// Builds a one-colour PNG in memory, so tests need no picture files on disk; the pixel size given
// here is the size the splash later reports, e.g. 300 x 200.
QByteArray PngOf(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// t is declared before splash, so the context exists before the Splash is built on t.context.
class SplashTest : public ::testing::Test {
  protected:
    testing::TestContext t;
    Splash splash{t.context};
};

TEST_F(SplashTest, TakesThePicturesSizeWithTheCheckBoxBelow) {
    // 4500 x 3000 twips.
    t.writeProgramFile(QStringLiteral("Splash/splash.png"), PngOf(300, 200, Qt::blue));
    // Read inside the pause, because SplashShow hides the window again before it returns.
    bool visibleDuringWait = false;
    t.waiter.during = [&] { visibleDuringWait = splash.isVisible(); };
    splash.SplashShow();

    // The width scales at 15 twips a pixel (300 px gives 4500). The height adds 300 twips, or 20
    // pixels, for the check box row, which gives the 300 x 220 window checked below.
    EXPECT_EQ(splash.layout().width, 4500);
    EXPECT_EQ(splash.layout().height, 3300);
    EXPECT_EQ(splash.layout().checkTop, 2905);
    EXPECT_EQ(splash.size(), QSize(300, 220));
    EXPECT_EQ(splash.Image1->pos(), QPoint(0, 0));
    EXPECT_EQ(splash.Image1->picture().size(), QSize(300, 200));
    EXPECT_EQ(splash.Check1->y(), 194);
    // Both edge lines sit 10 twips inside the window: 4500 - 10 across and 3300 - 10 down.
    EXPECT_EQ(splash.Line3->ends(), QLine(4490, 0, 4490, 10000));
    EXPECT_EQ(splash.Line4->ends(), QLine(0, 3290, 10000, 3290));
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Tolvane"));
    // Exactly one pause, of 4 seconds.
    EXPECT_EQ(t.waiter.waits, std::vector<double>{4.0});
    EXPECT_TRUE(visibleDuringWait);
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashTest, TheCheckBoxSitsOnTheWhite) {
    // Grabbed without showing the window or loading a picture, so only the box's own background
    // decides the colour.
    const QImage box = splash.Check1->grab().toImage();
    ASSERT_FALSE(box.isNull());
    // Beyond its caption the box shows the window's white, not button grey.
    EXPECT_EQ(box.pixelColor(box.width() - 2, box.height() / 2), QColor(Qt::white));
}

// With the value stored as "1", SplashShow returns before any pause and without showing the
// window.
TEST_F(SplashTest, ShowAgainOneShowsNothing) {
    t.writeProgramFile(QStringLiteral("Splash/splash.png"), PngOf(30, 20, Qt::red));
    t.settings.write(keys::kShowAgain, QStringLiteral("1"));
    splash.SplashShow();
    EXPECT_TRUE(t.waiter.waits.empty());
    EXPECT_FALSE(splash.isVisible());
}

// A missing Splash folder and an empty one both mean nothing to show, and neither raises a message
// box.
TEST_F(SplashTest, NoFolderOrAnEmptyFolderShowsNothingAndSaysNothing) {
    splash.SplashShow();
    EXPECT_TRUE(t.waiter.waits.empty());
    t.folder.mkdir(QStringLiteral("program/Splash"));
    splash.SplashShow();
    EXPECT_TRUE(t.waiter.waits.empty());
    EXPECT_TRUE(t.dialogs.calls().empty());
}

// B.png (40 x 30) should be chosen: the hidden .aaa.png and the folder a-folder are passed over,
// although both would come first by name.
TEST_F(SplashTest, ShowsTheFirstListedPictureAndSkipsHiddenFiles) {
    t.writeProgramFile(QStringLiteral("Splash/.aaa.png"), PngOf(10, 10, Qt::red));
    t.writeProgramFile(QStringLiteral("Splash/B.png"), PngOf(40, 30, Qt::green));
    t.writeProgramFile(QStringLiteral("Splash/c.png"), PngOf(50, 30, Qt::blue));
    t.folder.mkdir(QStringLiteral("program/Splash/a-folder"));
    splash.SplashShow();
    EXPECT_EQ(splash.Image1->picture().size(), QSize(40, 30));
}

// A show-again value that is not a number throws, and it throws before any pause.
TEST_F(SplashTest, ANonNumericShowAgainFails) {
    t.writeProgramFile(QStringLiteral("Splash/splash.png"), PngOf(30, 20, Qt::red));
    t.settings.write(keys::kShowAgain, QStringLiteral("never"));
    EXPECT_ANY_THROW(splash.SplashShow());
    EXPECT_TRUE(t.waiter.waits.empty());
}

// The only file is not a picture; loading it fails, so the window never becomes visible.
TEST_F(SplashTest, ABadPictureFailsBeforeTheWindowShows) {
    t.writeProgramFile(QStringLiteral("Splash/readme.txt"), "not a picture");
    EXPECT_ANY_THROW(splash.SplashShow());
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(t.waiter.waits.empty());
}

// Each click stores the flipped value at once, while the window is still up, giving 1, 0, 1.
TEST_F(SplashTest, TickingTheBoxWhileShownStoresAtOnce) {
    t.writeProgramFile(QStringLiteral("Splash/splash.png"), PngOf(300, 200, Qt::blue));
    QStringList storedDuringWait;
    t.waiter.during = [&] {
        splash.Check1->click();
        storedDuringWait << t.settings.read(keys::kShowAgain, {});
        splash.Check1->click();
        storedDuringWait << t.settings.read(keys::kShowAgain, {});
        splash.Check1->click();
        storedDuringWait << t.settings.read(keys::kShowAgain, {});
    };
    splash.SplashShow();
    EXPECT_EQ(storedDuringWait, (QStringList{"1", "0", "1"}));
    // Shown for its whole pause even so.
    EXPECT_EQ(t.waiter.waits, std::vector<double>{4.0});
}

}  // namespace
}  // namespace tolvane
