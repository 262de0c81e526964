#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Pictures.h"
#include "platform/System.h"

namespace tolvane {

namespace {

constexpr char kRawMagic[8] = {'T', 'L', 'V', 'R', 'A', 'W', '0', '1'};
constexpr qint64 kRawHeaderSize = 16;

bool IsPrivateFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

void PutU32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

[[noreturn]] void RefuseRaw(const QString& path, const char* reason) {
    throw Failure(QStringLiteral("Kept picture %1 %2").arg(path, QLatin1String(reason)));
}

}  // namespace

PrivateFolder::PrivateFolder(std::function<QString()> parent, QString prefix)
    : parent_(std::move(parent)), prefix_(std::move(prefix)) {}

PrivateFolder::~PrivateFolder() {
    remove();
}

QString PrivateFolder::path() {
    if (!path_.isEmpty() && IsPrivateFolder(path_)) return path_;
    // Whatever stands at the old name now is not ours to remove.
    path_.clear();
    const QString parent = parent_ ? parent_() : QString();
    if (parent.isEmpty()) throw Failure(QStringLiteral("No temporary folder is set"));
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix_) + "XXXXXX";
    errno = 0;
    // mkdtemp makes a name nobody has, atomically, readable by us alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw Failure(QStringLiteral("Cannot make a private folder in \"%1\": %2")
                          .arg(parent, QString::fromLocal8Bit(std::strerror(error))));
    }
    path_ = QFile::decodeName(pattern);
    return path_;
}

void PrivateFolder::remove() noexcept {
    if (path_.isEmpty()) return;
    try {
        if (IsPrivateFolder(path_)) QDir(path_).removeRecursively();
    } catch (...) {
        // Leaving a folder behind is no reason to stop.
    }
    path_.clear();
}

QString UserCacheFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) folder = TempFolder();
    return folder;
}

void WriteRawCanvas(const Canvas& canvas, const QString& path) {
    if (canvas.empty()) throw Failure(failures::kInvalidPicture);
    char header[kRawHeaderSize];
    std::memcpy(header, kRawMagic, sizeof kRawMagic);
    PutU32(header + 8, static_cast<std::uint32_t>(canvas.width()));
    PutU32(header + 12, static_cast<std::uint32_t>(canvas.height()));
    pictures::WriteFileAtomically(path, [&](QIODevice& device) {
        if (device.write(header, kRawHeaderSize) != kRawHeaderSize) return;
        // The canvas keeps its row padding zeroed, so the rows go out as
        // they are, in pieces the device can take.
        const auto* data = reinterpret_cast<const char*>(canvas.data());
        const qint64 total = static_cast<qint64>(canvas.byteSize());
        constexpr qint64 kPiece = qint64{1} << 24;
        for (qint64 done = 0; done < total;) {
            const qint64 n = device.write(data + done, std::min(kPiece, total - done));
            if (n <= 0) return;  // the device keeps the error
            done += n;
        }
    });
}

Canvas ReadRawCanvas(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) throw Failure(failures::kFileNotFound);
        throw Failure(failures::kPermissionDenied);
    }
    char header[kRawHeaderSize];
    if (file.read(header, kRawHeaderSize) != kRawHeaderSize ||
        std::memcmp(header, kRawMagic, sizeof kRawMagic) != 0) {
        RefuseRaw(path, "is not a kept picture");
    }
    const std::uint32_t width = GetU32(header + 8);
    const std::uint32_t height = GetU32(header + 12);
    if (width == 0 || height == 0 ||
        static_cast<std::uint64_t>(width) * height >
            static_cast<std::uint64_t>(pictures::kMaxPicturePixels)) {
        RefuseRaw(path, "has a size out of range");
    }
    const qint64 rows = static_cast<qint64>(Canvas::StrideFor(static_cast<int>(width))) *
                        static_cast<qint64>(height);
    if (file.size() != kRawHeaderSize + rows) RefuseRaw(path, "is damaged");

    Canvas canvas = Canvas::ForImage(static_cast<int>(width), static_cast<int>(height), 0);
    auto* data = reinterpret_cast<char*>(canvas.data());
    for (qint64 done = 0; done < rows;) {
        const qint64 n = file.read(data + done, rows - done);
        if (n <= 0) RefuseRaw(path, "is damaged");
        done += n;
    }
    return canvas;
}

}  // namespace tolvane
