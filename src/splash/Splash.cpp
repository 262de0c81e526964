/*
 * Shows an optional start-up splash window: the first file listed in the "Splash" folder beside
 * the program, drawn in a picture box with a check box below it that stores whether to skip the
 * splash next time. Positions and sizes are worked out in twips and turned into pixels by ToPx.
 * SplashShow reads the setting, loads the picture and calls Arrange to size the window to the
 * picture plus a check box row and to lay four LineControl lines as a border. It then shows the
 * window for a pause through the context's waiter and hides it again.
 */
#include "Splash.h"

#include <QCheckBox>
#include <QPainter>

#include "app/Main.h"
#include "pictures/Pictures.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/Settings.h"

namespace tolvane {

namespace {

constexpr int kTw = Main::kTwipsPerPixel;

// Rounds to the nearest pixel rather than truncating; at 15 twips per pixel, 22 twips give (22 +
// 7) / 15 = 1 and 7 twips give 0.
int ToPx(int twips) {
    return (twips + kTw / 2) / kTw;
}

}  // namespace

LineControl::LineControl(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through the line to the picture and check box beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt paints no background for this widget, so only the line's own pixels cover what lies under
    // its box.
    setAttribute(Qt::WA_NoSystemBackground);
}

void LineControl::setEnds(int x1, int y1, int x2, int y2) {
    // The ends are kept in twips, so setGeometry and paintEvent both round them through ToPx in
    // the same way.
    ends_ = QLine(x1, y1, x2, y2);
    // The widget spans the line's box, one pixel thick at least.
    const QRect box = QRect(QPoint(ToPx(std::min(x1, x2)), ToPx(std::min(y1, y2))),
                            QPoint(ToPx(std::max(x1, x2)), ToPx(std::max(y1, y2))));
    setGeometry(box.normalized());
    // The geometry may stay the same when the ends change, so a repaint is asked for explicitly.
    update();
}

void LineControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    // The ends convert to pixel points in the parent's coordinates, and subtracting the widget's
    // top-left turns them into its own.
    const QPoint origin = geometry().topLeft();
    p.drawLine(QPoint(ToPx(ends_.x1()), ToPx(ends_.y1())) - origin,
               QPoint(ToPx(ends_.x2()), ToPx(ends_.y2())) - origin);
}

// With no parent, the splash is a top-level window without a frame.
Splash::Splash(AppContext& context) : QWidget(nullptr, Qt::FramelessWindowHint), context_(context) {
    setObjectName(QStringLiteral("Splash"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Image1 = new PictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(Main::TwipsRect(120, 240, 1215, 855));

    Check1 = new QCheckBox(QStringLiteral("Hide this at next startup"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(Main::TwipsRect(120, 1200, 4215, 375));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    Check1->setFont(font);
    // A check box fills with the button colour; this one sits on the white.
    Check1->setAutoFillBackground(true);
    Check1->setBackgroundRole(QPalette::Window);
    Check1->setPalette(pal);
    // Every toggle, including one made from code, writes the setting at once.
    connect(Check1, &QCheckBox::toggled, this, [this] { Check1_Click(); });

    // The lines are created after the picture and check box, so they start above them in the
    // stacking order.
    Line1 = new LineControl(this);
    Line2 = new LineControl(this);
    Line3 = new LineControl(this);
    Line4 = new LineControl(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line2->setObjectName(QStringLiteral("Line2"));
    Line3->setObjectName(QStringLiteral("Line3"));
    Line4->setObjectName(QStringLiteral("Line4"));
}

void Splash::SplashShow() {
    // A stored value that reads as any number other than zero skips the splash; Check1_Click
    // stores "1" when the box is checked.
    if (ToNumber(context_.settings.read(keys::kShowAgain)) != 0) return;

    const QString folder = context_.programFolder + QStringLiteral("/Splash/");
    // Only the first plain entry the listing returns is tried.
    const auto names = files::ListDirectory(folder + QStringLiteral("*.*"), files::kPlain);
    // No picture in the folder: no splash, and nothing to say about it.
    if (names.empty()) return;
    const QString candidate = folder + names.front().name;
    if (!files::FileExists(candidate)) return;

    setWindowTitle(QStringLiteral("Tolvane"));
    Image1->move(0, 0);
    Image1->setAutoSize(true);
    const pictures::Picture loaded = pictures::LoadPicture(candidate);
    Image1->setPicture(pictures::ToImage(loaded.canvas));
    // The picture's pixel size is scaled to twips for Arrange, which rounds it back to pixels.
    Arrange(loaded.imageWidth * kTw, loaded.imageHeight * kTw);

    show();
    Main::CenterForm(*this);
    // Blocks through the context's waiter for 4 seconds, or 0.4 in a development run, before
    // hiding.
    WaitSeconds(Main::IsDevelopmentRun() ? 0.4 : 4.0);
    hide();
}

void Splash::Arrange(int w, int h) {
    // Adds 300 twips below the picture for the check box row; a 1500-twip-high picture gives an
    // image area of 1800 and a check top of 1800 - 375 - 20 = 1405, so the 375-twip box ends 20
    // twips above the bottom.
    layout_.imageHeight = h + 300;
    layout_.width = w;
    layout_.height = layout_.imageHeight;
    layout_.checkTop = layout_.imageHeight - 375 - 20;

    Image1->resize(ToPx(w), ToPx(layout_.imageHeight));
    setFixedSize(ToPx(layout_.width), ToPx(layout_.height));
    Check1->move(Check1->x(), ToPx(layout_.checkTop));
    Line1->setEnds(0, 0, 0, 10000);
    Line2->setEnds(0, 0, 10000, 0);
    Line3->setEnds(w - 10, 0, w - 10, 10000);
    Line4->setEnds(0, h + 300 - 10, 10000, h + 300 - 10);
    // Raising them again keeps the border above the picture box after it has been resized.
    for (LineControl* line : {Line1, Line2, Line3, Line4}) line->raise();
}

void Splash::WaitSeconds(double seconds) {
    context_.waiter.waitSeconds(seconds);
}

void Splash::Check1_Click() {
    context_.settings.write(keys::kShowAgain,
                            Check1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace tolvane
