/*
 * Tests the Qt dialog helpers: the NUL-separated text built from picked files, the filter string
 * converted for QFileDialog, message and input dialogs that show text plainly, dialogs that return
 * their cancel answer when their owner is deleted, and the desktop folder used as the folder
 * chooser's start. ScopedHome points HOME at a TempFolder for one case and puts the old value back
 * when it goes, so DesktopFolder and FolderDialogFor look only under that temporary home.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <iterator>

#include "platform/System.h"
#include "platform/widgets/QtDialogs.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using tolvane::testing::TempFolder;

// Points HOME elsewhere while it lives (the desktop folder hangs off it).
class ScopedHome {
  public:
    // The old HOME bytes are saved first so the destructor can restore them; the new value is
    // encoded as file-system bytes.
    explicit ScopedHome(const QString& home) : saved_(qgetenv("HOME")) {
        qputenv("HOME", QFile::encodeName(home));
    }
    ~ScopedHome() { qputenv("HOME", saved_); }
    // Copying is deleted so HOME is restored exactly once, by the single owning object.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    QByteArray saved_;
};

TEST(FileDialogResultText, OneFolderGivesNamesSeveralGiveWholePaths) {
    struct Case {
        const char* what;
        QStringList picked;
        QString text;  // NULs written as "|"
    };
    // One file gives its full path; files in one folder give the folder, then each name; mixed
    // folders give "/" and paths from the root. For example {"/p/Sub/d.jpg","/p/Zeta/z.jpg"}
    // becomes "/", "p/Sub/d.jpg", "p/Zeta/z.jpg", while a repeated file keeps both copies.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one file", {"/p/Sub/d.jpg"}, "/p/Sub/d.jpg"},
        {"one file in the root", {"/a.jpg"}, "/a.jpg"},
        {"one folder",
         {"/p/Sub/d.jpg", "/p/Sub/a.gif", "/p/Sub/c.bmp"},
         "/p/Sub|d.jpg|a.gif|c.bmp"},
        {"the root", {"/x.jpg", "/y.jpg"}, "/|x.jpg|y.jpg"},
        {"two folders", {"/p/Sub/d.jpg", "/p/Zeta/z.jpg"}, "/|p/Sub/d.jpg|p/Zeta/z.jpg"},
        {"two folders the other way",
         {"/p/Zeta/z.jpg", "/p/Sub/d.jpg"},
         "/|p/Zeta/z.jpg|p/Sub/d.jpg"},
        {"a folder and one inside it", {"/p/a.jpg", "/p/Sub/b.jpg"}, "/|p/a.jpg|p/Sub/b.jpg"},
        {"the root and a folder", {"/x.jpg", "/p/y.jpg"}, "/|x.jpg|p/y.jpg"},
        {"same folder later", {"/p/a.jpg", "/q/b.jpg", "/p/c.jpg"}, "/|p/a.jpg|q/b.jpg|p/c.jpg"},
        {"spaces and quotes",
         {"/my pics/a b.jpg", "/my pics/\"q\" 'r'.png"},
         "/my pics|a b.jpg|\"q\" 'r'.png"},
        {"spaces and quotes in two folders",
         {"/my pics/a b.jpg", "/other \"x\"/c d.jpg"},
         "/|my pics/a b.jpg|other \"x\"/c d.jpg"},
        {"the same file twice", {"/p/a.jpg", "/p/a.jpg"}, "/p|a.jpg|a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString expected = c.text;
        // The expected texts write each NUL as "|" to stay readable, so it is swapped back before
        // comparing.
        expected.replace(QLatin1Char('|'), QChar(u'\0'));
        const QString text = FileDialogResultText(c.picked);
        EXPECT_EQ(text, expected);
    }
}

TEST(QtFilterFor, EveryPairBecomesAnEntryMatchingAnyLetterCase) {
    const struct {
        const char* filter;
        const char* qt;
    } cases[] = {
        {"Everything", "Everything"},
        {"Pictures (*.bmp)|*.bmp", "Pictures (*.bmp) (*.[bB][mM][pP])"},
        {"PNG|*.png|TIFF|*.tif;*.tiff|All Files|*",
         "PNG (*.[pP][nN][gG]);;TIFF (*.[tT][iI][fF] *.[tT][iI][fF][fF]);;All Files (*)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QtFilterFor(QString::fromUtf8(c.filter)), QString::fromUtf8(c.qt)) << c.filter;
    }
}

TEST(QtDialogTexts, AreShownAsGivenNotAsMarkup) {
    // Markup must appear literally, and both "\r\n" and a lone "\r" must become "\n".
    const QString text = QStringLiteral("<b>bad.png</b> & <i>more</i>\r\nin line 130\rend");
    const QString shown = QStringLiteral("<b>bad.png</b> & <i>more</i>\nin line 130\nend");

    const auto box = MessageBoxFor(nullptr, text, QStringLiteral("Application Error"),
                                   Dialogs::Icon::Exclamation, Dialogs::Buttons::Ok);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // qt_msgbox_label is the object name of QMessageBox's own text label, reached here to check
    // its format directly.
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), shown);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Application Error"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);

    const auto input =
        InputDialogFor(nullptr, text, QStringLiteral("Tolvane"), QStringLiteral("<jpg>"));
    EXPECT_EQ(input->labelText(), shown);
    EXPECT_EQ(input->textValue(), QStringLiteral("<jpg>"));
    const QList<QLabel*> labels = input->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel* l : labels) EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

TEST(QtDialogs, AnOwnerClosedWhileItsDialogIsOpenCountsAsACancel) {
    QtDialogs dialogs;
    const std::function<QString(QWidget*)> shows[] = {
        [&](QWidget* owner) {
            return dialogs.messageBox(owner, QStringLiteral("?"), QStringLiteral("Tolvane"),
                                      Dialogs::Icon::None,
                                      Dialogs::Buttons::YesNo) == Dialogs::Answer::No
                       ? QStringLiteral("No")
                       : QStringLiteral("Yes");
        },
        [&](QWidget* owner) {
            return dialogs.inputBox(owner, QStringLiteral("Extension:"), QStringLiteral("Tolvane"),
                                    QStringLiteral("jpg"));
        },
        [&](QWidget* owner) {
            return dialogs.browseForFolder(owner, QStringLiteral("Please select folder:"));
        },
    };
    // The message box answers No when cancelled, while the input and folder dialogs give a null
    // QString.
    const QString cancelled[] = {QStringLiteral("No"), QString(), QString()};
    for (std::size_t i = 0; i < std::size(shows); ++i) {
        SCOPED_TRACE(i);
        auto* owner = new QWidget;
        owner->show();
        // Runs once the dialog's own loop is going.
        QTimer::singleShot(0, qApp, [owner] { delete owner; });
        EXPECT_EQ(shows[i](owner), cancelled[i]);
    }
}

TEST(DesktopFolder, HomeStandsInWhenThereIsNone) {
    enum class Desktop { Folder, None, File, LinkToFolder, BrokenLink };
    struct Case {
        const char* what;
        Desktop desktop;
        bool isDesktop;
    };
    const Case cases[] = {
        {"a desktop folder", Desktop::Folder, true},
        {"none", Desktop::None, false},
        {"a file called Desktop", Desktop::File, false},
        {"a link to a folder", Desktop::LinkToFolder, true},
        {"a link to nothing", Desktop::BrokenLink, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        const QString desktop = home.file(QStringLiteral("Desktop"));
        switch (c.desktop) {
            case Desktop::Folder:
                home.mkdir(QStringLiteral("Desktop"));
                break;
            case Desktop::None:
                break;
            case Desktop::File:
                home.write(QStringLiteral("Desktop"), "x");
                break;
            case Desktop::LinkToFolder:
                ASSERT_TRUE(QFile::link(home.mkdir(QStringLiteral("elsewhere")), desktop));
                break;
            case Desktop::BrokenLink:
                ASSERT_TRUE(QFile::link(home.file(QStringLiteral("gone")), desktop));
                break;
        }
        const ScopedHome scoped(home.path());
        // A Desktop folder, or a link to one, is used; a file, a broken link or nothing at all
        // falls back to HOME, always with a trailing slash.
        const QString expected = (c.isDesktop ? desktop : home.path()) + QLatin1Char('/');
        EXPECT_EQ(DesktopFolder(), expected);
        // The folder chooser starts there too, wherever the program was
        // started from.
        const auto chooser = FolderDialogFor(nullptr, QStringLiteral("Please select folder:"));
        EXPECT_EQ(chooser->directory().absolutePath() + QLatin1Char('/'), expected);
        // Checks that the chooser starts from the desktop folder and not from wherever the program
        // was started.
        EXPECT_NE(chooser->directory().absolutePath(), QDir::currentPath());
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Please select folder:"));
    }
}

}  // namespace
}  // namespace tolvane
