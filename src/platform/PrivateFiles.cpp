#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace tolvane {

namespace {

constexpr char kRawMagic[8] = {'T', 'L', 'V', 'R', 'A', 'W', '0', '1'};
constexpr qint64 kRawHeaderSize = 16;

bool IsPrivateFolder(const QString& path) {
    struct stat st {};
    if (::lstat(files::NativeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Inside every private folder: a file locked for as long as the program
// that made the folder keeps it, holding that program's process number.
const QString kOwnerFile = QStringLiteral(".owner");

// Marks a fresh folder as this program's; -1 when it could not be marked
// (the folder then works as well, it just cannot be swept up by others).
int ClaimFolder(const QString& folder) {
    const QByteArray name = files::NativeName(folder + QLatin1Char('/') + kOwnerFile);
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    // Written only once the lock is held: an empty owner file is a folder
    // still being made, which nobody sweeps.
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::write(fd, pid.constData(), static_cast<std::size_t>(pid.size())) != pid.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the folders of `prefix` in `parent` that a program of this user
// made and left behind when it ended without tidying up (killed, crashed,
// power lost): private folders whose owner file is written and locked by
// nobody. Folders without an owner file are left alone.
void SweepLeftBehind(const QString& parent, const QString& prefix) {
    const QDir dir(parent);
    const QStringList names =
        dir.entryList({prefix + QStringLiteral("??????")},
                      QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        if (!IsPrivateFolder(folder)) continue;
        const QByteArray owner = files::NativeName(folder + QLatin1Char('/') + kOwnerFile);
        const int fd = ::open(owner.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            QDir(folder).removeRecursively();
        }
        ::close(fd);
    }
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

const QString kAccessError = QString::fromLatin1(failures::kAccessError);

QString DescribeError(int error) {
    return failures::DescribeWriteError(error, QString::fromLocal8Bit(std::strerror(error)));
}

// A header and the canvas's rows, the two pieces every file here is made of.
using Pieces = std::array<iovec, 2>;

Pieces PiecesOf(const void* header, std::size_t headerSize, const Canvas& canvas) {
    return {iovec{const_cast<void*>(header), headerSize},
            iovec{const_cast<std::uint8_t*>(canvas.data()), canvas.byteSize()}};
}

// Moves past `done` bytes of the pieces; returns how many pieces are left.
int Advance(iovec*& pieces, int count, std::size_t done) {
    while (count > 0 && done >= pieces->iov_len) {
        done -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
        pieces->iov_len -= done;
    }
    return count;
}

// Writes every piece, as one writev unless the kernel takes less; false with
// errno set when a write fails.
bool WriteAll(int fd, Pieces pieces) {
    iovec* next = pieces.data();
    int count = static_cast<int>(pieces.size());
    while (count > 0) {
        const ssize_t n = ::writev(fd, next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        count = Advance(next, count, static_cast<std::size_t>(n));
    }
    return true;
}

// Fills every piece; false when the file ends first or a read fails.
bool ReadAll(int fd, Pieces pieces) {
    iovec* next = pieces.data();
    int count = static_cast<int>(pieces.size());
    while (count > 0) {
        const ssize_t n = ::readv(fd, next, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count = Advance(next, count, static_cast<std::size_t>(n));
    }
    return true;
}

// Makes (or replaces) the regular file at `path` and writes the pieces into
// it; on failure the file is removed again. Only for the program's own
// folders: nothing is synced, since the file never outlives the program.
void WriteInPlace(const QString& path, const Pieces& pieces) {
    if (path.isEmpty()) throw Failure(failures::kPathNotFound);
    const QByteArray native = files::NativeName(path);
    // Not blocking, so that a FIFO planted at the name cannot hang the run.
    const int fd = ::open(native.constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) throw Failure(DescribeError(errno == ENXIO ? EISDIR : errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(kAccessError);
    }
    bool ok = WriteAll(fd, pieces);
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(native.constData());
        throw Failure(DescribeError(error));
    }
}

[[noreturn]] void RefuseScratch(const QString& path, const char* reason) {
    throw Failure(QStringLiteral("%1 (%2 %3)")
                      .arg(QLatin1String(failures::kInvalidPicture),
                           path.mid(path.lastIndexOf(QLatin1Char('/')) + 1),
                           QLatin1String(reason)));
}

}  // namespace

PrivateFolder::PrivateFolder(std::function<QString()> parent, QString prefix)
    : parent_(std::move(parent)), prefix_(std::move(prefix)) {}

PrivateFolder::~PrivateFolder() {
    remove();
}

void PrivateFolder::release() noexcept {
    if (ownerLock_ >= 0) ::close(ownerLock_);
    ownerLock_ = -1;
}

QString PrivateFolder::path() {
    if (!path_.isEmpty() && IsPrivateFolder(path_)) return path_;
    // Whatever stands at the old name now is not ours to remove.
    path_.clear();
    release();
    const QString parent = parent_ ? parent_() : QString();
    if (parent.isEmpty()) throw Failure(QStringLiteral("No temporary folder is set"));
    if (!swept_.contains(parent)) {
        SweepLeftBehind(parent, prefix_);
        swept_ << parent;
    }
    QByteArray pattern = files::NativeName(parent + QLatin1Char('/') + prefix_) + "XXXXXX";
    errno = 0;
    // mkdtemp makes a name nobody has, atomically, readable by us alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw Failure(QStringLiteral("Cannot make a private folder in \"%1\": %2")
                          .arg(parent, QString::fromLocal8Bit(std::strerror(error))));
    }
    path_ = files::NameFromNative(pattern);
    ownerLock_ = ClaimFolder(path_);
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
    release();
}

void SweepLeftBehindFolders(const QString& parent, const QString& prefix) noexcept {
    try {
        if (!parent.isEmpty()) SweepLeftBehind(parent, prefix);
    } catch (...) {
        // What cannot be swept now is swept by a later start.
    }
}

QString UserCacheFolder() {
    // XDG_CACHE_HOME read as the bytes it is (Qt would read a name that is
    // not UTF-8 as another, and make that folder).
    QString folder = EnvironmentValue("XDG_CACHE_HOME");
    if (!folder.startsWith(QLatin1Char('/'))) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    }
    if (folder.isEmpty()) return TempFolder();
    try {
        files::MakeFolderPath(folder);  // by its bytes, as it was named
    } catch (const std::exception&) {
        return TempFolder();
    }
    return folder;
}

void WriteRawCanvas(const Canvas& canvas, const QString& path) {
    if (canvas.empty()) throw Failure(failures::kInvalidPicture);
    char header[kRawHeaderSize];
    std::memcpy(header, kRawMagic, sizeof kRawMagic);
    PutU32(header + 8, static_cast<std::uint32_t>(canvas.width()));
    PutU32(header + 12, static_cast<std::uint32_t>(canvas.height()));
    // The canvas keeps its row padding zeroed, so the rows go out as they are.
    WriteInPlace(path, PiecesOf(header, kRawHeaderSize, canvas));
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
            static_cast<std::uint64_t>(kMaxPicturePixels)) {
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

void WriteCanvasFile(const QByteArray& header, const Canvas& canvas, const QString& path) {
    if (canvas.empty()) throw Failure(failures::kInvalidPicture);
    WriteInPlace(path,
                 PiecesOf(header.constData(), static_cast<std::size_t>(header.size()), canvas));
}

void ReadCanvasFile(const QString& path, const QByteArray& expected, Canvas& canvas) {
    const QByteArray native = files::NativeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) throw Failure(failures::kFileNotFound);
        if (errno == EACCES || errno == EPERM) throw Failure(failures::kPermissionDenied);
        RefuseScratch(path, "cannot be opened");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) RefuseScratch(path, "is not a file");
    if (static_cast<std::uint64_t>(st.st_size) !=
        static_cast<std::uint64_t>(expected.size()) + canvas.byteSize())
        RefuseScratch(path, "is not of the picture's size");
    QByteArray header(expected.size(), Qt::Uninitialized);
    Pieces pieces{iovec{header.data(), static_cast<std::size_t>(header.size())},
                  iovec{canvas.data(), canvas.byteSize()}};
    if (!ReadAll(fd, pieces)) RefuseScratch(path, "is truncated");
    if (header != expected) RefuseScratch(path, "is not the picture written");
}

QString ReusedCanvasFile::SpareFor(const QString& path) {
    // Hidden, beside the scratch name: a listing of the folder shows the
    // same between rows as when the file was deleted.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + QLatin1Char('.') + path.mid(slash + 1) + QStringLiteral(".spare");
}

void ReusedCanvasFile::write(const QByteArray& header, const Canvas& canvas, const QString& path) {
    if (canvas.empty()) throw Failure(failures::kInvalidPicture);
    const QString spare = SpareFor(path);
    if (spare_ == spare) {
        const QByteArray spareName = files::NativeName(spare);
        const int fd =
            ::open(spareName.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            const auto size =
                static_cast<off_t>(static_cast<std::size_t>(header.size()) + canvas.byteSize());
            bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      WriteAll(fd, PiecesOf(header.constData(),
                                            static_cast<std::size_t>(header.size()), canvas)) &&
                      ::ftruncate(fd, size) == 0;
            ok = ::close(fd) == 0 && ok;
            if (ok && ::rename(spareName.constData(), files::NativeName(path).constData()) == 0) {
                spare_.clear();
                return;
            }
        }
        // Whatever went wrong with the file kept aside, the write is made
        // afresh at the name, which tells its own failure.
        discard();
    }
    WriteInPlace(path,
                 PiecesOf(header.constData(), static_cast<std::size_t>(header.size()), canvas));
}

void ReusedCanvasFile::remove(const QString& path) noexcept {
    try {
        const QByteArray native = files::NativeName(path);
        struct stat st {};
        if (!path.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            const QString spare = SpareFor(path);
            if (spare_ != spare) discard();
            if (::rename(native.constData(), files::NativeName(spare).constData()) == 0) {
                spare_ = spare;
                return;
            }
        }
        files::DeleteFileQuietly(path);
    } catch (...) {
        // Removing is quiet: a name that cannot be handled is left alone.
    }
}

void ReusedCanvasFile::discard() noexcept {
    if (spare_.isEmpty()) return;
    ::unlink(files::NativeName(spare_).constData());
    spare_.clear();
}

}  // namespace tolvane
