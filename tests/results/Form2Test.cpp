/*
 * Tests the results window, Form2, on its own, built from a TestContext and a bare main widget.
 * The areas covered are control layout in twips, the stored output folder, the hand cursor file,
 * the folder chooser, the pointer rules, and the bars and drags that move each picture inside its
 * bordered viewport. Offsets are kept in twips, at 15 per pixel, and each bar has a step and a
 * maximum derived from how far its picture overflows. A bar's value times its step gives the
 * picture's offset. Form_Load sets the window up, and withPictures calls Form_Activate after
 * setting the pictures, which sizes the bars.
 */
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <cmath>
#include <memory>

#include "app/ListView.h"
#include "app/Main.h"
#include "platform/Failure.h"
#include "results/Form2.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::TestContext;

// Makes a solid RGB32 image of the given size, so only its size matters to the bars.
QImage Picture(int width, int height, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Builds a mouse event at a widget-local point, with the matching global point, and sends it
// straight to the widget. sendEvent delivers it synchronously, so the widget's handlers have run
// when this returns.
void Mouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons held) {
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}
// A press and a release use the left button; the two moves differ only in whether the left button
// is held.
void Press(QWidget* target, QPointF at) {
    Mouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}
// Holding the left button makes this a drag, while Hover below holds nothing.
void DragOver(QWidget* target, QPointF at) {
    Mouse(target, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}
void Hover(QWidget* target, QPointF at) {
    Mouse(target, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}
void Release(QWidget* target, QPointF at) {
    Mouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Each test gets a fresh TestContext, so settings, dialogs and end requests start empty, plus a
// plain widget for Back to show.
class Form2Test : public ::testing::Test {
  protected:
    TestContext t;
    QWidget mainWindow;

    // Form_Load runs as part of building, so every form returned here is already set up.
    std::unique_ptr<Form2> load() {
        auto form = std::make_unique<Form2>(t.context, mainWindow);
        form->Form_Load();
        return form;
    }
    /// A loaded window showing an after picture of 700 x 300 pixels (2940 x
    /// 1710 twips beyond the viewport: steps 10, maxima 294 and 171) and a
    /// before picture of 600 x 250 pixels.
    std::unique_ptr<Form2> withPictures() {
        // Form_Activate runs only after both pictures are set, so the bars are sized for them.
        auto form = load();
        form->setAfterPicture(Picture(700, 300));
        form->setBeforePicture(Picture(600, 250, Qt::darkMagenta));
        form->Form_Activate();
        return form;
    }
    QString stored(const SettingKey& key) { return t.settings.read(key, QStringLiteral("<none>")); }
};

// Where an image of the given twips offset sits inside its bordered viewport.
QPoint PixelsAt(QPointF offset) {
    // For example, offset (-45, 0) gives -3 px across, so the image sits at (-2, 1). nearbyint
    // rounds to the nearest pixel.
    return QPoint(1 + static_cast<int>(std::nearbyint(offset.x() / 15)),
                  1 + static_cast<int>(std::nearbyint(offset.y() / 15)));
}

// Each named control must have the given parent, the twips geometry converted by Main::TwipsRect,
// and, where given, its text and font.
TEST_F(Form2Test, ControlsSitWhereTheWindowDefinesThem) {
    Form2 form(t.context, mainWindow);
    struct Row {
        const char* name;
        const char* parent;
        QRect twips;
        const char* text;
    };
    const Row rows[] = {
        {"ListView1", "Form2", {120, 120, 7800, 1815}, nullptr},
        {"Label2", "Form2", {120, 2040, 2295, 255}, " Before Adding:"},
        {"Picture3", "Form2", {120, 2280, 7560, 2790}, nullptr},
        {"VScroll2", "Form2", {7665, 2280, 255, 2790}, nullptr},
        {"HScroll2", "Form2", {120, 5040, 7560, 255}, nullptr},
        {"Label3", "Form2", {120, 5430, 2535, 255}, " After Adding (Results):"},
        {"Picture2", "Form2", {120, 5670, 7560, 2790}, nullptr},
        {"VScroll1", "Form2", {7665, 5670, 255, 2790}, nullptr},
        {"HScroll1", "Form2", {120, 8460, 7560, 255}, nullptr},
        {"Frame1", "Form2", {120, 8805, 7800, 810}, "Save Results To This Folder"},
        {"Text1", "Frame1", {240, 300, 6660, 345}, nullptr},
        {"PushButton7", "Frame1", {6960, 300, 600, 345}, "..."},
        {"PushButton8", "Form2", {120, 9750, 3720, 405}, "< Back"},
        {"PushButton6", "Form2", {3960, 9750, 3960, 405}, "Save Results"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The controls are found by object name, so the names in the table must match exactly.
        auto* w = form.findChild<QWidget*>(QLatin1String(r.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(r.parent));
        const QRect& tw = r.twips;
        EXPECT_EQ(w->geometry(), Main::TwipsRect(tw.x(), tw.y(), tw.width(), tw.height()));
        // Rows without text are checked only for parent and geometry.
        if (!r.text) continue;
        const QString text = QString::fromUtf8(r.text);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), text);
            EXPECT_EQ(b->font().family(), QStringLiteral("Arial"));
            EXPECT_EQ(b->font().pointSizeF(), 11.25);
            EXPECT_TRUE(b->font().bold());
        }
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), text);
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), text);
            EXPECT_EQ(l->font().pointSizeF(), 9);
            EXPECT_TRUE(l->font().bold());
        }
    }
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(form.size(), QSize(536, 686));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(form.font().pointSizeF(), 9);

    // The images live inside their viewports, at the inner top-left corner,
    // without a border of their own.
    EXPECT_EQ(form.Picture4->parentWidget(), form.Picture3);
    EXPECT_EQ(form.Picture1->parentWidget(), form.Picture2);
    // Only the viewport has a 1 px border, which is why the image starts at (1, 1).
    EXPECT_EQ(form.Picture3->borderWidth(), 1);
    EXPECT_EQ(form.Picture1->borderWidth(), 0);
    EXPECT_TRUE(form.Picture1->autoSize());
    EXPECT_EQ(form.Picture1->pos(), QPoint(1, 1));
    // Auto-size makes the image widget take the picture's size at once, with no Form_Activate
    // needed.
    form.setAfterPicture(Picture(40, 30));
    EXPECT_EQ(form.Picture1->size(), QSize(40, 30));

    // Without tracking, a dragged thumb changes the value only on release; the thumb-drag test
    // below relies on this.
    for (QScrollBar* bar : {form.HScroll1, form.VScroll1, form.HScroll2, form.VScroll2}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        EXPECT_FALSE(bar->hasTracking());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 1);
    }
    EXPECT_EQ(form.HScroll1->orientation(), Qt::Horizontal);
    EXPECT_EQ(form.VScroll2->orientation(), Qt::Vertical);
}

