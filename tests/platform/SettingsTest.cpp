#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

TEST(Numbers, NumericTextTable) {
    struct Case {
        const char* text;
        bool numeric;
        double value;
    };
    const Case cases[] = {
        {"30", true, 30},       {" 12 ", true, 12},     {"-5", true, -5},    {"+7", true, 7},
        {"0.5", true, 0.5},     {".5", true, 0.5},      {"5.", true, 5},     {"1e2", true, 100},
        {"2.5E-1", true, 0.25}, {"100.9", true, 100.9}, {"", false, 0},      {" ", false, 0},
        {"abc", false, 0},      {"1,5", false, 0},      {"1.2.3", false, 0}, {"--1", false, 0},
        {"12abc", false, 0},    {".", false, 0},        {"e5", false, 0},    {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(IsNumeric(text), c.numeric);
        EXPECT_EQ(ReadNumber(text).has_value(), c.numeric);
        if (c.numeric) {
            EXPECT_DOUBLE_EQ(ToNumber(text), c.value);
        } else {
            EXPECT_THROW(ToNumber(text), Failure);
        }
    }
}

// Numeric text whose value no double holds: read as nothing, and an overflow
// (never a type mismatch, never an infinity or a silent zero) when converted.
TEST(Numbers, ValuesNoDoubleHoldsAreOverflows) {
    const QString cases[] = {
        QStringLiteral("1e309"),
        QStringLiteral("1e99999"),
        QStringLiteral("-1e400"),
        QStringLiteral("1e-400"),
        QStringLiteral(" -2.5e-99999 "),
        QStringLiteral("1") + QString(400, QLatin1Char('0')),
        QStringLiteral("-") + QString(400, QLatin1Char('9')) + QStringLiteral(".5"),
        QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_TRUE(IsNumeric(text));
        EXPECT_FALSE(ReadNumber(text).has_value());
        try {
            ToNumber(text);
            ADD_FAILURE() << "converted";
        } catch (const Failure& e) {
            EXPECT_EQ(e.description(), QString::fromLatin1(failures::kOverflow));
        }
    }
    // The largest and smallest a double holds still convert.
    EXPECT_EQ(ReadNumber(QStringLiteral("1.7e308")), 1.7e308);
    EXPECT_EQ(ReadNumber(QStringLiteral("-1e-300")), -1e-300);
}

TEST(Numbers, RoundsHalvesToEven) {
    struct Case {
        double in;
        std::int32_t out;
    };
    for (const Case c : {Case{2.5, 2}, Case{3.5, 4}, Case{0.4, 0}, Case{0.5, 0}, Case{1.5, 2},
                         Case{100.6, 101}, Case{-2.5, -2}, Case{2147483647.0, 2147483647}}) {
        EXPECT_EQ(RoundToInt32(c.in), c.out) << c.in;
    }
    EXPECT_THROW(RoundToInt32(2147483647.5), Failure);
    EXPECT_THROW(RoundToInt32(-3e9), Failure);
    EXPECT_THROW(RoundToInt32(std::nan("")), Failure);
}

TEST(Settings, BooleanTexts) {
    EXPECT_EQ(BooleanText(true), QStringLiteral("True"));
    EXPECT_EQ(BooleanText(false), QStringLiteral("False"));
    for (const char* t : {"True", "true", "TRUE", "-1", "1", "2.5"})
        EXPECT_TRUE(ToBoolean(QString::fromLatin1(t))) << t;
    for (const char* t : {"False", "false", "0", " 0 "})
        EXPECT_FALSE(ToBoolean(QString::fromLatin1(t))) << t;
    for (const char* t : {"", "yes", "maybe", "Tru"})
        EXPECT_THROW(ToBoolean(QString::fromLatin1(t)), Failure) << t;
}

TEST(Settings, ReadsDefaultsAndWritesThrough) {
    testing::TempFolder dir;
    const QString ini = dir.file(QStringLiteral("Kestrelwick.ini"));
    {
        SettingsStore store(ini);
        EXPECT_EQ(store.read(keys::kShadowWidth, QStringLiteral("30")), QStringLiteral("30"));
        store.write(keys::kShadowWidth, QStringLiteral("12"));
        store.write(keys::kOutputFolder, QStringLiteral("/home/user/Desktop/"));
    }
    // Another store on the same file (the next start) sees the values at once.
    SettingsStore next(ini);
    EXPECT_EQ(next.read(keys::kShadowWidth, QStringLiteral("30")), QStringLiteral("12"));
    EXPECT_EQ(next.read(keys::kOutputFolder, {}), QStringLiteral("/home/user/Desktop/"));
    const QString text = QString::fromUtf8(testing::ReadAll(ini));
    EXPECT_TRUE(text.contains(QStringLiteral("[Tolvane]"))) << text.toStdString();
}

TEST(Settings, EmptyTextIsStoredAndReadBackEmpty) {
    testing::TempFolder dir;
    SettingsStore store(dir.file(QStringLiteral("s.ini")));
    store.write(keys::kShadowWidth, QString());
    EXPECT_EQ(store.read(keys::kShadowWidth, QStringLiteral("30")), QString());
}

TEST(Settings, AnUnwritableStoreNeverEndsTheProgram) {
    testing::TempFolder dir;
    // The "file" is a folder: nothing can be read or written there.
    const QString ini = dir.mkdir(QStringLiteral("store.ini"));
    SettingsStore store(ini);
    EXPECT_NO_THROW(store.write(keys::kShadowWidth, QStringLiteral("5")));
    EXPECT_NO_THROW(SettingsStore(ini).read(keys::kShadowWidth, QStringLiteral("30")));
    EXPECT_TRUE(QFileInfo(ini).isDir());
}

// A pipe at the store's name would hang the first read, and a file of
// megabytes is no settings file: both are stores that cannot be read. The
// defaults stand, and nothing is written there.
TEST(Settings, APipeOrAHugeFileIsAStoreThatCannotBeRead) {
    testing::TempFolder dir;
    const QString pipe = dir.file(QStringLiteral("pipe.ini"));
    ASSERT_EQ(::mkfifo(files::NativeName(pipe).constData(), 0600), 0);
    SettingsStore fromPipe(pipe);
    EXPECT_EQ(fromPipe.read(keys::kShadowWidth, QStringLiteral("30")), QStringLiteral("30"));
    fromPipe.write(keys::kShadowWidth, QStringLiteral("5"));
    EXPECT_FALSE(QFileInfo(pipe).isFile());

    const QByteArray huge =
        "[Tolvane]\n" + keys::kShadowWidth.name.toUtf8() + "=5\n" + QByteArray(2 << 20, ';');
    const QString big = dir.write(QStringLiteral("big.ini"), huge);
    SettingsStore fromBig(big);
    EXPECT_EQ(fromBig.read(keys::kShadowWidth, QStringLiteral("30")), QStringLiteral("30"));
    fromBig.write(keys::kShadowWidth, QStringLiteral("7"));
    EXPECT_EQ(testing::ReadAll(big), huge);
}

// The file is shared with other programs and edited by hand: a value that
// does not change leaves it as it is, comments and all, and a value with
// a comma outside quotes reads as the text it is.
TEST(Settings, TextEditedByHandIsKept) {
    testing::TempFolder dir;
    const QByteArray text = "; the vendor's programs\n[OtherApp]\nLicence Key\n\n[Tolvane]\n" +
                            keys::kOutputFolder.name.toUtf8() + "=/home/me/Photos, 2024/\n" +
                            keys::kShadowWidth.name.toUtf8() + "=12\n";
    const QString ini = dir.write(QStringLiteral("shared.ini"), text);
    SettingsStore store(ini);
    EXPECT_EQ(store.read(keys::kOutputFolder, {}), QStringLiteral("/home/me/Photos, 2024/"));
    store.write(keys::kShadowWidth, QStringLiteral("12"));
    EXPECT_EQ(testing::ReadAll(ini), text);
    store.write(keys::kShadowWidth, QStringLiteral("9"));
    EXPECT_EQ(SettingsStore(ini).read(keys::kShadowWidth, {}), QStringLiteral("9"));
}

// Folders named by the environment are taken as the bytes they are, so a
// name that is not UTF-8 names that folder, not another.
TEST(Settings, FoldersFromTheEnvironmentKeepTheirBytes) {
    testing::TempFolder dir;
    const QByteArray temp = files::NativeName(dir.path()) + "/temp\xe9";
    const QByteArray cache = files::NativeName(dir.path()) + "/cache\xe9";
    ASSERT_EQ(::mkdir(temp.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(cache.constData(), 0700), 0);
    const QByteArray oldTemp = qgetenv("TEMP"), oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TEMP", temp);
    qputenv("XDG_CACHE_HOME", cache);
    const QString tempFolder = TempFolder();
    const QString cacheFolder = UserCacheFolder();
    qputenv("TEMP", oldTemp);
    qputenv("XDG_CACHE_HOME", oldCache);
    EXPECT_EQ(files::NativeName(tempFolder), temp);
    EXPECT_EQ(files::NativeName(cacheFolder), cache);
    // No folder of the name Qt would have read it as was made.
    EXPECT_NE(::access((files::NativeName(dir.path()) + "/cache\xef\xbf\xbd").constData(), F_OK),
              0);
}

TEST(Settings, UserStoreLivesUnderTheApplicationName) {
    SettingsStore store;
    EXPECT_TRUE(store.fileName().endsWith(QStringLiteral("/Kestrelwick.ini")))
        << store.fileName().toStdString();
    // The test main points the user's home at a sandbox.
    EXPECT_TRUE(store.fileName().startsWith(QString::fromLocal8Bit(qgetenv("HOME"))))
        << store.fileName().toStdString();
}

}  // namespace
}  // namespace tolvane
