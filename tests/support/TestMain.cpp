// The main of every test program: an offscreen application whose settings,
// desktop and temporary folders all live in one private folder, so no test
// can touch the real user's files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/tolvane-tests-XXXXXX"));
    if (!sandbox.isValid()) return 2;
    const QByteArray root = sandbox.path().toLocal8Bit();
    for (const char* sub : {"/home", "/config", "/temp", "/cache", "/data", "/runtime"}) {
        QDir().mkpath(sandbox.path() + QString::fromLatin1(sub));
    }
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    setenv("TEMP", (root + "/temp").constData(), 1);
    setenv("TMPDIR", (root + "/temp").constData(), 1);
    QFile::setPermissions(sandbox.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
