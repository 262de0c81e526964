#include "platform/AtomicWrite.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/Interrupts.h"

namespace tolvane {

namespace {

const QLatin1String kTemporaryPrefix(".tolvane-");
const QLatin1String kTemporarySuffix(".tmp");
// Letters and digits after the process number, which make the name unique.
constexpr int kRandomLength = 6;

QByteArray Native(const QString& path) {
    return files::NativeName(path);
}

[[noreturn]] void Fail(int error) {
    throw Failure(failures::DescribeWriteError(error, QString()));
}

// The folder part of a target path ("." for a bare name) and its name.
struct Target {
    QString folder;
    QString name;
};

Target SplitTarget(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {QStringLiteral("."), path};
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

// The process number a temporary name was made by, or 0 when the name is not
// one of ours.
pid_t WriterOf(const QString& name) {
    if (!name.startsWith(kTemporaryPrefix)) return 0;  // most names, at no cost
    // Exactly the shape a writer gives its names: the process number, a
    // dash and six letters or digits. A file of the user's own that merely
    // looks alike is never taken for one (nor swept away).
    static const QRegularExpression kShape(
        QStringLiteral("^\\.tolvane-([0-9]{1,10})-[0-9a-z]{%1}\\.tmp$").arg(kRandomLength));
    const QRegularExpressionMatch match = kShape.match(name);
    if (!match.hasMatch()) return 0;
    const long long pid = match.captured(1).toLongLong();
    return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Whether the file was left by a writer that is gone: nobody holds its lock
// (a writer locks its file for as long as it writes), and its process has
// ended or the file has not been touched for an hour (its process number
// may have been handed on to another program since).
bool LeftBehind(int folderFd, const char* name, pid_t writer) {
    if (writer == ::getpid()) return false;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) {
        const bool running = ::kill(writer, 0) == 0 || errno == EPERM;
        stale = !running || std::time(nullptr) - st.st_mtime > 3600;
    }
    ::close(fd);
    return stale;
}

// Each folder is swept once in a program's life, before its first write.
void SweepOnce(const QString& folder) {
    static std::mutex mutex;
    static QSet<QString> swept;
    {
        const std::lock_guard lock(mutex);
        if (swept.contains(folder)) return;
        swept.insert(folder);
    }
    SweepStaleTemporaryFiles(folder);
}

}  // namespace

struct AtomicFile::State {
    QByteArray target;
    QByteArray temporary;
    int fd = -1;
    bool replacing = false;
    mode_t mode = 0666;
    interrupts::PendingFile pending;

    explicit State(const QByteArray& name) : temporary(name), pending(name) {}

