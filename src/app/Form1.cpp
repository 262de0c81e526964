/*
 * Builds the main window's controls at fixed twip positions, converted to pixels, and wires them
 * up. The shadow-width box and the three output-format buttons write their state to the settings
 * store on every change. Each control's mouse moves go through the window's PointerRules, so push
 * buttons show the custom pointer and everything else the default one. Form_Load must run once
 * after construction to add the list's column, place the window and restore the stored choices.
 * Closing the window ends the program through the context.
 */
#include "Form1.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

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

using controls::ArialBold;
using controls::Button;
using controls::Named;
using controls::RefuseFileDrops;

}  // namespace

Form1::Form1(AppContext& context) : context_(context), pointer_(*this) {
    setObjectName(QStringLiteral("Form1"));
    setFont(ArialBold(9));
    // Px divides by 15 and truncates, so 8040 by 5835 twips gives a fixed 536 by 389 pixel window.
    setFixedSize(Main::Px(8040), Main::Px(5835));

    ListView1 = Named(new QTreeWidget(this), "ListView1");
    ListView1->setGeometry(TwipsRect(120, 120, 7800, 1815));
    ListView1->setFont(ArialBold(9));
    ListView1->setRootIsDecorated(false);
    ListView1->setSortingEnabled(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setAcceptDrops(true);
    // A tree widget receives drops on its viewport, so both the view and its viewport accept them.
    ListView1->viewport()->setAcceptDrops(true);
    // The list starts with no column; Form_Load adds the single headed column through
    // AddListColumn.
    ListView1->setColumnCount(0);
    ListView1->setHeaderHidden(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setStretchLastSection(false);

    PushButton4 = Button(this, "PushButton4", "Add Image File(s)", TwipsRect(120, 2020, 3840, 405));
    PushButton1 = Button(this, "PushButton1", "Add All Image Files In Folder",
                         TwipsRect(4080, 2020, 3840, 405));
    PushButton3 = Button(this, "PushButton3", "Clear List", TwipsRect(120, 2520, 3840, 405));
    PushButton5 =
        Button(this, "PushButton5", "Load Sample/Example Files", TwipsRect(4080, 2520, 3840, 405));

    Frame2 = Named(new QGroupBox(QStringLiteral("Shadow Thickness (1 - 100)"), this), "Frame2");
    Frame2->setGeometry(TwipsRect(120, 3015, 7800, 855));
    Text1 = Named(new QLineEdit(QStringLiteral("10"), Frame2), "Text1");
    Text1->setGeometry(TwipsRect(240, 300, 7245, 360));
    Text1->setFont(ArialBold(9.75));
    RefuseFileDrops(Text1);

    Frame1 = Named(new QGroupBox(QStringLiteral("Save Options"), this), "Frame1");
    Frame1->setGeometry(TwipsRect(120, 3960, 7800, 735));
    Option2 = Named(new QRadioButton(QStringLiteral("Save As JPG"), Frame1), "Option2");
    Option2->setGeometry(TwipsRect(240, 320, 1725, 240));
    Option1 = Named(new QRadioButton(QStringLiteral("Save As BMP"), Frame1), "Option1");
    Option1->setGeometry(TwipsRect(2040, 320, 1725, 240));
    Option3 = Named(new QRadioButton(QStringLiteral("Save As PNG"), Frame1), "Option3");
    Option3->setGeometry(TwipsRect(3840, 320, 1725, 240));
    // The group keeps itself exclusive in its handlers, so that code can
    // also clear a button, as stored settings may ask.
    Option1->setAutoExclusive(false);
    Option2->setAutoExclusive(false);
    Option3->setAutoExclusive(false);
    // JPG is chosen until Form_Load reads the stored choices; setChecked emits no clicked signal,
    // so nothing is stored here.
    Option2->setChecked(true);

    PushButton2 = Button(this, "PushButton2", "Start Adding", TwipsRect(120, 4815, 7800, 405));
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(TwipsRect(120, 5330, 7800, 405));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    // The drawing surface of a run. It is an off-screen canvas here and is
    // never shown over the list.
    Creator = Named(new PictureBox(this), "Creator");
    Creator->setGeometry(TwipsRect(3240, 0, 495, 480));
    Creator->hide();

    // textChanged also fires for the setText in Form_Load, so the restored width is written
    // straight back to the settings.
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    // Without auto-exclusivity a click on the checked button unchecks it; passing true to
    // SetOptionValue checks it again, clears the other two and stores all three.
    connect(Option1, &QRadioButton::clicked, this, [this] { SetOptionValue(Option1, true); });
    connect(Option2, &QRadioButton::clicked, this, [this] { SetOptionValue(Option2, true); });
    connect(Option3, &QRadioButton::clicked, this, [this] { SetOptionValue(Option3, true); });

    pointer_.onMouseMove(this, [this] { Form_MouseMove(); });
    pointer_.onMouseMove(Frame1, [this] { Frame1_MouseMove(); });
    pointer_.onMouseMove(Frame2, [this] { Frame2_MouseMove(); });
    pointer_.onMouseMove(ListView1, [this] { ListView1_MouseMove(); });
    pointer_.onMouseMove(Option1, [this] { Option1_MouseMove(); });
    pointer_.onMouseMove(Option2, [this] { Option2_MouseMove(); });
    pointer_.onMouseMove(Option3, [this] { Option3_MouseMove(); });
    pointer_.onMouseMove(Text1, [this] { Text1_MouseMove(); });
    // All five push buttons share one handler, the only one that asks for the custom pointer.
    for (QPushButton* b : {PushButton1, PushButton2, PushButton3, PushButton4, PushButton5})
        pointer_.onMouseMove(b, [this] { PushButton_MouseMove(); });
}

Form1::~Form1() = default;

void Form1::Form_Load() {
    Statements s(context_.dialogs, this, QStringLiteral("Form1.Form_Load"));
    s(100, [&] { Main::LoadSkin(*this, context_.programFolder); });
    s(102, [&] { Main::CenterForm(*this); });
    const QString cursorFile = context_.programFolder + QStringLiteral("/HAND-M.CUR");
    // Without the cursor file the pointer stays the desktop's pointing hand that PointerRules
    // starts with.
    if (s.test(104, [&] { return files::FileExists(cursorFile); }))
        s(106, [&] { pointer_.setCustomCursor(LoadCursorFile(cursorFile)); });
    // Statements 108 and 126 each hold two steps; a failure in the first
    // one is told and loading goes on with the second.
    s(108, [&] { Main::OpenHomePageByChance(context_.random, context_.shell); });
    s(108, [&] {
        if (splashShow) splashShow();
    });
    s(126, [&] { setWindowTitle(QStringLiteral("Tolvane")); });
    s(126, [&] { setWindowIcon(QIcon(QStringLiteral(":/tolvane/tolvane.png"))); });
    s(128, [&] { AddListColumn(*ListView1, kImageListHeader); });
    // 7000 twips truncate to a 466-pixel column inside the 520-pixel list.
    s(130, [&] { SetListColumnWidth(*ListView1, 7000); });
    s(132, [&] { Text1->setText(context_.settings.read(keys::kShadowWidth)); });
    // Order matters here. Each true value checks its button, clears the other two and stores all
    // three, while a false value only clears its own. Stored false, true, false leaves JPG
    // selected. If all three read false, none stays checked, not even the JPG default. If two read
    // true, the later one wins.
    s(134, [&] { SetOptionValue(Option1, ToBoolean(context_.settings.read(keys::kOption1))); });
    s(136, [&] { SetOptionValue(Option2, ToBoolean(context_.settings.read(keys::kOption2))); });
    s(138, [&] { SetOptionValue(Option3, ToBoolean(context_.settings.read(keys::kOption3))); });
}

void Form1::Form_Unload() {
    // Nothing happens when no endProgram callback was given.
    if (context_.endProgram) context_.endProgram();
}

void Form1::closeEvent(QCloseEvent* event) {
    // The close is accepted before the program is asked to end.
    event->accept();
    Form_Unload();
}

void Form1::SetOptionValue(QRadioButton* option, bool value) {
    // Being static, the helper finds its form through the button's window; for a button outside a
    // Form1 it only sets the check.
    auto* form = dynamic_cast<Form1*>(option->window());
    // A false value neither stores the choice nor fires a click.
    if (!value) {
        option->setChecked(false);
        return;
    }
    option->setChecked(true);
    if (!form) return;
    for (QRadioButton* other : {form->Option1, form->Option2, form->Option3}) {
        if (other != option) other->setChecked(false);
    }
    // The click fires even when the button was already checked, so its choice is stored again.
    if (option == form->Option1) {
        form->Option1_Click();
    } else if (option == form->Option2) {
        form->Option2_Click();
    } else {
        form->Option3_Click();
    }
}

void Form1::Text1_Change() {
    // The text is stored as typed, on every change and with no range check.
    Unreported("Form1.Text1_Change",
               [&] { context_.settings.write(keys::kShadowWidth, Text1->text()); });
}

void Form1::StoreOptions() {
    // All three buttons are written on any click, so the stored trio mirrors what the window shows
    // at that moment.
    Unreported("Form1.Option_Click", [&] {
        context_.settings.write(keys::kOption1, BooleanText(Option1->isChecked()));
        context_.settings.write(keys::kOption2, BooleanText(Option2->isChecked()));
        context_.settings.write(keys::kOption3, BooleanText(Option3->isChecked()));
    });
}

void Form1::Option1_Click() {
    StoreOptions();
}
void Form1::Option2_Click() {
    StoreOptions();
}
void Form1::Option3_Click() {
    StoreOptions();
}

void Form1::Form_MouseMove() {
    // hover leaves the hourglass alone during a busy run; the default code gives each control its
    // own pointer back, such as the text box's I-beam.
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Frame1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Frame2_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::ListView1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Option1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Option2_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Option3_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::Text1_MouseMove() {
    pointer_.hover(PointerRules::kDefault);
}
void Form1::PushButton_MouseMove() {
    // The custom pointer shows only over push buttons.
    pointer_.hover(PointerRules::kCustom);
}

}  // namespace tolvane
