/*
 * Helpers shared by the tests: a temporary folder for each test, a way to catch Failure, byte and
 * pixel comparisons, and a scoped file-size limit. TempFolder builds every path with file(). Its
 * files are written, and the whole tree removed, through POSIX calls on native byte names rather
 * than through Qt, so names need not be UTF-8. write and mkdir first create any missing parent
 * folders with MakeFolders. FileSizeLimit puts back the soft limit and SIGXFSZ handler it found
 * when it was made.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>
#include "platform/Failure.h"
#include "platform/Files.h"

namespace tolvane::testing {

// QTemporaryDir replaces XXXXXX with a unique suffix under the system temporary folder, which
// TestMain points into its sandbox through TMPDIR.
TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/case-XXXXXX")) {}

// FTW_DEPTH visits a folder's contents before the folder itself, so each folder is already empty
// when remove reaches it; FTW_PHYS removes symlinks themselves instead of following them.
TempFolder::~TempFolder() {
    // Qt's own removal reads names as UTF-8 and leaves the others behind.
    const auto remove = [](const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        // Returning 0 keeps the walk going even when one remove fails.
        return 0;
    };
    ::nftw(files::NativeName(dir_.path()).constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// The path is joined as written, with no cleaning: "a/../b" stays as it is.
QString TempFolder::file(const QString& relative) const {
    return dir_.path() + QLatin1Char('/') + relative;
}

namespace {

// Names go to the system as the program sends them, so that a test may name
// files with bytes that are not UTF-8.
void MakeFolders(const QString& path) {
    // Calls mkdir on each prefix that ends just before a '/', then on the full path: "/t/a/b"
    // gives "/t", "/t/a", "/t/a/b". Starting at 1 skips the empty prefix before a leading '/'.
    // mkdir on a folder that already exists fails quietly.
    const QByteArray native = files::NativeName(path);
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i == native.size() || native.at(i) == '/') ::mkdir(native.left(i).constData(), 0700);
    }
}

}  // namespace

QString TempFolder::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = file(relative);
    // The parent folders are the text up to the last '/', so writing "x/y.png" first makes
    // "<root>/x".
    MakeFolders(full.left(full.lastIndexOf(QLatin1Char('/'))));
    // Mode 0600; O_TRUNC makes an existing file hold exactly the new bytes.
    const int fd =
        ::open(files::NativeName(full).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed open or a short write is a non-fatal test failure, and the path is returned either
    // way.
    if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
        ADD_FAILURE() << "cannot write " << full.toStdString();
    if (fd >= 0) ::close(fd);
    return full;
}

QString TempFolder::mkdir(const QString& relative) const {
    const QString full = file(relative);
    MakeFolders(full);
    return full;
}

// Only Failure is caught; any other exception passes through, and an action that throws nothing
// gives the default Caught.
Caught FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return {failure.what(), failure.number()};
    }
    return {};
}

QByteArray ReadAll(const QString& path) {
    const int fd = ::open(files::NativeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file reads as empty, just like an empty file.
    if (fd < 0) return {};
    QByteArray bytes;
    char buffer[65536];
    // Stops at end of file or on a read error, keeping whatever was read before it.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

::testing::AssertionResult SameCanvas(const Canvas& expected, const Canvas& actual) {
    // Sizes are compared first, so the pixel loop never reads outside the smaller canvas.
    if (expected.width() != actual.width() || expected.height() != actual.height()) {
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", expected "
               << expected.width() << "x" << expected.height();
    }
    // The scan goes row by row, so the message names the first differing pixel in that order.
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (expected.pixel(x, y) != actual.pixel(x, y)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is 0x" << std::hex << actual.pixel(x, y)
                       << ", expected 0x" << expected.pixel(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

Canvas PatternCanvas(int width, int height) {
    // Every pixel is overwritten below; the fill only gives the canvas its size.
    Canvas c = Canvas::Filled(width, height, kWhite);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel is a linear mix of x and y kept to 8 bits: (0,0) is (0,0,3) and (1,0)
            // is (37,5,104).
            c.setPixel(x, y,
                       PackColour((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF,
                                  (x * 101 + y * 7 + 3) & 0xFF));
        }
    }
    return c;
}

QString SourceFolder() {
    // Fixed when the tests are built, from the TOLVANE_SOURCE_DIR macro.
    return QStringLiteral(TOLVANE_SOURCE_DIR);
}

QString CorpusFolder() {
    const QString corpus = QDir::cleanPath(SourceFolder() + QStringLiteral("/../shared/corpus"));
    // The corpus counts as present only when its MANIFEST.tsv exists.
    return QFileInfo(corpus + QStringLiteral("/MANIFEST.tsv")).exists() ? corpus : QString();
}

}  // namespace tolvane::testing

namespace tolvane::testing {

// Only the soft limit is lowered and the hard limit is written back as it was read, so no
// privilege is needed while bytes stays under the hard limit.
FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    savedSoft_ = limit.rlim_cur;
    // Ignoring SIGXFSZ turns an over-limit write into an error return instead of a signal that
    // would end the test program.
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The limit is read again so that the current hard limit is kept; then the saved soft limit and
// the saved handler are put back.
FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(savedSoft_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, savedHandler_);
}

}  // namespace tolvane::testing
