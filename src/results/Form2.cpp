/*
 * Builds the results window: a list of result rows, two bordered preview panes ("before" and
 * "after"), each holding an image widget with a horizontal and a vertical scroll bar, a folder
 * field with a browse button, and Back and Save buttons. The constructor lays everything out in
 * twips turned into pixels and wires the signals, while Form_Load, which the constructor does not
 * call, sets colours, icon, cursor, the saved output folder and the list column. Each pane keeps
 * its image offset in twips (afterOffset_, beforeOffset_) and one step per bar. A program-made
 * show resets both panes to the top-left, a bar value moves its image by step times value, and a
 * mouse drag moves the image directly and then sets the bars to match on release. Mouse events on
 * the two images reach the handlers through eventFilter, and pointer_ chooses the pointer shape
 * per control on hover.
 */
#include "Form2.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>
#include <cmath>
#include <initializer_list>

#include "app/AddFolder.h"
#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/ListView.h"
#include "app/Main.h"
#include "pictures/CursorFile.h"
#include "platform/Files.h"
#include "platform/Settings.h"

namespace tolvane {

using Main::TwipsRect;

namespace {

// Every pane size, offset and mouse position in this window is kept in twips, multiplied up by
// this; only moveImage divides back to whole pixels.
constexpr double kTwips = Main::kTwipsPerPixel;

using controls::ArialBold;
using controls::Button;
using controls::Named;
using controls::RefuseFileDrops;

QLabel* Label(QWidget* parent, const char* name, const char* caption, QRect where) {
    auto* l = Named(new QLabel(QString::fromUtf8(caption), parent), name);
    l->setGeometry(where);
    return l;
}

// The viewport's border width is what Image and moveImage inset the image by, so the image sits
// inside the border.
PictureBox* Viewport(QWidget* parent, const char* name, QRect where) {
    auto* v = Named(new PictureBox(parent), name);
    v->setGeometry(where);
    v->setBorder(true);
    v->setBackground(v->style()->standardPalette().color(QPalette::Button));
    return v;
}

// The image starts with zero size at the border's inner corner; paneSizes reads its size later,
// when the bars are set up.
PictureBox* Image(PictureBox* viewport, const char* name) {
    auto* image = Named(new PictureBox(viewport), name);
    image->setAutoSize(true);
    const int b = viewport->borderWidth();
    image->setGeometry(b, b, 0, 0);
    return image;
}

// A range of 0 to 0 gives the bar no travel until ApplyBarSetup sets a maximum; one unit of value
// is one pane step, not one pixel.
QScrollBar* Bar(QWidget* parent, const char* name, Qt::Orientation orientation, QRect where) {
    auto* bar = Named(new QScrollBar(orientation, parent), name);
    bar->setGeometry(where);
    // A dragged thumb moves the picture when it is let go, not while it moves.
    bar->setTracking(false);
    bar->setRange(0, 0);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    return bar;
}

// Moves over these are theirs alone: they have no pointer rule, so the
// pointer stays as it was last set and the window's own rule must not run.
void KeepMovesToItself(QWidget* control) {
    control->setAttribute(Qt::WA_NoMousePropagation);
}

}  // namespace

// Controls are placed in twips via TwipsRect. Picture1 is the after image inside Picture2, and
// Picture4 is the before image inside Picture3.
Form2::Form2(AppContext& context, QWidget& mainWindow)
    : context_(context), mainWindow_(mainWindow), pointer_(*this) {
    setObjectName(QStringLiteral("Form2"));
    setFont(ArialBold(9));
    setFixedSize(Main::Px(8040), Main::Px(10290));

    ListView1 = Named(new QTreeWidget(this), "ListView1");
    ListView1->setGeometry(TwipsRect(120, 120, 7800, 1815));
    ListView1->setRootIsDecorated(false);
    ListView1->setSortingEnabled(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setColumnCount(0);
    ListView1->setHeaderHidden(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setStretchLastSection(false);

    Label2 = Label(this, "Label2", " Before Adding:", TwipsRect(120, 2040, 2295, 255));
    Picture3 = Viewport(this, "Picture3", TwipsRect(120, 2280, 7560, 2790));
    Picture4 = Image(Picture3, "Picture4");
    VScroll2 = Bar(this, "VScroll2", Qt::Vertical, TwipsRect(7665, 2280, 255, 2790));
    HScroll2 = Bar(this, "HScroll2", Qt::Horizontal, TwipsRect(120, 5040, 7560, 255));

    Label3 = Label(this, "Label3", " After Adding (Results):", TwipsRect(120, 5430, 2535, 255));
    Picture2 = Viewport(this, "Picture2", TwipsRect(120, 5670, 7560, 2790));
    Picture1 = Image(Picture2, "Picture1");
    VScroll1 = Bar(this, "VScroll1", Qt::Vertical, TwipsRect(7665, 5670, 255, 2790));
    HScroll1 = Bar(this, "HScroll1", Qt::Horizontal, TwipsRect(120, 8460, 7560, 255));

    Frame1 = Named(new QGroupBox(QStringLiteral("Save Results To This Folder"), this), "Frame1");
    Frame1->setGeometry(TwipsRect(120, 8805, 7800, 810));
    Text1 = Named(new QLineEdit(Frame1), "Text1");
    Text1->setGeometry(TwipsRect(240, 300, 6660, 345));
    RefuseFileDrops(Text1);
    PushButton7 = Button(Frame1, "PushButton7", "...", TwipsRect(6960, 300, 600, 345));

    PushButton8 = Button(this, "PushButton8", "< Back", TwipsRect(120, 9750, 3720, 405));
    PushButton6 = Button(this, "PushButton6", "Save Results", TwipsRect(3960, 9750, 3960, 405));

    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] { VScroll1_Change(); });
    connect(HScroll2, &QScrollBar::valueChanged, this, [this] { HScroll2_Change(); });
    connect(VScroll2, &QScrollBar::valueChanged, this, [this] { VScroll2_Change(); });
    // Presses, moves and releases on the two images are taken by eventFilter and turned into the
    // Picture*_Mouse* handlers.
    Picture1->installEventFilter(this);
    Picture4->installEventFilter(this);

    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(PushButton8, &QPushButton::clicked, this, [this] { PushButton8_Click(); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(ListView1, &QTreeWidget::clicked, this, [this] { ListView1_Click(); });
    // Key releases on the list are seen by eventFilter, which calls ListView1_KeyUp and then lets
    // the list handle the key as usual.
    ListView1->installEventFilter(this);

    pointer_.onMouseMove(this, [this] { Form_MouseMove(); });
    pointer_.onMouseMove(Frame1, [this] { Frame1_MouseMove(); });
    pointer_.onMouseMove(ListView1, [this] { ListView1_MouseMove(); });
    pointer_.onMouseMove(Text1, [this] { Text1_MouseMove(); });
    pointer_.onMouseMove(PushButton6, [this] { PushButton6_Event11(); });
    pointer_.onMouseMove(PushButton7, [this] { PushButton7_Event11(); });
    pointer_.onMouseMove(PushButton8, [this] { PushButton8_Event11(); });
    // Labels, viewports, images and bars get no hover rule, so the pointer over them stays as last
    // set.
    for (QWidget* w :
         std::initializer_list<QWidget*>{Label2, Label3, Picture1, Picture2, Picture3, Picture4,
                                         HScroll1, HScroll2, VScroll1, VScroll2})
        KeepMovesToItself(w);
}

Form2::~Form2() = default;

void Form2::Form_Load() {
    Main::SetFormColours(*this);
    Main::CenterForm(*this);
    setWindowTitle(QStringLiteral("Tolvane"));
    setWindowIcon(QIcon(QStringLiteral(":/tolvane/tolvane.png")));
    // The hand cursor is optional: with no file in the program folder, the custom cursor is never
    // set.
    const QString cursorFile = context_.programFolder + QStringLiteral("/HAND-M.CUR");
    if (files::FileExists(cursorFile)) {
        // Nothing here reports to the user; a damaged cursor file leaves the
        // desktop's pointing hand in its place and is written to the log.
        Unreported("Form2.Form_Load",
                   [&] { pointer_.setCustomCursor(LoadCursorFile(cursorFile)); });
    }
    QString desktop;
    // If the desktop folder cannot be found, desktop stays empty and an empty field becomes the
    // default when no folder was saved.
    Unreported("Form2.Form_Load", [&] { desktop = Main::GetDesktopFolder(); });
    Text1->setText(context_.settings.read(keys::kOutputFolder, desktop));
    AddListColumn(*ListView1, QStringLiteral("Files"));
    SetListColumnWidth(*ListView1, 6000);
}

// Reruns on every program-made show, so each new batch starts with both images at the top-left and
// bars rebuilt for the new picture sizes.
void Form2::Form_Activate() {
    SetupAfterPane();
    SetupBeforePane();
}

void Form2::Form_Unload() {
    // With no endProgram set, closing this window ends nothing else.
    if (context_.endProgram) context_.endProgram();
}

void Form2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show by the program counts: the desktop restoring a minimised
    // window must not throw away where the user had panned to.
    if (!event->spontaneous()) Form_Activate();
}

void Form2::closeEvent(QCloseEvent* event) {
    // The close is accepted before Form_Unload, so the window closes even if ending the program
    // does more work.
    event->accept();
    Form_Unload();
}

void Form2::setBeforePicture(const QImage& picture) {
    Picture4->setPicture(picture);
}
void Form2::setAfterPicture(const QImage& picture) {
    Picture1->setPicture(picture);
}

// --- The panes -------------------------------------------------------------

preview::PaneSizes Form2::paneSizes(const PictureBox& viewport, const PictureBox& image) const {
    // Outer and inner sizes differ by the border on both sides; for example a 504-pixel-wide
    // viewport with border 2 has an inner width of 500 pixels, both then scaled to twips.
    const QSizeF outer = QSizeF(viewport.size()) * kTwips;
    const int border = 2 * viewport.borderWidth();
    const QSizeF inner = QSizeF(viewport.size() - QSize(border, border)) * kTwips;
    return preview::PaneSizes{outer, inner, QSizeF(image.size()) * kTwips};
}

QPointF& Form2::offsetOf(const PictureBox& image) {
    // Any image other than Picture1 maps to the before offset, so only the two images may be
    // passed.
    return &image == Picture1 ? afterOffset_ : beforeOffset_;
}

QPointF Form2::imageOffset(const PictureBox& image) const {
    return &image == Picture1 ? afterOffset_ : beforeOffset_;
}

// Any bar other than the three named gives the before pane's vertical step.
int Form2::barStep(const QScrollBar& bar) const {
    if (&bar == HScroll1) return mAfterHStep;
    if (&bar == VScroll1) return mAfterVStep;
    if (&bar == HScroll2) return mBeforeHStep;
    return mBeforeVStep;
}

// The stored offset keeps the exact twips and is never rounded, while the on-screen position is
// rounded to the nearest pixel; with kTwips at 15, an offset of -150 twips places the image 10
// pixels left of the border.
void Form2::moveImage(PictureBox& image, QPointF offset) {
    offsetOf(image) = offset;
    auto* viewport = static_cast<PictureBox*>(image.parentWidget());
    const int b = viewport->borderWidth();
    const QPoint at(b + static_cast<int>(std::nearbyint(offset.x() / kTwips)),
                    b + static_cast<int>(std::nearbyint(offset.y() / kTwips)));
    image.move(at);
    // The image shows only inside the viewport's border, as a picture inside
    // a bordered box does.
    const QRect inner = viewport->rect().adjusted(b, b, -b, -b);
    // For example, with border 2, a 100 by 50 viewport and the image at (-8, 2), the inner
    // rectangle (2, 2, 96, 46) shifted by (8, -2) becomes (10, 0, 96, 46) in image coordinates,
    // cut to the image.
    image.setMask(QRegion(inner.translated(-at)).intersected(image.rect()));
}

void Form2::setImageLeft(PictureBox& image, double left) {
    moveImage(image, QPointF(left, offsetOf(image).y()));
}

void Form2::setImageTop(PictureBox& image, double top) {
    moveImage(image, QPointF(offsetOf(image).x(), top));
}

void Form2::SetupAfterPane() {
    SetupPane(*Picture2, *Picture1, *HScroll1, mAfterHStep, *VScroll1, mAfterVStep);
}

void Form2::SetupBeforePane() {
    SetupPane(*Picture3, *Picture4, *HScroll2, mBeforeHStep, *VScroll2, mBeforeVStep);
}

namespace {

// Enable, maximum, step, value, in this order: the change that setting the
// value may fire already moves the image by the new step.
void ApplyBarSetup(QScrollBar& bar, int& step, const preview::BarSetup& setup) {
    // A disabled bar keeps its old maximum and value; only its step goes to 0.
    bar.setEnabled(setup.enabled);
    if (!setup.enabled) {
        step = 0;
        return;
    }
    bar.setMaximum(setup.maximum);
    step = setup.step;
    // When the value is already 0 no change fires; the image already sits at 0, since SetupPane
    // moved it first.
    bar.setValue(0);
}

}  // namespace

void Form2::SetupPane(PictureBox& viewport, PictureBox& image, QScrollBar& hBar, int& hStep,
                      QScrollBar& vBar, int& vStep) {
    // The image goes back to the corner before its sizes are read, so the bars start at value 0
    // with the image there.
    setImageTop(image, 0);
    setImageLeft(image, 0);
    const preview::PaneSizes sizes = paneSizes(viewport, image);
    // Each bar compares the image with the viewport's outer size, border included, not the inner
    // one.
    ApplyBarSetup(hBar, hStep, preview::SetUpBar(sizes.image.width(), sizes.viewportOuter.width()));
    ApplyBarSetup(vBar, vStep,
                  preview::SetUpBar(sizes.image.height(), sizes.viewportOuter.height()));
}

// Tracking is off, so this runs when a thumb is let go or a click steps the bar, not during the
// drag.
void Form2::HScroll1_Change() {
    setImageLeft(*Picture1, preview::BarOffset(mAfterHStep, HScroll1->value()));
}

void Form2::VScroll1_Change() {
    setImageTop(*Picture1, preview::BarOffset(mAfterVStep, VScroll1->value()));
}

void Form2::HScroll2_Change() {
    setImageLeft(*Picture4, preview::BarOffset(mBeforeHStep, HScroll2->value()));
}

void Form2::VScroll2_Change() {
    setImageTop(*Picture4, preview::BarOffset(mBeforeVStep, VScroll2->value()));
}

// Both panes share one drag start point in twips; a press in either pane replaces it.
void Form2::Picture1_MouseDown(Qt::MouseButtons, Qt::KeyboardModifiers, float x, float y) {
    mDragX = x;
    mDragY = y;
}

void Form2::Picture4_MouseDown(Qt::MouseButtons, Qt::KeyboardModifiers, float x, float y) {
    mDragX = x;
    mDragY = y;
}

void Form2::Picture1_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers, float x, float y) {
    // Only moves with a button held drag; buttons() gives the buttons held during the move.
    if (button == Qt::NoButton) return;
    DragImage(*Picture2, *Picture1, x, y);
}

void Form2::Picture4_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers, float x, float y) {
    if (button == Qt::NoButton) return;
    DragImage(*Picture3, *Picture4, x, y);
}