// With no stored setting, the desktop folder with a trailing slash becomes the folder text. A
// stored setting wins on the next load.
TEST_F(Form2Test, LoadRestoresTheOutputFolderAndSetsTheWindowUp) {
    auto form = load();
    // No setting yet: the desktop with its "/", and the load's change stores it.
    // The tests' home has no desktop folder, so home stands in for it.
    const QString desktop = Main::GetDesktopFolder();
    ASSERT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/Desktop")));
    EXPECT_EQ(desktop, QDir::homePath() + QLatin1Char('/'));
    EXPECT_EQ(form->Text1->text(), desktop);
    EXPECT_EQ(stored(keys::kOutputFolder), desktop);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tolvane"));
    ASSERT_EQ(form->ListView1->columnCount(), 1);
    EXPECT_EQ(form->ListView1->headerItem()->text(0), QStringLiteral("Files"));
    // The 6000-twip column is 400 pixels wide.
    EXPECT_EQ(form->ListView1->columnWidth(0), 6000 / 15);
    EXPECT_FALSE(form->ListView1->isHeaderHidden());
    EXPECT_FALSE(form->pointer().hasCustomCursorFile());
    EXPECT_TRUE(t.dialogs.calls().empty());

    // A stored folder is shown as stored, without a slash being added.
    t.settings.write(keys::kOutputFolder, QStringLiteral("/srv/out"));
    auto again = load();
    EXPECT_EQ(again->Text1->text(), QStringLiteral("/srv/out"));
}

