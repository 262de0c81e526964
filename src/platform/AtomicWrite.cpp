// Writing a file so that it either appears complete or not at all.

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <new>

#include <unistd.h>

#include "platform/Failure.h"
#include "platform/Pictures.h"

namespace tolvane::pictures {

namespace {

const QString kAccessError = QString::fromLatin1(failures::kAccessError);

QString DescribeErrno(int error, const QSaveFile& file) {
    return failures::DescribeWriteError(error, file.errorString());
}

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

void WriteFileAtomically(const QString& path, const std::function<void(QIODevice&)>& produce) {
    CheckTarget(path);
    QSaveFile file(path);
    // Never fall back to writing the target in place.
    file.setDirectWriteFallback(false);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) throw Failure(DescribeErrno(errno, file));
    try {
        produce(file);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (file.error() != QFileDevice::NoError) {
        const QString description = DescribeErrno(errno, file);
        file.cancelWriting();
        throw Failure(description);
    }
    errno = 0;
    if (!file.commit()) throw Failure(DescribeErrno(errno, file));
}

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    // A failed write is recorded by QSaveFile and reported from there.
    WriteFileAtomically(path, [&bytes](QIODevice& device) { device.write(bytes); });
}

}  // namespace tolvane::pictures
