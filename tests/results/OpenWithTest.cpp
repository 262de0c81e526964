#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QTreeWidget>
#include <QUrl>
#include <vector>

#include "Program.h"
#include "RunFixture.h"
#include "app/ListView.h"
#include "imagelist/ImageListCommands.h"
#include "platform/Files.h"

namespace tolvane {
namespace {

using OpenWithTest = testing::RunFixture;

QStringList Rows(QTreeWidget& list) {
    QStringList rows;
    for (long long i = 1; i <= RowCount(list); ++i) rows << RowText(list, i);
    return rows;
}

// What a file manager's "Open With" runs: the program with files and
// folders, which come into the list once the window is up exactly as a drop
// of them would bring them, folders walked, "~" names and all.
TEST_F(OpenWithTest, NamedFilesAndFoldersComeInAsADropBringsThem) {
    const QString a = source(QStringLiteral("in/a.bmp"));
    const QString b = source(QStringLiteral("in/b c.bmp"));
    source(QStringLiteral("in/tree/x.bmp"));
    source(QStringLiteral("in/tree/~skipped.bmp"));
    source(QStringLiteral("in/tree/sub/y.bmp"));
    const QString tree = files.file(QStringLiteral("in/tree"));
    const QString gone = files.file(QStringLiteral("in/gone.bmp"));

    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(tree),
                  QUrl::fromLocalFile(gone)});
    program->imageList().ListView1_OLEDragDrop(drop);
    const QStringList dropped = Rows(*form1().ListView1);
    ASSERT_EQ(dropped.size(), 4);
    form1().ListView1->clear();

    program->openWith({a, b, tree, gone});
    EXPECT_EQ(RowCount(*form1().ListView1), 0);  // not before the window is up
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(*form1().ListView1), dropped);
}

TEST(OpenWith, TheCommandLineGivesPathsOrAnUnknownOption) {
    const QString here = QDir::currentPath();
    const struct {
        std::vector<const char*> args;
        bool ok;
        QStringList paths;
        const char* unknown;
    } cases[] = {
        {{}, true, {}, ""},
        {{"/pics/a.jpg", "rel/b.png"}, true, {"/pics/a.jpg", here + "/rel/b.png"}, ""},
        {{"-", "--", "-x.jpg", "--help"},
         true,
         {here + "/-", here + "/-x.jpg", here + "/--help"},
         ""},
        {{"/pics/a.jpg", "-x"}, false, {}, "-x"},
        {{"--frob"}, false, {}, "--frob"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"tolvane"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        QStringList paths;
        QString unknown;
        const bool ok =
            Program::PathsToOpen(static_cast<int>(argv.size()), argv.data(), paths, unknown);
        SCOPED_TRACE(argv.size());
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(paths, c.paths);
        }
        EXPECT_EQ(unknown, QString::fromUtf8(c.unknown));
    }
    // A name that is not UTF-8 keeps its bytes.
    const char* raw[] = {"tolvane", "/pics/\xe9t\xe9.jpg"};
    QStringList paths;
    QString unknown;
    ASSERT_TRUE(Program::PathsToOpen(2, raw, paths, unknown));
    EXPECT_EQ(files::NativeName(paths.value(0)), QByteArray("/pics/\xe9t\xe9.jpg"));
}

// The real program: an unknown long option is refused before any display
// is needed; one Qt does not know after its own are taken is refused too.
TEST(OpenWith, TheRealProgramRefusesUnknownOptionsWithTheUsage) {
    for (const QStringList& args :
         {QStringList{"--frob", "a.jpg"}, QStringList{"-platform", "offscreen", "-x"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(TOLVANE_PROGRAM), args);
        ASSERT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(err.contains("tolvane: unknown option " + args.last().toUtf8()) ||
                    err.contains("tolvane: unknown option --frob"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("Usage: tolvane [FILE_OR_FOLDER...]"));
    }
}

}  // namespace
}  // namespace tolvane