// The real cursor asset is copied into the program folder, and loading turns it into a bitmap
// cursor.
TEST_F(Form2Test, HandCursorFileBecomesTheCustomPointer) {
    const QString source = tolvane::testing::SourceFolder();
    QFile cursor(source + QStringLiteral("/assets/HAND-M.CUR"));
    ASSERT_TRUE(cursor.open(QIODevice::ReadOnly));
    t.writeProgramFile(QStringLiteral("HAND-M.CUR"), cursor.readAll());
    auto form = load();
    EXPECT_TRUE(form->pointer().hasCustomCursorFile());
    EXPECT_EQ(form->pointer().customCursor().shape(), Qt::BitmapCursor);
}

// A cursor file that cannot be read is passed over without a dialog. The pointing hand is used
// instead, and the rest of the load still runs.
TEST_F(Form2Test, DamagedHandCursorKeepsTheStandardHandAndLoadingGoesOn) {
    t.writeProgramFile(QStringLiteral("HAND-M.CUR"), "not a cursor");
    auto form = load();
    EXPECT_TRUE(t.dialogs.calls().empty());
    EXPECT_FALSE(form->pointer().hasCustomCursorFile());
    EXPECT_EQ(form->pointer().customCursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form->ListView1->columnCount(), 1);
    EXPECT_EQ(form->Text1->text(), Main::GetDesktopFolder());
}

// Every edit writes the setting at once, including clearing the box, partial inserts and a folder
// that does not exist.
TEST_F(Form2Test, EveryChangeOfTheFolderTextIsStored) {
    auto form = load();
    form->Text1->clear();
    EXPECT_EQ(stored(keys::kOutputFolder), QString());
    form->Text1->insert(QStringLiteral("/tm"));
    EXPECT_EQ(stored(keys::kOutputFolder), QStringLiteral("/tm"));
    form->Text1->insert(QStringLiteral("p"));
    EXPECT_EQ(stored(keys::kOutputFolder), QStringLiteral("/tmp"));
    form->Text1->setText(QStringLiteral("/no/such folder"));
    EXPECT_EQ(stored(keys::kOutputFolder), QStringLiteral("/no/such folder"));
}

// The scripted folder dialog returns the queued text. A chosen folder gets a trailing slash unless
// it already ends in one, and an empty answer counts as a cancel that changes neither the text nor
// the setting.
TEST_F(Form2Test, FolderButtonEndsTheChoiceWithASlash) {
    struct Row {
        const char* choice;
        const char* text;
    };
    const Row rows[] = {
        {"/Work", "/Work/"},
        {"/", "/"},
        {"/home/a b/c.d", "/home/a b/c.d/"},
        {"", "/before/"},  // cancelled: unchanged
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.choice);
        auto form = load();
        // Setting the text beforehand also stores it, which is why the cancelled case still
        // expects "/before/" in the setting.
        form->Text1->setText(QStringLiteral("/before/"));
        t.dialogs.clearCalls();
        t.dialogs.queueText(QString::fromUtf8(r.choice));
        form->PushButton7->click();
        ASSERT_EQ(t.dialogs.calls().size(), 1u);
        EXPECT_EQ(t.dialogs.calls()[0].kind, ScriptedDialogs::Call::Kind::Folder);
        EXPECT_EQ(t.dialogs.calls()[0].text, QStringLiteral("Please select folder:"));
        EXPECT_EQ(form->Text1->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(stored(keys::kOutputFolder), QString::fromUtf8(r.text));
    }
}

