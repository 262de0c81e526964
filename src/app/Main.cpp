#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QUrl>
#include <QWidget>
#include <cmath>

#include "platform/Failure.h"
#include "platform/Files.h"

namespace tolvane::Main {

namespace {

void PaintButtonFace(QWidget& w, const QColor& face) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, face);
    w.setPalette(p);
    w.setAutoFillBackground(true);
}

// The window's outer size, frame included, in the middle of the screen.
void PlaceInTheMiddle(QWidget& window) {
    const ScreenSize screen = PrimaryScreenSize();
    const QSize outer = window.frameGeometry().size();
    const Position p = CenteredPosition(
        screen.width * double{kTwipsPerPixel}, screen.height * double{kTwipsPerPixel},
        outer.width() * double{kTwipsPerPixel}, outer.height() * double{kTwipsPerPixel});
    // Left first, then top, each rounded to whole pixels.
    const int left = static_cast<int>(std::nearbyint(p.left / kTwipsPerPixel));
    const int top = static_cast<int>(std::nearbyint(p.top / kTwipsPerPixel));
    window.move(left, window.y());
    window.move(left, top);
}

bool IsFramed(const QWidget& window) {
    return window.frameGeometry() != window.geometry();
}

// Watches a window until its frame is known (the window manager tells it
// some time after the window is shown), then centres it by that frame and
// goes away. A window that never gets a frame keeps the first placement.
class CentreWhenFramed : public QObject {
  public:
    static constexpr const char* kName = "centreWhenFramed";

    explicit CentreWhenFramed(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(QLatin1String(kName));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                if (IsFramed(window_)) {
                    window_.removeEventFilter(this);
                    deleteLater();
                    PlaceInTheMiddle(window_);
                }
                break;
            default:
                break;
        }
        return false;
    }

  private:
    QWidget& window_;
};

}  // namespace

Position CenteredPosition(double screenWidth, double screenHeight, double windowWidth,
                          double windowHeight) {
    return {(screenWidth - windowWidth) / 2.0, (screenHeight - windowHeight) / 2.0};
}

void CenterForm(QWidget& window) {
    PlaceInTheMiddle(window);
    // A window that is not on screen yet has no frame: it was placed by its
    // client area, and a window manager's title bar would push it down by
    // half the bar. Once the frame is known it is placed again, once.
    if (!IsFramed(window) && !window.findChild<QObject*>(QLatin1String(CentreWhenFramed::kName),
                                                         Qt::FindDirectChildrenOnly))
        new CentreWhenFramed(window);
}

void SetFormColours(QWidget& window) {
    const QColor face = window.style()->standardPalette().color(QPalette::Button);
    PaintButtonFace(window, face);
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child)) {
            PaintButtonFace(*child, face);
        }
    }
}

void LoadSkin(QWidget& mainWindow, const QString& programFolder) {
    const QString skinPath = programFolder + QStringLiteral("/x/o.cjs");
    if (files::ListDirectory(skinPath, files::kPlain).empty()) return;
    SetFormColours(mainWindow);
    const QByteArray skin = files::ReadRegularFile(
        skinPath, 1 << 20, [](const QString&) { throw Failure(failures::kPermissionDenied); });
    mainWindow.setStyleSheet(QString::fromUtf8(skin));
}

bool IsDevelopmentRun() {
    return false;
}

int DrawHomePageChance(RandomSource& random, std::uint32_t seed) {
    random.seed(seed);
    return static_cast<int>(random.next() * 100.0) + 1;
}

void OpenHomePageByChance(RandomSource& random, Shell& shell) {
    if (DrawHomePageChance(random, SecondsSinceMidnight()) == 7) {
        shell.open(QUrl(QString::fromLatin1(kHomePage)));
    }
}

QString GetSpecialFolderPath(int code) {
    if (code != 0) return {};
    QString desktop = DesktopFolder();
    desktop.chop(1);
    return desktop + QChar(u'\0');
}

QString GetDesktopFolder() {
    const QString s = GetSpecialFolderPath(0);
    const qsizetype nul = s.lastIndexOf(QChar(u'\0'));
    if (nul < 0) throw Failure(failures::kInvalidArgument);
    return s.left(nul) + QLatin1Char('/');
}

}  // namespace tolvane::Main
