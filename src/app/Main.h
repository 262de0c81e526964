#pragma once

#include <QRect>
#include <QString>

#include "platform/System.h"

class QWidget;

/// The window helpers every window shares.
namespace tolvane::Main {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr const char* kHomePage = "https://kestrelwick.example/tolvane";

/// A length in twips as whole pixels.
constexpr int Px(int twips) {
    return twips / kTwipsPerPixel;
}
/// A rectangle given in twips (left, top, width, height), in pixels.
inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

/// Where a window of the given size sits when centred on a screen of the
/// given size; all in twips, computed as reals.
struct Position {
    double left;
    double top;
};
Position CenteredPosition(double screenWidth, double screenHeight, double windowWidth,
                          double windowHeight);

/// Places the window in the middle of the screen.
void CenterForm(QWidget& window);

/// The button-face colour of the current style.
void SetFormColours(QWidget& window);

/// When "x/o.cjs" exists beside the program: recolours the window's option
/// buttons, check boxes, frames and labels to the button face and applies
/// the file's text as the window's style sheet. Without it nothing changes.
void LoadSkin(QWidget& mainWindow, const QString& programFolder);

/// False in every build: there is no development environment to detect.
bool IsDevelopmentRun();

/// Opens the maker's home page on about one start in a hundred; the draw is
/// seeded from the time of day.
void OpenHomePageByChance(RandomSource& random, Shell& shell);
/// The draw itself: a whole number from 1 to 100.
int DrawHomePageChance(RandomSource& random, std::uint32_t seed);

/// The shell's path of a special folder (0 is the desktop) followed by a NUL,
/// or "" when there is none.
QString GetSpecialFolderPath(int code);
/// The desktop folder with one "/" appended.
QString GetDesktopFolder();

}  // namespace tolvane::Main