// A folder chooser that cannot open.
class FailingFolderDialogs : public ScriptedDialogs {
  public:
    QString browseForFolder(QWidget*, const QString&) override {
        throw Failure(failures::kPermissionDenied);
    }
};

TEST_F(Form2Test, AFailingFolderChooserIsReportedAndChangesNothing) {
    FailingFolderDialogs dialogs;
    // Only the dialogs differ from the test context; every other service is shared.
    AppContext failing{dialogs,
                       t.settings,
                       t.shell,
                       t.waiter,
                       t.random,
                       t.context.programFolder,
                       t.context.endProgram};
    Form2 form(failing, mainWindow);
    form.Form_Load();
    form.Text1->setText(QStringLiteral("/kept/"));
    // The handler is called directly. Its report begins with the failure text and a CRLF and names
    // the handler and location.
    form.PushButton7_Click();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith(QStringLiteral("Permission denied\r\n")));
    EXPECT_TRUE(
        dialogs.messages()[0].contains(QStringLiteral("Form2.PushButton7_Click at line 100")));
    EXPECT_EQ(form.Text1->text(), QStringLiteral("/kept/"));
}

// Back shows the main widget and hides this window, without asking the program to end.
TEST_F(Form2Test, BackShowsTheMainWindowAndHidesThisOne) {
    auto form = withPictures();
    form->show();
    ASSERT_FALSE(mainWindow.isVisible());
    form->PushButton8->click();
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(t.endRequests, 0);
    EXPECT_TRUE(t.dialogs.calls().empty());
}

// Closing the window asks the program to end through the context, and endRequests counts that.
TEST_F(Form2Test, ClosingTheWindowEndsTheProgram) {
    auto form = load();
    form->show();
    form->close();
    EXPECT_EQ(t.endRequests, 1);
}

// Handlers are called through member pointers, alternating buttons with other areas, so each row
// changes the pointer code set by the row before. While the code is busy, no handler may change
// it.
TEST_F(Form2Test, PointerIsAHandOverButtonsAndAnArrowElsewhere) {
    auto form = load();
    PointerRules& p = form->pointer();
    using Handler = void (Form2::*)();
    struct Row {
        const char* name;
        Handler handler;
        int code;
    };
    const Row rows[] = {
        {"PushButton6", &Form2::PushButton6_Event11, PointerRules::kCustom},
        {"Form", &Form2::Form_MouseMove, PointerRules::kDefault},
        {"PushButton7", &Form2::PushButton7_Event11, PointerRules::kCustom},
        {"Frame1", &Form2::Frame1_MouseMove, PointerRules::kDefault},
        {"PushButton8", &Form2::PushButton8_Event11, PointerRules::kCustom},
        {"ListView1", &Form2::ListView1_MouseMove, PointerRules::kDefault},
        {"PushButton6", &Form2::PushButton6_Event11, PointerRules::kCustom},
        {"Text1", &Form2::Text1_MouseMove, PointerRules::kDefault},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        (form.get()->*r.handler)();
        EXPECT_EQ(p.code(), r.code);
    }
    // While a run is busy none of them replaces the hourglass.
    p.setCode(PointerRules::kBusy);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        (form.get()->*r.handler)();
        EXPECT_EQ(p.code(), PointerRules::kBusy);
    }
    // In the busy state the button shows the wait cursor.
    EXPECT_EQ(form->PushButton6->cursor().shape(), Qt::WaitCursor);
}