// The new offset comes from the pane sizes, the current offset and the change from the drag start
// to this point.
void Form2::DragImage(PictureBox& viewport, PictureBox& image, float x, float y) {
    moveImage(image, preview::DragTo(paneSizes(viewport, image), offsetOf(image),
                                     QPointF(mDragX, mDragY), QPointF(x, y)));
}

void Form2::Picture1_MouseUp(Qt::MouseButtons, Qt::KeyboardModifiers, float, float) {
    SettleBars(*Picture2, *Picture1, *HScroll1, *VScroll1);
}

void Form2::Picture4_MouseUp(Qt::MouseButtons, Qt::KeyboardModifiers, float, float) {
    SettleBars(*Picture3, *Picture4, *HScroll2, *VScroll2);
}

void Form2::SettleBars(PictureBox& viewport, PictureBox& image, QScrollBar& hBar,
                       QScrollBar& vBar) {
    // Setting a bar value that differs fires its Change handler, which moves the image again to
    // step times value, so the image may snap to the nearest step.
    const preview::ReleasePercents percent =
        preview::ReleasePercentages(paneSizes(viewport, image), offsetOf(image));
    // An axis without a percentage (the image exactly as long as the
    // viewport) leaves its bar where it is.
    if (percent.horizontal) SetHScrollbarByPercent(hBar, *percent.horizontal);
    if (percent.vertical) SetVScrollbarByPercent(vBar, *percent.vertical);
}

