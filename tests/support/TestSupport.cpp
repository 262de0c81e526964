#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/resource.h>

namespace tolvane::testing {

TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/case-XXXXXX")) {}

QString TempFolder::file(const QString& relative) const {
    return dir_.path() + QLatin1Char('/') + relative;
}

QString TempFolder::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << full.toStdString();
    f.write(bytes);
    return full;
}

QString TempFolder::mkdir(const QString& relative) const {
    const QString full = file(relative);
    QDir().mkpath(full);
    return full;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

::testing::AssertionResult SameCanvas(const Canvas& expected, const Canvas& actual) {
    if (expected.width() != actual.width() || expected.height() != actual.height()) {
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", expected "
               << expected.width() << "x" << expected.height();
    }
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
    Canvas c = Canvas::Filled(width, height, kWhite);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            c.setPixel(x, y,
                       PackColour((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF,
                                  (x * 101 + y * 7 + 3) & 0xFF));
        }
    }
    return c;
}

QString SourceFolder() {
    return QStringLiteral(TOLVANE_SOURCE_DIR);
}

QString CorpusFolder() {
    const QString corpus = QDir::cleanPath(SourceFolder() + QStringLiteral("/../shared/corpus"));
    return QFileInfo(corpus + QStringLiteral("/MANIFEST.tsv")).exists() ? corpus : QString();
}

}  // namespace tolvane::testing

namespace tolvane::testing {

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    savedSoft_ = limit.rlim_cur;
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(savedSoft_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, savedHandler_);
}

}  // namespace tolvane::testing