    void discard() noexcept {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temporary.isEmpty()) ::unlink(temporary.constData());
        temporary.clear();
        pending.release();
        errno = saved;
    }
};

AtomicFile::AtomicFile(const QString& path) {
    if (path.isEmpty()) throw Failure(failures::kPathNotFound);
    const Target target = SplitTarget(path);
    if (target.name.isEmpty()) throw Failure(QString::fromLatin1(failures::kAccessError));
    const QByteArray nativeTarget = Native(path);
    const QByteArray nativeFolder = Native(target.folder);

    struct stat folder {};
    if (::stat(nativeFolder.constData(), &folder) != 0) {
        if (errno == ENAMETOOLONG) Fail(errno);
        throw Failure(failures::kPathNotFound);
    }
    if (!S_ISDIR(folder.st_mode)) throw Failure(failures::kPathNotFound);
    if (::access(nativeFolder.constData(), W_OK | X_OK) != 0) {
        throw Failure(errno == EROFS || errno == EACCES || errno == EPERM
                          ? QString::fromLatin1(failures::kPermissionDenied)
                          : QString::fromLatin1(failures::kAccessError));
    }

    // What stands at the name now. A link is looked at, never through: it is
    // replaced like a missing file.
    struct stat existing {};
    bool replacing = false;
    mode_t mode = 0666;
    if (::lstat(nativeTarget.constData(), &existing) == 0) {
        if (S_ISREG(existing.st_mode)) {
            // A file the user made read-only is not replaced behind their
            // back, not even by root (whom access(2) lets write anything).
            if (::access(nativeTarget.constData(), W_OK) != 0 ||
                (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                throw Failure(failures::kPermissionDenied);
            replacing = true;
            mode = existing.st_mode & 07777;
        } else if (!S_ISLNK(existing.st_mode)) {
            // A folder, a device, a pipe: not a file to replace.
            throw Failure(QString::fromLatin1(failures::kAccessError));
        }
    } else if (errno == ENAMETOOLONG) {
        Fail(errno);
    }

    SweepOnce(target.folder);

    const QByteArray stem = nativeFolder + '/' + QByteArray(kTemporaryPrefix.data()) +
                            QByteArray::number(static_cast<qlonglong>(::getpid())) + '-';
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray random = QByteArray::number(QRandomGenerator::global()->generate(), 36);
        random = random.rightJustified(kRandomLength + 1, '0').right(kRandomLength);
        // Registered before the file exists, so an interrupt can never leave
        // it behind; the name holds this process's number, so it is nobody
        // else's.
        auto state = std::make_unique<State>(stem + random + kTemporarySuffix.data());
        // A new file gets the usual permissions less the umask; a replaced
        // one its own (set again before the rename, past the umask).
        state->fd = interrupts::CreatePendingFile(
            state->temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            mode);
        if (state->fd < 0) {
            const int error = errno;
            state->temporary.clear();  // not ours to remove
            if (error == EEXIST) continue;
            Fail(error);
        }
        // Held for as long as the file is written: a sweep by another
        // program never takes a file in the making.
        ::flock(state->fd, LOCK_EX | LOCK_NB);
        state->target = nativeTarget;
        state->replacing = replacing;
        state->mode = mode;
        state_ = std::move(state);
        return;
    }
    Fail(EEXIST);
}

AtomicFile::~AtomicFile() {
    if (state_) state_->discard();
}

void AtomicFile::write(const char* data, std::size_t size) {
    if (!state_ || state_->fd < 0) throw Failure(failures::kAccessError);
    while (size > 0) {
        const ssize_t n = ::write(state_->fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // No room for a single byte more is a full disk, whatever the
            // system calls it.
            const int error = n == 0 ? ENOSPC : errno;
            state_->discard();
            Fail(error);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (!state_ || state_->fd < 0) throw Failure(failures::kAccessError);
    State& s = *state_;
    // The umask does not trim the permissions of a replaced file. (When it
    // belongs to someone else the new one keeps those it was made with.)
    if (s.replacing) ::fchmod(s.fd, s.mode);
    // What the user had is replaced only by content that is on the disk, so
    // a crash leaves the old file or the new one, never an empty one. A new
    // file is not waited for: a crash can cost only that file.
    if (s.replacing && ::fdatasync(s.fd) != 0) {
        const int error = errno;
        s.discard();
        Fail(error);
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {  // the descriptor is gone even then
        const int error = errno;
        s.discard();
        Fail(error);
    }
    if (::rename(s.temporary.constData(), s.target.constData()) != 0) {
        const int error = errno;
        s.discard();
        Fail(error);
    }
    s.temporary.clear();
    s.pending.release();
    state_.reset();
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    AtomicFile file(path);
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.commit();
}

bool IsTemporaryWriteName(const QString& name) {
    return WriterOf(name) != 0;
}

void SweepStaleTemporaryFiles(const QString& folder) noexcept {
    try {
        DIR* dir = ::opendir(Native(folder).constData());
        if (!dir) return;
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') continue;
            const pid_t writer = WriterOf(files::NameFromNative(entry->d_name));
            if (writer != 0 && LeftBehind(fd, entry->d_name, writer))
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    } catch (...) {
        // A folder that cannot be swept is written all the same.
    }
}

}  // namespace tolvane