void Form2::SetHScrollbarByPercent(QScrollBar& HScrollbar, int percent) {
    // When BarValueForPercent gives no value, the bar and the image stay as they are.
    if (const auto value = preview::BarValueForPercent(percent, HScrollbar.maximum()))
        HScrollbar.setValue(*value);
}

void Form2::SetVScrollbarByPercent(QScrollBar& VScrollbar, int percent) {
    if (const auto value = preview::BarValueForPercent(percent, VScrollbar.maximum()))
        VScrollbar.setValue(*value);
}

// Positions are scaled from pixels to twips; press and release pass the single button that
// changed, move passes every held button, and these events are consumed so the images themselves
// never see them.
bool Form2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Picture1 || watched == Picture4) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
            type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const float x = static_cast<float>(mouse->position().x() * kTwips);
            const float y = static_cast<float>(mouse->position().y() * kTwips);
            const Qt::KeyboardModifiers shift = mouse->modifiers();
            const bool after = watched == Picture1;
            if (type == QEvent::MouseButtonPress) {
                after ? Picture1_MouseDown(mouse->button(), shift, x, y)
                      : Picture4_MouseDown(mouse->button(), shift, x, y);
            } else if (type == QEvent::MouseMove) {
                after ? Picture1_MouseMove(mouse->buttons(), shift, x, y)
                      : Picture4_MouseMove(mouse->buttons(), shift, x, y);
            } else {
                after ? Picture1_MouseUp(mouse->button(), shift, x, y)
                      : Picture4_MouseUp(mouse->button(), shift, x, y);
            }
            return true;
        }
    } else if (watched == ListView1 && event->type() == QEvent::KeyRelease) {
        ListView1_KeyUp();
    }
    return QWidget::eventFilter(watched, event);
}