// Real events are sent through Mouse. Widgets without a rule keep whatever code the last ruled
// widget set.
TEST_F(Form2Test, RealMouseMovesRunThePointerRules) {
    auto form = load();
    Hover(form->PushButton8, QPointF(5, 5));
    EXPECT_EQ(form->pointer().code(), PointerRules::kCustom);
    // Labels, panes and bars have no rule: the hand stays.
    for (QWidget* w : std::initializer_list<QWidget*>{form->Label2, form->Picture2, form->HScroll1,
                                                      form->VScroll2}) {
        SCOPED_TRACE(w->objectName().toStdString());
        Hover(w, QPointF(3, 3));
        EXPECT_EQ(form->pointer().code(), PointerRules::kCustom);
    }
    Hover(form->Text1, QPointF(5, 5));
    EXPECT_EQ(form->pointer().code(), PointerRules::kDefault);
    Hover(form->PushButton7, QPointF(5, 5));
    EXPECT_EQ(form->pointer().code(), PointerRules::kCustom);
    Hover(form.get(), QPointF(2, 2));
    EXPECT_EQ(form->pointer().code(), PointerRules::kDefault);
}

// Each bar's step and maximum come from the overflow; for example 294 x 10 = 2940 twips. Every bar
// starts at 0, with both images at (1, 1).
TEST_F(Form2Test, SetUpSizesTheBarsFromThePictures) {
    auto form = withPictures();
    struct Row {
        QScrollBar* bar;
        bool enabled;
        int step;
        int maximum;
    };
    // After: 700 x 300 px, (700 - 504) * 15 = 2940 and (300 - 186) * 15 =
    // 1710 twips beyond. Before: 600 x 250 px, 1440 and 960.
    const Row rows[] = {
        {form->HScroll1, true, 10, 294},
        {form->VScroll1, true, 10, 171},
        {form->HScroll2, true, 10, 144},
        {form->VScroll2, true, 10, 96},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bar->objectName().toStdString());
        EXPECT_EQ(r.bar->isEnabled(), r.enabled);
        EXPECT_EQ(form->barStep(*r.bar), r.step);
        EXPECT_EQ(r.bar->maximum(), r.maximum);
        EXPECT_EQ(r.bar->value(), 0);
    }
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));
    EXPECT_EQ(form->Picture1->pos(), QPoint(1, 1));
    EXPECT_EQ(form->Picture4->pos(), QPoint(1, 1));
}

// A picture that fits disables both bars and sets their step to 0, but keeps their old maximum and
// value. The image stays at the corner.
TEST_F(Form2Test, APictureThatFitsDisablesTheBarAndKeepsItsRange) {
    auto form = withPictures();
    form->HScroll1->setValue(100);
    form->VScroll1->setValue(20);
    // 504 x 186 px is exactly the viewport; 500 x 100 is smaller.
    form->setAfterPicture(Picture(504, 100));
    form->Form_Activate();
    for (QScrollBar* bar : {form->HScroll1, form->VScroll1}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        EXPECT_FALSE(bar->isEnabled());
        EXPECT_EQ(form->barStep(*bar), 0);
    }
    EXPECT_EQ(form->HScroll1->maximum(), 294);
    EXPECT_EQ(form->HScroll1->value(), 100);
    EXPECT_EQ(form->VScroll1->value(), 20);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));

    // A small overflow scrolls one twip per unit, and a value the new range
    // cannot hold is dropped before the image moves by the new step.
    form->setAfterPicture(Picture(508, 186));  // 60 twips beyond
    // A 508-pixel width gives step 1 and maximum 60, and the old value 100 no longer fits, so it
    // goes back to 0.
    form->Form_Activate();
    EXPECT_TRUE(form->HScroll1->isEnabled());
    EXPECT_EQ(form->barStep(*form->HScroll1), 1);
    EXPECT_EQ(form->HScroll1->maximum(), 60);
    EXPECT_EQ(form->HScroll1->value(), 0);
    form->HScroll1->setValue(45);
    // A value of 45 at step 1 gives -45 twips, which is -3 px, so the image sits at x = -2.
    EXPECT_EQ(form->imageOffset(*form->Picture1).x(), -45);
    EXPECT_EQ(form->Picture1->pos(), PixelsAt(QPointF(-45, 0)));
}

