// Writing a file so that it either appears complete or not at all.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Pictures.h"

namespace tolvane::pictures {

namespace {

const QString kAccessError = QString::fromLatin1(failures::kAccessError);

// The usual reasons a file cannot be created, told in the words the user
// knows, before anything is written.
void CheckTarget(const QString& path) {
    if (path.isEmpty()) throw Failure(failures::kPathNotFound);
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir()) throw Failure(failures::kPathNotFound);
    if (target.isDir()) throw Failure(kAccessError);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::access(nativeFolder.constData(), W_OK | X_OK) != 0) {
        throw Failure(errno == EROFS || errno == EACCES || errno == EPERM
                          ? QString::fromLatin1(failures::kPermissionDenied)
                          : kAccessError);
    }
    if (target.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        throw Failure(failures::kPermissionDenied);
    }
}

}  // namespace

namespace {

// The temporary file beside the target, created afresh (never an existing
// file, never through a link); -1 with errno set when none can be made.
int CreateBeside(const QString& target, mode_t mode, QByteArray& tempName) {
    const QFileInfo info(target);
    const QByteArray stem =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName =
            stem + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(tempName.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Closes the temporary file and removes it, keeping errno for the caller.
void Discard(int fd, const QByteArray& tempName) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tempName.constData());
    errno = saved;
}

}  // namespace

void WriteFileAtomically(const QString& path, const std::function<void(QIODevice&)>& produce) {
    CheckTarget(path);
    // A link at the name is kept: the file it leads to is the one replaced.
    QString target = path;
    const QFileInfo named(path);
    if (named.isSymLink()) {
        const QString resolved = named.canonicalFilePath();
        target = resolved.isEmpty() ? named.symLinkTarget() : resolved;
    }
    struct stat existing {};
    const bool replacing =
        ::stat(QFile::encodeName(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A new file gets the usual permissions (less the umask); a replaced
    // one keeps its own.
    const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;

    QByteArray tempName;
    errno = 0;
    const int fd = CreateBeside(target, mode, tempName);
    if (fd < 0) throw Failure(failures::DescribeWriteError(errno, QString()));
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::DontCloseHandle)) {
        Discard(fd, tempName);
        throw Failure(failures::DescribeWriteError(errno, file.errorString()));
    }
    try {
        errno = 0;
        produce(file);
    } catch (...) {
        file.close();
        Discard(fd, tempName);
        throw;
    }
    const int writeError = errno;
    const bool written = file.error() == QFileDevice::NoError;
    const QString detail = file.errorString();
    file.close();
    if (!written) {
        Discard(fd, tempName);
        throw Failure(failures::DescribeWriteError(writeError, detail));
    }
    // The umask does not trim the permissions of a replaced file. (When it
    // belongs to someone else the new one keeps those it was made with.)
    if (replacing) ::fchmod(fd, mode);
    // What the user had is replaced only by content that is on the disk,
    // so a crash leaves the old file or the new one, never an empty one. A
    // new file is not waited for: a crash can cost only that file.
    if (replacing && ::fdatasync(fd) != 0) {
        Discard(fd, tempName);
        throw Failure(failures::DescribeWriteError(errno, QString()));
    }
    if (::close(fd) != 0) {  // the descriptor is gone even then
        Discard(-1, tempName);
        throw Failure(failures::DescribeWriteError(errno, QString()));
    }
    if (::rename(tempName.constData(), QFile::encodeName(target).constData()) != 0) {
        Discard(-1, tempName);
        throw Failure(failures::DescribeWriteError(errno, QString()));
    }
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    // A failed write is recorded by QSaveFile and reported from there.
    WriteFileAtomically(path, [&bytes](QIODevice& device) { device.write(bytes); });
}

}  // namespace tolvane::pictures