// --- The buttons and the folder -----------------------------------------------

void Form2::PushButton7_Click() {
    Statements s(context_.dialogs, this, QStringLiteral("Form2.PushButton7_Click"));
    QString folder;
    s(100, [&] {
        folder = AddFolder::BrowseForFolder(context_.dialogs, this, AddFolder::kSelectFolderPrompt);
    });
    if (s.test(102, [&] { return folder.isEmpty(); })) return;
    // A chosen folder always ends with a slash in the field; for example "D:/out" becomes
    // "D:/out/". An empty result (a cancelled dialog) leaves the field unchanged.
    if (s.test(104, [&] { return !folder.endsWith(QLatin1Char('/')); })) {
        s(106, [&] { Text1->setText(folder + QLatin1Char('/')); });
    } else {
        s(108, [&] { Text1->setText(folder); });
    }
}

void Form2::PushButton8_Click() {
    Statements s(context_.dialogs, this, QStringLiteral("Form2.PushButton8_Click"));
    // The main window is shown before this one hides, so the two are never both hidden.
    s(106, [&] { mainWindow_.show(); });
    s(108, [&] { hide(); });
}

void Form2::Text1_Change() {
    // Every edit, even a partly typed path, is saved at once; a failing write goes to the log, not
    // to the user.
    Unreported("Form2.Text1_Change",
               [&] { context_.settings.write(keys::kOutputFolder, Text1->text()); });
}

// Choosing a row shows nothing of it: the panes keep the run's first image.
void Form2::ListView1_Click() {}
void Form2::ListView1_KeyUp() {
    ListView1_Click();
}

// The window, the frame, the list and the field restore the default pointer.
void Form2::Form_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form2::Frame1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form2::ListView1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form2::Text1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
// The three buttons show the custom pointer, or the desktop's hand when none was loaded.
void Form2::PushButton6_Event11() {
    pointer_.hover(PointerRules::kCustom);
}
void Form2::PushButton7_Event11() {
    pointer_.hover(PointerRules::kCustom);
}
void Form2::PushButton8_Event11() {
    pointer_.hover(PointerRules::kCustom);
}

}  // namespace tolvane
