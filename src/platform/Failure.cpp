/*
 * Turns exceptions and system error numbers into the short texts the error dialog shows, reusing
 * the wording kept in the failures namespace.
 */
#include "Failure.h"

#include <cerrno>
#include <new>

namespace tolvane {

QString DescribeException(const std::exception& e) {
    // bad_alloc is recognised by its type so that it reads as the usual "Out of memory"; any other
    // exception shows its own what() text, or a fallback when that text is empty.
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QString::fromLatin1(failures::kOutOfMemory);
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("Unexpected failure") : text;
}

QString failures::DescribeWriteError(int error, const QString& detail) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return QString::fromLatin1(kPermissionDenied);
        case ENOENT:
        case ENOTDIR:
            return QString::fromLatin1(kPathNotFound);
        case ENOSPC:
        case EDQUOT:
        case EFBIG:  // past the file-size limit: a disk as full as it may get
            return QStringLiteral("Disk full");
        case EISDIR:
        case ELOOP:  // a link stands at the path
            return QString::fromLatin1(kAccessError);
        case ENAMETOOLONG:
            return QString::fromLatin1(kNameTooLong);
        // Any other errno, such as EIO, gives the catch-all text carrying `detail`, which FailWith
        // fills with the system's strerror text.
        default:
            return QStringLiteral("Device I/O error (%1)").arg(detail);
    }
}

}  // namespace tolvane
