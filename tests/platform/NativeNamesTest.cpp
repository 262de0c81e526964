#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "pictures/Pictures.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

namespace tolvane::files {
namespace {

using testing::PatternCanvas;
using testing::ReadAll;
using testing::SameCanvas;
using testing::TempFolder;

const QChar kReplacement(QChar::ReplacementCharacter);

// Names as the file system holds them, with what the program keeps of them
// and what it shows.
TEST(NativeNames, EveryNameComesBackAsTheSameBytes) {
    const struct {
        QByteArray bytes;
        bool raw;       // holds bytes that are not UTF-8
        QString shown;  // what the user sees
    } cases[] = {
        {"photo.jpg", false, "photo.jpg"},
        {"caf\xc3\xa9.jpg", false, QString::fromUtf8("caf\xc3\xa9.jpg")},
        {"\xe5\x86\x99\xe7\x9c\x9f", false, QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f")},
        {"\xf0\x9f\x93\xb7.png", false, QString::fromUtf8("\xf0\x9f\x93\xb7.png")},
        // Latin-1 from an old camera card, and bytes that never start a character.
        {"caf\xe9.jpg", true, QStringLiteral("caf") + kReplacement + ".jpg"},
        {"\xff\xfe", true, QString(2, kReplacement)},
        {"\x80", true, QString(kReplacement)},
        // Forms UTF-8 forbids: overlong, a surrogate, past U+10FFFF, cut short.
        {"\xc0\xaf", true, QString(2, kReplacement)},
        {"\xed\xa0\x80", true, QString(3, kReplacement)},
        {"\xf4\x90\x80\x80", true, QString(4, kReplacement)},
        {"a\xe2\x82", true, QStringLiteral("a") + QString(2, kReplacement)},
        // A stray byte right after a character outside the basic plane.
        {"\xf0\x9f\x93\xb7\xb7", true, QString::fromUtf8("\xf0\x9f\x93\xb7") + kReplacement},
    };
    for (const auto& c : cases) {
        const QString name = NameFromNative(c.bytes);
        EXPECT_EQ(NativeName(name), c.bytes) << c.bytes.toHex().constData();
        EXPECT_EQ(HoldsRawBytes(name), c.raw) << c.bytes.toHex().constData();
        EXPECT_EQ(DisplayName(name), c.shown) << c.bytes.toHex().constData();
    }
}

TEST(NativeNames, EveryPairOfBytesSurvives) {
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const QByteArray bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(NativeName(NameFromNative(bytes)), bytes) << bytes.toHex().constData();
        }
    }
}

TEST(NativeNames, FileAddressesKeepTheirBytes) {
    const struct {
        const char* url;
        QByteArray path;
    } cases[] = {
        {"file:///tmp/a%E9b.jpg",
         "/tmp/a\xe9"
         "b.jpg"},
        {"file:///tmp/%C3%A9%20x.jpg", "/tmp/\xc3\xa9 x.jpg"},
        {"file:///tmp/100%25.jpg", "/tmp/100%.jpg"},
        {"https://example.org/a.jpg", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeName(PathFromFileUrl(QUrl(QString::fromLatin1(c.url)))), c.path) << c.url;
    }
}

// A folder and a picture whose names are not UTF-8 are listed, read,
// written and listed again under their own bytes.
TEST(NativeNames, PicturesSoNamedAreListedReadAndWritten) {
    TempFolder temp;
    const QString folder = temp.mkdir(NameFromNative(QByteArray("Fotos \xe9t\xe9")));
    const QString name = NameFromNative(QByteArray("pl\xe4ge.bmp"));
    const QString path = folder + QLatin1Char('/') + name;
    const Canvas canvas = PatternCanvas(7, 5);
    pictures::SavePicture(canvas, path);

    const std::vector<Entry> entries = ListDirectory(folder + QLatin1Char('/'), kPlain);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NativeName(entries.front().name), QByteArray("pl\xe4ge.bmp"));
    EXPECT_TRUE(IsFolder(folder));
    EXPECT_TRUE(EntryExists(path));
    EXPECT_EQ(NativeName(CanonicalFolder(folder)).endsWith("Fotos \xe9t\xe9"), true);
    EXPECT_TRUE(SameCanvas(canvas, pictures::LoadPicture(path).canvas));
    EXPECT_EQ(pictures::PictureName(path), name);
    EXPECT_TRUE(StampOf(path).exists);
}

TEST(NativeNames, SettingsKeepAFolderNameThatIsNotText) {
    TempFolder temp;
    const QString ini = temp.file(QStringLiteral("s.ini"));
    const QString folder = NameFromNative(QByteArray("/home/u/\xe9t\xe9/"));
    SettingsStore(ini).write(keys::kOutputFolder, folder);
    SettingsStore(ini).write(keys::kShadowWidth, QStringLiteral("30"));
    EXPECT_EQ(SettingsStore(ini).read(keys::kOutputFolder, {}), folder);
    // Everything else is stored as the text it always was.
    EXPECT_TRUE(ReadAll(ini).contains("Width=30")) << ReadAll(ini).constData();
}

}  // namespace
}  // namespace tolvane::files