// Clearing both pictures leaves each image at most 2 px across and disables all four bars.
TEST_F(Form2Test, AnEmptyPictureEmptiesThePane) {
    auto form = withPictures();
    ASSERT_TRUE(form->HScroll1->isEnabled());
    // A run without results: nothing of the last pictures' size stays.
    form->setBeforePicture(QImage());
    form->setAfterPicture(QImage());
    form->Form_Activate();
    for (const PictureBox* image : {form->Picture1, form->Picture4}) {
        EXPECT_LE(image->width(), 2);
        EXPECT_LE(image->height(), 2);
    }
    for (const QScrollBar* bar : {form->HScroll1, form->VScroll1, form->HScroll2, form->VScroll2}) {
        EXPECT_FALSE(bar->isEnabled()) << bar->objectName().toStdString();
    }
}

// Files dragged onto the folder box are refused at drag enter, and a drop leaves the text as it
// was.
TEST_F(Form2Test, FilesDroppedOnTheFolderBoxAreTurnedAway) {
    auto form = load();
    form->Text1->setText(QStringLiteral("/out/"));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/elsewhere"))});
    files.setText(QStringLiteral("file:///tmp/elsewhere"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Text1, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Text1, &drop);
    EXPECT_EQ(form->Text1->text(), QStringLiteral("/out/"));
}

// Rows run in order, so each row changes one axis of an offset left by the rows before. For
// example, HScroll1 at 122 gives -1220 and VScroll1 at 171 then adds -1710.
TEST_F(Form2Test, ABarMovesItsImageByStepTimesValue) {
    auto form = withPictures();
    struct Row {
        QScrollBar* bar;
        PictureBox* image;
        int value;
        QPointF offset;
    };
    const Row rows[] = {
        {form->HScroll1, form->Picture1, 122, {-1220, 0}},
        {form->VScroll1, form->Picture1, 171, {-1220, -1710}},
        {form->HScroll1, form->Picture1, 0, {0, -1710}},
        {form->HScroll2, form->Picture4, 144, {-1440, 0}},
        {form->VScroll2, form->Picture4, 1, {-1440, -10}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bar->objectName().toStdString() + " " + std::to_string(r.value));
        // Each picture is moved only by its own pair of bars: bars 1 move Picture1 and bars 2 move
        // Picture4.
        r.bar->setValue(r.value);
        EXPECT_EQ(form->imageOffset(*r.image), r.offset);
        EXPECT_EQ(r.image->pos(), PixelsAt(r.offset));
    }
}

// Because tracking is off, a thumb moved while held down leaves the value and image alone until it
// is let go. Then 50 x 10 gives -500.
TEST_F(Form2Test, ADraggedThumbMovesTheImageOnlyWhenLetGo) {
    auto form = withPictures();
    form->HScroll1->setSliderDown(true);
    form->HScroll1->setSliderPosition(50);
    EXPECT_EQ(form->HScroll1->value(), 0);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));
    form->HScroll1->setSliderDown(false);
    EXPECT_EQ(form->HScroll1->value(), 50);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-500, 0));
}

