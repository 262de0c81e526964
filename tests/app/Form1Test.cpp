/*
 * Checks the main window Form1 against a TestContext that supplies in-memory settings, recorded
 * dialogs, a shell, a waiter and a temporary program folder. Most tests construct the window, run
 * Form_Load, then look at widgets, stored settings and recorded boxes. They cover the layout in
 * twips, how the shadow width and the three save options are restored and written back, how a
 * failing statement during loading is reported with its number while loading goes on, and the
 * pointer rules over buttons, the list and a busy state. Others cover drops on the width box, the
 * optional cursor and skin files, and the order of splash and title.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>

#include "app/Form1.h"
#include "app/ListView.h"
#include "app/Main.h"
#include "platform/Failure.h"
#include "platform/System.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::TestContext;

class Form1Test : public ::testing::Test {
  protected:
    TestContext t;

    // Matches start-up: construction lays out the controls, and Form_Load restores settings and
    // may report failures.
    std::unique_ptr<Form1> load() {
        auto form = std::make_unique<Form1>(t.context);
        form->Form_Load();
        return form;
    }
    QString stored(const SettingKey& key) { return t.settings.read(key, QStringLiteral("<none>")); }
};

TEST_F(Form1Test, ControlsSitWhereTheWindowDefinesThem) {
    Form1 form(t.context);
    struct Row {
        const char* name;
        QRect twips;
        const char* caption;
    };
    // Frames and top-level controls are placed in window twips; Text1 and the options are placed
    // relative to their frame.
    const Row rows[] = {
        {"ListView1", {120, 120, 7800, 1815}, nullptr},
        {"PushButton4", {120, 2020, 3840, 405}, "Add Image File(s)"},
        {"PushButton1", {4080, 2020, 3840, 405}, "Add All Image Files In Folder"},
        {"PushButton3", {120, 2520, 3840, 405}, "Clear List"},
        {"PushButton5", {4080, 2520, 3840, 405}, "Load Sample/Example Files"},
        {"Frame2", {120, 3015, 7800, 855}, "Shadow Thickness (1 - 100)"},
        {"Text1", {240, 300, 7245, 360}, nullptr},
        {"Frame1", {120, 3960, 7800, 735}, "Save Options"},
        {"Option2", {240, 320, 1725, 240}, "Save As JPG"},
        {"Option1", {2040, 320, 1725, 240}, "Save As BMP"},
        {"Option3", {3840, 320, 1725, 240}, "Save As PNG"},
        {"PushButton2", {120, 4815, 7800, 405}, "Start Adding"},
        {"ProgressBar1", {120, 5330, 7800, 405}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* w = form.findChild<QWidget*>(QLatin1String(r.name));
        ASSERT_NE(w, nullptr);
        const QRect& tw = r.twips;
        // Expected geometry goes through Main::TwipsRect, so the check follows whatever rounding
        // the window itself uses.
        EXPECT_EQ(w->geometry(), Main::TwipsRect(tw.x(), tw.y(), tw.width(), tw.height()));
        if (!r.caption) continue;
        const QString caption = QString::fromUtf8(r.caption);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), caption);
        }
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), caption);
        }
    }
    EXPECT_EQ(form.size(), QSize(536, 389));
    EXPECT_EQ(form.Text1->parentWidget(), form.Frame2);
    EXPECT_EQ(form.Option1->parentWidget(), form.Frame1);
    // Before Form_Load the box holds the constructed "10"; loading replaces it, as the next test
    // shows.
    EXPECT_EQ(form.Text1->text(), QStringLiteral("10"));
    EXPECT_TRUE(form.Option2->isChecked());
    EXPECT_FALSE(form.Option1->isChecked());
    EXPECT_EQ(form.PushButton1->font().pointSizeF(), 11.25);
    EXPECT_EQ(form.Text1->font().pointSizeF(), 9.75);
    EXPECT_TRUE(form.PushButton1->font().bold());
}

TEST_F(Form1Test, FirstStartRestoresDefaultsAndStoresThem) {
    auto form = load();
    // With empty settings, loading puts in a width of 30 and the JPG choice and stores them.
    EXPECT_EQ(form->Text1->text(), QStringLiteral("30"));
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_FALSE(form->Option1->isChecked());
    EXPECT_EQ(stored(keys::kShadowWidth), QStringLiteral("30"));
    // Choices are stored as the text "True" or "False", not as numbers.
    EXPECT_EQ(stored(keys::kOption1), QStringLiteral("False"));
    EXPECT_EQ(stored(keys::kOption2), QStringLiteral("True"));
    EXPECT_EQ(stored(keys::kOption3), QStringLiteral("False"));
    EXPECT_FALSE(form->Option3->isChecked());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tolvane"));
    EXPECT_TRUE(t.dialogs.calls().empty());
}

TEST_F(Form1Test, ListColumnHasTheInstructionAndItsWidth) {
    auto form = load();
    ASSERT_EQ(form->ListView1->columnCount(), 1);
    EXPECT_EQ(form->ListView1->headerItem()->text(0), kImageListHeader);
    EXPECT_EQ(form->ListView1->columnWidth(0), 7000 / 15);
    EXPECT_FALSE(form->ListView1->isSortingEnabled());
    EXPECT_EQ(RowCount(*form->ListView1), 0);
}

TEST_F(Form1Test, StoredChoicesAreRestoredUnchecked) {
    // The width text is not checked at load, so "abc" is restored and stored as it is.
    t.settings.write(keys::kShadowWidth, QStringLiteral("abc"));
    t.settings.write(keys::kOption1, QStringLiteral("True"));
    t.settings.write(keys::kOption2, QStringLiteral("False"));
    auto form = load();
    EXPECT_EQ(form->Text1->text(), QStringLiteral("abc"));
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_FALSE(form->Option2->isChecked());
    EXPECT_EQ(stored(keys::kShadowWidth), QStringLiteral("abc"));
    EXPECT_EQ(stored(keys::kOption1), QStringLiteral("True"));
    EXPECT_EQ(stored(keys::kOption2), QStringLiteral("False"));
}

TEST_F(Form1Test, ABadOptionTextIsReportedAndLoadingGoesOn) {
    // "maybe" is no boolean, so statement 134 fails with "Type mismatch"; the width written here
    // shows that later statements still run.
    t.settings.write(keys::kOption1, QStringLiteral("maybe"));
    t.settings.write(keys::kShadowWidth, QStringLiteral("12"));
    auto form = load();
    ASSERT_EQ(t.dialogs.messages().size(), 1);
    EXPECT_EQ(t.dialogs.messages()[0].toStdString(),
              "Type mismatch\r\nin Tolvane11/7/2013.Form1.Form_Load at line 134\r\r"
              "Please email screenshot of this message to support@kestrelwick.example");
    // Statement 136 still ran and stored the pair.
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_FALSE(form->Option1->isChecked());
    EXPECT_EQ(stored(keys::kOption1), QStringLiteral("False"));
    EXPECT_EQ(form->Text1->text(), QStringLiteral("12"));
}

TEST_F(Form1Test, NumbersAreReadAsBooleansToo) {
    // "-1" reads as true and "0" as false without any box, the way numbers convert to booleans.
    t.settings.write(keys::kOption1, QStringLiteral("-1"));
    t.settings.write(keys::kOption2, QStringLiteral("0"));
    auto form = load();
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_FALSE(form->Option2->isChecked());
    EXPECT_TRUE(t.dialogs.calls().empty());
}

TEST_F(Form1Test, TypingAndClickingWriteThrough) {
    auto form = load();
    // Each edit writes the box's whole text at once, so "1" then "12" are stored, and clearing
    // stores an empty string.
    form->Text1->clear();
    form->Text1->insert(QStringLiteral("1"));
    EXPECT_EQ(stored(keys::kShadowWidth), QStringLiteral("1"));
    form->Text1->insert(QStringLiteral("2"));
    EXPECT_EQ(stored(keys::kShadowWidth), QStringLiteral("12"));
    form->Text1->clear();
    EXPECT_EQ(stored(keys::kShadowWidth), QString());

    form->Option1->click();
    EXPECT_TRUE(form->Option1->isChecked());
    EXPECT_FALSE(form->Option2->isChecked());
    EXPECT_EQ(stored(keys::kOption1), QStringLiteral("True"));
    EXPECT_EQ(stored(keys::kOption2), QStringLiteral("False"));

    form->Option2->click();
    EXPECT_EQ(stored(keys::kOption1), QStringLiteral("False"));
    EXPECT_EQ(stored(keys::kOption2), QStringLiteral("True"));
    // Clicking the selected one keeps it selected.
    form->Option2->click();
    EXPECT_TRUE(form->Option2->isChecked());
    EXPECT_EQ(stored(keys::kOption2), QStringLiteral("True"));
}

// The three save options are one group: a click on any stores all three,
// and settings written before "Save As PNG" existed still load.
TEST_F(Form1Test, TheThreeSaveOptionsAreOneGroup) {
    auto form = load();
    QRadioButton* const options[] = {form->Option1, form->Option2, form->Option3};
    const SettingKey* const keysOf[] = {&keys::kOption1, &keys::kOption2, &keys::kOption3};
    // The sequence clicks an already selected option twice in a row, so re-clicking must still
    // leave exactly one option checked and stored as True.
    for (int clicked : {2, 0, 1, 2, 2}) {
        SCOPED_TRACE(clicked);
        options[clicked]->click();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(options[i]->isChecked(), i == clicked);
            EXPECT_EQ(stored(*keysOf[i]),
                      i == clicked ? QStringLiteral("True") : QStringLiteral("False"));
        }
    }

    struct Stored {
        const char* option1;
        const char* option2;
        const char* option3;  // nullptr: a file from before the third option
        bool checked[3];
    };
    // Rows without Option3 stand for settings from before the third option; a missing key leaves
    // it unchecked and reports nothing.
    const Stored files[] = {
        {"True", "False", nullptr, {true, false, false}},
        {"False", "True", nullptr, {false, true, false}},
        {"False", "False", "True", {false, false, true}},
        {"False", "True", "False", {false, true, false}},
    };
    for (const Stored& f : files) {
        SCOPED_TRACE(f.option3 ? f.option3 : "no Option3");
        // A new context for each row keeps writes from the loop above and earlier rows out of the
        // load.
        TestContext fresh;
        fresh.settings.write(keys::kOption1, QString::fromLatin1(f.option1));
        fresh.settings.write(keys::kOption2, QString::fromLatin1(f.option2));
        if (f.option3) fresh.settings.write(keys::kOption3, QString::fromLatin1(f.option3));
        Form1 again(fresh.context);
        again.Form_Load();
        EXPECT_EQ(again.Option1->isChecked(), f.checked[0]);
        EXPECT_EQ(again.Option2->isChecked(), f.checked[1]);
        EXPECT_EQ(again.Option3->isChecked(), f.checked[2]);
        EXPECT_TRUE(fresh.dialogs.calls().empty());
    }
}

TEST_F(Form1Test, AnEmptyWidthIsRestoredEmpty) {
    // A key that exists but is empty is restored as empty, unlike first start, where the default
    // 30 is put in.
    t.settings.write(keys::kShadowWidth, QString());
    auto form = load();
    EXPECT_EQ(form->Text1->text(), QString());
}

TEST_F(Form1Test, PointerIsAHandOverButtonsAndAnArrowElsewhere) {
    auto form = load();
    // The handlers share one PointerRules code, kDefault, kCustom or kBusy, which decides the
    // cursor shown.
    PointerRules& p = form->pointer();
    EXPECT_EQ(p.code(), PointerRules::kDefault);
    // kCustom also puts the hand on the buttons, checked here on PushButton4.
    form->PushButton_MouseMove();
    EXPECT_EQ(p.code(), PointerRules::kCustom);
    EXPECT_EQ(form->PushButton4->cursor().shape(), Qt::PointingHandCursor);
    form->ListView1_MouseMove();
    EXPECT_EQ(p.code(), PointerRules::kDefault);
    form->PushButton_MouseMove();
    form->Text1_MouseMove();
    EXPECT_EQ(p.code(), PointerRules::kDefault);

    // While a run is busy every handler leaves the hourglass alone.
    p.setCode(PointerRules::kBusy);
    for (auto handler :
         {&Form1::PushButton_MouseMove, &Form1::Form_MouseMove, &Form1::Frame1_MouseMove,
          &Form1::Frame2_MouseMove, &Form1::ListView1_MouseMove, &Form1::Option1_MouseMove,
          &Form1::Option2_MouseMove, &Form1::Text1_MouseMove}) {
        (form.get()->*handler)();
        EXPECT_EQ(p.code(), PointerRules::kBusy);
    }
    // While busy, the list shows the wait cursor.
    EXPECT_EQ(form->ListView1->cursor().shape(), Qt::WaitCursor);
}

TEST_F(Form1Test, RealMouseMovesRunTheHandlers) {
    auto form = load();
    // Events sent to real widgets show that the handlers are connected; a tree widget gets its
    // mouse moves on the viewport.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(form->PushButton3, &move);
    EXPECT_EQ(form->pointer().code(), PointerRules::kCustom);
    QCoreApplication::sendEvent(form->ListView1->viewport(), &move);
    EXPECT_EQ(form->pointer().code(), PointerRules::kDefault);
}

TEST_F(Form1Test, AfterTheHandEachControlGetsItsOwnPointerBack) {
    auto form = load();
    // The text box must start with its own I-beam, so the last check can tell it was given back.
    ASSERT_EQ(form->Text1->cursor().shape(), Qt::IBeamCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // Over a button and back onto the text box, the header and a scroll
    // bar of the list: each gives the arrow rule its turn.
    QWidget* const elsewhere[] = {form->Text1, form->ListView1->header(),
                                  form->ListView1->verticalScrollBar(),
                                  form->ListView1->viewport()};
    // On each pass, the button first puts the hand on every control; a move over the control then
    // must bring back a shape of its own.
    for (QWidget* control : elsewhere) {
        QCoreApplication::sendEvent(form->PushButton1, &move);
        ASSERT_EQ(form->pointer().code(), PointerRules::kCustom);
        EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor)
            << control->objectName().toStdString();
        QCoreApplication::sendEvent(control, &move);
        EXPECT_EQ(form->pointer().code(), PointerRules::kDefault)
            << control->metaObject()->className();
        EXPECT_NE(control->cursor().shape(), Qt::PointingHandCursor)
            << control->metaObject()->className();
    }
    EXPECT_EQ(form->Text1->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(Form1Test, FilesDroppedOnTheWidthBoxAreTurnedAwayAndTextIsNot) {
    auto form = load();
    form->Text1->setText(QStringLiteral("30"));
    // Returns whether the width box accepted the drag.
    const auto offer = [&](QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->Text1, &enter);
        return enter.isAccepted();
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))});
    // The data also carries text, yet the file URL is enough to have it turned away.
    files.setText(QStringLiteral("file:///tmp/a.jpg"));
    EXPECT_FALSE(offer(files));
    // A drop sent anyway leaves both the box and the stored width unchanged.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Text1, &drop);
    EXPECT_EQ(form->Text1->text(), QStringLiteral("30"));
    EXPECT_EQ(stored(keys::kShadowWidth), QStringLiteral("30"));

    QMimeData text;
    text.setText(QStringLiteral("12"));
    // Plain text with no URLs is accepted.
    EXPECT_TRUE(offer(text));
}

TEST_F(Form1Test, ARowTooLongForTheColumnShowsItsWholePathOnTheTooltip) {
    auto form = load();
    // A path of more than 200 characters, far wider than the list's 7000-twip column.
    const QString path = QStringLiteral("/a/very/long/folder/name/") +
                         QString(200, QLatin1Char('x')) + QStringLiteral("/picture.jpg");
    AppendRow(*form->ListView1, path);
    EXPECT_EQ(form->ListView1->topLevelItem(0)->toolTip(0), path);
}

TEST_F(Form1Test, HandCursorFileBecomesTheCustomPointer) {
    const QString source = tolvane::testing::SourceFolder();
    QFile cursor(source + QStringLiteral("/assets/HAND-M.CUR"));
    ASSERT_TRUE(cursor.open(QIODevice::ReadOnly));
    // A real cursor file from the source tree is placed in the program folder, where loading looks
    // for it.
    t.writeProgramFile(QStringLiteral("HAND-M.CUR"), cursor.readAll());
    auto form = load();
    EXPECT_TRUE(t.dialogs.calls().empty());
    EXPECT_TRUE(form->pointer().hasCustomCursorFile());
    EXPECT_EQ(form->pointer().customCursor().shape(), Qt::BitmapCursor);
}

TEST_F(Form1Test, DamagedHandCursorIsReportedAtStatement106) {
    // Loading tries to read the damaged file, reports the failure at statement 106 and carries on
    // without a custom cursor.
    t.writeProgramFile(QStringLiteral("HAND-M.CUR"), "not a cursor");
    auto form = load();
    ASSERT_EQ(t.dialogs.messages().size(), 1);
    EXPECT_TRUE(t.dialogs.messages()[0].contains(QStringLiteral("Form1.Form_Load at line 106")));
    EXPECT_FALSE(form->pointer().hasCustomCursorFile());
    EXPECT_EQ(form->Text1->text(), QStringLiteral("30"));  // loading went on
}

// A FIFO under the cursor's name must not hold up the start: it is refused
// from its file status (or not seen as a file at all) and loading goes on.
TEST_F(Form1Test, CursorNameThatIsAFifoNeverBlocksLoading) {
    const QString fifo = t.context.programFolder + QStringLiteral("/HAND-M.CUR");
    // mkfifo makes a named pipe; opening it to read would wait for a writer, so reading it as a
    // cursor would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto form = load();
    EXPECT_FALSE(form->pointer().hasCustomCursorFile());
    EXPECT_EQ(form->Text1->text(), QStringLiteral("30"));
}

TEST_F(Form1Test, SkinRecoloursOnlyWhenItsFileExists) {
    {
        // Without the skin file, frames keep Qt's own background and the window has no style
        // sheet.
        auto form = load();
        EXPECT_FALSE(form->Frame1->autoFillBackground());
        EXPECT_TRUE(form->styleSheet().isEmpty());
    }
    // The file's text becomes the window's style sheet word for word.
    t.writeProgramFile(QStringLiteral("x/o.cjs"), "QPushButton { color: navy; }");
    auto form = load();
    // With the skin, the frames and options fill with the style's standard button colour; push
    // buttons do not.
    const QColor face = form->style()->standardPalette().color(QPalette::Button);
    for (QWidget* w : std::initializer_list<QWidget*>{form->Frame1, form->Frame2, form->Option1,
                                                      form->Option2}) {
        EXPECT_TRUE(w->autoFillBackground()) << w->objectName().toStdString();
        EXPECT_EQ(w->palette().color(QPalette::Window), face);
    }
    EXPECT_FALSE(form->PushButton1->autoFillBackground());
    EXPECT_EQ(form->styleSheet(), QStringLiteral("QPushButton { color: navy; }"));
}

TEST_F(Form1Test, SplashRunsInsideLoadBeforeTheTitle) {
    Form1 form(t.context);
    QString titleDuringSplash = QStringLiteral("<not called>");
    // The replacement records the title at the moment the splash runs; an empty title shows it is
    // set only after the splash.
    form.splashShow = [&] { titleDuringSplash = form.windowTitle(); };
    form.Form_Load();
    EXPECT_EQ(titleDuringSplash, QString());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tolvane"));
}

// Statement 108 draws the home-page chance and then shows the splash: when
// the draw fails, that is told with 108 and loading goes on with the splash.
TEST_F(Form1Test, AFailingHomePageDrawIsToldAndTheSplashStillShows) {
    // A random source whose draw always throws, so statement 108 fails.
    class FailingRandom : public RandomSource {
      public:
        void seed(std::uint32_t) override {}
        double next() override { throw Failure("No random numbers today"); }
    } random;
    // The context reuses the test's parts and swaps in the failing source.
    AppContext context{t.dialogs, t.settings, t.shell, t.waiter, random, t.context.programFolder,
                       {}};
    Form1 form(context);
    int splashes = 0;
    form.splashShow = [&] { ++splashes; };
    form.Form_Load();
    EXPECT_EQ(splashes, 1);
    ASSERT_EQ(t.dialogs.messages().size(), 1);
    EXPECT_TRUE(t.dialogs.messages()[0].startsWith(QStringLiteral(
        "No random numbers today\r\nin Tolvane11/7/2013.Form1.Form_Load at line 108")))
        << t.dialogs.messages()[0].toStdString();
    // Because the draw failed, the shell opened nothing.
    EXPECT_TRUE(t.shell.opened.empty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tolvane"));
}

TEST_F(Form1Test, ClosingTheWindowEndsTheProgram) {
    auto form = load();
    form->show();
    form->close();
    // Closing the shown window raises exactly one end-of-program request in the context.
    EXPECT_EQ(t.endRequests, 1);
}

}  // namespace
}  // namespace tolvane