// Dragging from (100, 50) to (40, 30) px gives an offset of (-60 x 15, -20 x 15) = (-900, -300).
// Release turns that into bar values, and the image then snaps to value times step.
TEST_F(Form2Test, DraggingWithTheMouseMovesTheImageAndReleaseSettlesTheBars) {
    auto form = withPictures();
    form->show();
    Press(form->Picture1, QPointF(100, 50));  // 1500, 750 twips into the image
    DragOver(form->Picture1, QPointF(40, 30));
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-900, -300));
    EXPECT_EQ(form->Picture1->pos(), QPoint(1 - 60, 1 - 20));
    EXPECT_EQ(form->HScroll1->value(), 0);  // the bars wait for the release
    EXPECT_EQ(form->VScroll1->value(), 0);

    // The image followed the pointer: the same point is grabbed, now at
    // (100, 50) of the image again.
    DragOver(form->Picture1, QPointF(100, 50));
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-900, -300));

    Release(form->Picture1, QPointF(100, 50));
    // 900 / 2940 gives 31 %, so 91 of 294; 300 / 1710 gives 18 %, so 31 of 171.
    EXPECT_EQ(form->HScroll1->value(), 91);
    EXPECT_EQ(form->VScroll1->value(), 31);
    // Here 91 x 10 = 910 and 31 x 10 = 310, slightly past the dragged offset.
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-910, -310));
    EXPECT_EQ(form->Picture1->pos(), PixelsAt(QPointF(-910, -310)));

    // A move without a button held does nothing.
    form->Picture1_MouseMove(Qt::NoButton, Qt::NoModifier, 0, 0);
    Hover(form->Picture1, QPointF(0, 0));
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-910, -310));

    // Showing the window again puts both images back at the corner.
    form->hide();
    form->show();
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));
    EXPECT_EQ(form->HScroll1->value(), 0);
    EXPECT_EQ(form->VScroll1->value(), 0);
}

// Drags are clamped: the near edge cannot come inside the viewport, and the far edge stops at the
// inner edge. A release past 100 % leaves the bars alone.
TEST_F(Form2Test, DragsStopAtTheEdgesAndAFarEdgeReleaseLeavesTheBars) {
    auto form = withPictures();
    Press(form->Picture1, QPointF(10, 10));
    // The raw move would be +750 twips on each axis, clamped to 0.
    DragOver(form->Picture1, QPointF(60, 60));  // would show the viewport's corner
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));
    // The raw offsets are (-690 - 10) x 15 = -10500 and (-290 - 10) x 15 = -4500, before clamping.
    DragOver(form->Picture1, QPointF(-690, -290));
    // The far limit is the inner size: 7530 - 10500 and 2760 - 4500.
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-2970, -1740));
    // The image's far edge meets the viewport's inner far edge.
    EXPECT_EQ(form->Picture1->geometry().right(), form->Picture2->width() - 2);
    // With signals blocked, the bar changes to 7 without moving the image, so a 7 after release
    // shows that the release left this bar alone.
    form->HScroll1->blockSignals(true);
    form->HScroll1->setValue(7);
    form->HScroll1->blockSignals(false);
    Release(form->Picture1, QPointF(5, 5));
    // 2970 / 2940 and 1740 / 1710 are above 100 %: neither bar moves.
    EXPECT_EQ(form->HScroll1->value(), 7);
    EXPECT_EQ(form->VScroll1->value(), 0);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-2970, -1740));
}

// A picture as tall as the viewport still leaves 30 twips of vertical play inside the border, but
// its vertical bar stays disabled and at 0. Horizontally 600 twips overflow gives maximum 60.
TEST_F(Form2Test, ReleaseOverAnImageAsLargeAsTheViewportLeavesThatBar) {
    auto form = load();
    form->setAfterPicture(Picture(504 + 40, 186));  // 600 twips wider, exactly as tall
    form->Form_Activate();
    Press(form->Picture1, QPointF(20, 100));
    // The move is (-20, -10) px = (-300, -150) twips, and the vertical part is clamped to -30.
    DragOver(form->Picture1, QPointF(0, 90));
    // Vertically it can still move by the border's 30 twips.
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-300, -30));
    // 300 of 600 twips is 50 %.
    Release(form->Picture1, QPointF(0, 90));
    EXPECT_EQ(form->HScroll1->value(), 30);  // 50 % of 60
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-300, -30));
    EXPECT_FALSE(form->VScroll1->isEnabled());
    EXPECT_EQ(form->VScroll1->value(), 0);
}

// A drag on the before image moves only that image and its bars. Moving the after bars leaves the
// before image where it was.
TEST_F(Form2Test, ThePanesNeverMoveTogether) {
    auto form = withPictures();
    Press(form->Picture4, QPointF(50, 50));
    DragOver(form->Picture4, QPointF(20, 40));
    Release(form->Picture4, QPointF(20, 40));
    EXPECT_NE(form->imageOffset(*form->Picture4), QPointF(0, 0));
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(0, 0));
    EXPECT_EQ(form->HScroll1->value(), 0);
    EXPECT_NE(form->HScroll2->value(), 0);

    const QPointF before = form->imageOffset(*form->Picture4);
    form->HScroll1->setValue(200);
    form->VScroll1->setValue(100);
    EXPECT_EQ(form->imageOffset(*form->Picture4), before);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-2000, -1000));
}

// The grab point comes from the last press on either image, not from the image being dragged over.
// So (5 - 10) x 15 = -75 and (5 - 5) x 15 = 0 are applied to Picture1.
TEST_F(Form2Test, ADragUsesTheLastPressOnEitherImage) {
    auto form = withPictures();
    Press(form->Picture1, QPointF(50, 20));  // 750, 300 twips
    Press(form->Picture4, QPointF(10, 5));   // 150, 75 twips: this one counts
    DragOver(form->Picture1, QPointF(5, 5));
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-75, 0));
    EXPECT_EQ(form->imageOffset(*form->Picture4), QPointF(0, 0));
}

// Pressing and releasing a row, calling ListView1_Click and an Up key release must leave the rows,
// bars, offsets and pictures as they were.
TEST_F(Form2Test, ChoosingARowChangesNothing) {
    auto form = withPictures();
    form->show();
    AppendRow(*form->ListView1, QStringLiteral("/pics/a.png"));
    AppendRow(*form->ListView1, QStringLiteral("/pics/b.png"));
    // HScroll1 at 40 with step 10 puts the after image at -400 before the row is chosen.
    form->HScroll1->setValue(40);
    const QImage after = form->Picture1->picture();

    const QRect row = form->ListView1->visualItemRect(form->ListView1->topLevelItem(1));
    ASSERT_TRUE(row.isValid());
    Press(form->ListView1->viewport(), row.center());
    Release(form->ListView1->viewport(), row.center());
    form->ListView1_Click();
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(form->ListView1, &up);

    EXPECT_EQ(RowCount(*form->ListView1), 2);
    EXPECT_EQ(form->HScroll1->value(), 40);
    EXPECT_EQ(form->imageOffset(*form->Picture1), QPointF(-400, 0));
    EXPECT_EQ(form->imageOffset(*form->Picture4), QPointF(0, 0));
    EXPECT_EQ(form->Picture1->picture(), after);
    EXPECT_TRUE(t.dialogs.calls().empty());
}

// Percentages outside 0 to 100 leave the bar where it was; the other rows set value = percent of
// the maximum. For example, 50 % of 294 is 147 and 33 % gives 97.
TEST_F(Form2Test, PercentSettersIgnoreOutOfRangePercentages) {
    auto form = withPictures();
    struct Row {
        int percent;
        int value;
    };
    const Row rows[] = {{50, 147}, {-1, 147}, {101, 147}, {100, 294}, {0, 0}, {33, 97}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.percent);
        form->SetHScrollbarByPercent(*form->HScroll1, r.percent);
        EXPECT_EQ(form->HScroll1->value(), r.value);
        EXPECT_EQ(form->imageOffset(*form->Picture1).x(), -10.0 * r.value);
    }
    // 50 % of VScroll2's maximum of 96 is 48, which moves Picture4 to -480.
    form->SetVScrollbarByPercent(*form->VScroll2, 50);
    EXPECT_EQ(form->VScroll2->value(), 48);
    EXPECT_EQ(form->imageOffset(*form->Picture4), QPointF(0, -480));
}

}  // namespace
}  // namespace tolvane
