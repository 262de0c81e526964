#include "platform/Files.h"

#include "platform/AtomicWrite.h"
#include "platform/Failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tolvane::files {

namespace {

bool HasWildcard(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

bool IsDotEntry(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

/// "." and ".." are the folder's own entries, not hidden names.
bool IsHiddenName(const QString& name) {
    return name.startsWith(QLatin1Char('.')) && !IsDotEntry(name);
}

enum class Kind { File, Folder, Other };

Kind KindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

/// The kind of a directory entry. d_type answers for plain files and folders
/// without a system call; links and file systems that leave d_type unknown
/// need a stat, which follows the link (a link to a folder is a folder).
/// stat never opens the entry, so a FIFO cannot block here.
Kind KindOf(int folderFd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_REG:
            return Kind::File;
        case DT_DIR:
            return Kind::Folder;
        case DT_LNK:
        case DT_UNKNOWN: {
            struct stat st {};
            if (fstatat(folderFd, entry.d_name, &st, 0) != 0) return Kind::Other;
            return KindOf(st);
        }
        default:
            return Kind::Other;
    }
}

bool Listed(const QString& name, Kind kind, unsigned mask) {
    if (kind == Kind::Other) return false;
    if (kind == Kind::Folder && !(mask & kFolder)) return false;
    if (IsHiddenName(name) && !(mask & kHidden)) return false;
    return true;
}

/// Case-insensitive name order, ties by exact text, so the order never
/// depends on how the file system happens to return the names.
void SortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

/// The entries of one folder whose names match `pattern` ("" = all).
std::vector<Entry> ListFolder(const QString& folder, const QString& pattern, unsigned mask) {
    std::vector<Entry> entries;
    std::unique_ptr<DIR, DirCloser> dir(opendir(NativeName(folder).constData()));
    if (!dir) return entries;
    const int fd = dirfd(dir.get());
    const bool everything =
        pattern.isEmpty() || pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
    while (const dirent* raw = readdir(dir.get())) {
        QString name = NameFromNative(raw->d_name);
        if (!everything && !MatchesWildcard(pattern, name)) continue;
        // A result half-way through being written is nobody's picture yet.
        if (IsTemporaryWriteName(name)) continue;
        // Cheap name tests first: a hidden entry the mask leaves out needs no stat.
        if (IsHiddenName(name) && !(mask & kHidden)) continue;
        const Kind kind = IsDotEntry(name) ? Kind::Folder : KindOf(fd, *raw);
        if (!Listed(name, kind, mask)) continue;
        entries.push_back(Entry{std::move(name), kind == Kind::Folder});
    }
    SortEntries(entries);
    return entries;
}

/// Code points with letter case folded away, for the matcher.
std::u32string Folded(const QString& text) {
    const QList<uint> points = text.toCaseFolded().toUcs4();
    return std::u32string(points.begin(), points.end());
}

bool MatchFolded(const std::u32string& p, const std::u32string& s) {
    // Greedy match with backtracking to the last "*": linear for the
    // patterns this program builds, never exponential.
    size_t i = 0, j = 0;
    size_t star = std::u32string::npos, resume = 0;
    while (j < s.size()) {
        if (i < p.size() && p[i] == U'*') {
            star = i++;
            resume = j;
        } else if (i < p.size() && (p[i] == U'?' || p[i] == s[j])) {
            ++i;
            ++j;
        } else if (star != std::u32string::npos) {
            i = star + 1;
            j = ++resume;
        } else {
            return false;
        }
    }
    while (i < p.size() && p[i] == U'*') ++i;
    return i == p.size();
}

void AppendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(static_cast<char>(c));
    } else if (c < 0x800) {
        out.append(static_cast<char>(0xC0 | (c >> 6)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(static_cast<char>(0xE0 | (c >> 12)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (c >> 18)));
        out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char16_t kKeptByteBase = 0xDC00;

bool IsKeptByte(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

/// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), and
/// its code point; 0 when the bytes there are not one (overlong forms,
/// surrogates and values past U+10FFFF included).
int Utf8Sequence(const unsigned char* p, qsizetype left, char32_t& code) {
    const unsigned char b = p[0];
    int length = 0;
    char32_t min = 0;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, code = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, code = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, code = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

QByteArray NativeName(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 3 / 2 + 1);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, text.at(i + 1).unicode()));
            ++i;
        } else if (IsKeptByte(u)) {
            out.append(static_cast<char>(u - kKeptByteBase));
        } else if (QChar::isSurrogate(u)) {
            AppendUtf8(out, 0xFFFD);  // a lone surrogate no name gave us
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

QString NameFromNative(const char* bytes, qsizetype size) {
    QString text;
    text.reserve(size);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (qsizetype i = 0; i < size;) {
        char32_t code = 0;
        const int length = Utf8Sequence(p + i, size - i, code);
        if (length == 0) {
            text.append(QChar(static_cast<char16_t>(kKeptByteBase + p[i])));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(static_cast<char16_t>(code)));
        }
        i += length;
    }
    return text;
}

QString NameFromNative(const QByteArray& bytes) {
    return NameFromNative(bytes.constData(), bytes.size());
}

QString NameFromNative(const char* bytes) {
    return bytes ? NameFromNative(bytes, static_cast<qsizetype>(std::strlen(bytes))) : QString();
}

QString DisplayName(const QString& text) {
    QString shown = text;
    const qsizetype n = shown.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = shown.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(shown.at(i + 1).unicode())) {
            ++i;
        } else if (QChar::isSurrogate(u)) {
            shown[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return shown;
}

bool HoldsRawBytes(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        // The second half of a character outside the basic plane may fall in
        // the kept bytes' range.
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        else if (IsKeptByte(u))
            return true;
    }
    return false;
}

QString PathFromFileUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // toLocalFile() would read the escaped bytes as UTF-8 and lose the rest.
    const QByteArray escaped = url.path(QUrl::FullyEncoded).toLatin1();
    QString path = NameFromNative(QByteArray::fromPercentEncoding(escaped));
    if (!url.host().isEmpty()) path = QStringLiteral("//") + url.host() + path;
    return path;
}

bool FileExists(const QString& path) {
    if (path.isEmpty() || HasWildcard(path)) return false;
    struct stat st {};
    return stat(NativeName(path).constData(), &st) == 0;
}

void DeleteFileQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    if (!HasWildcard(last)) {
        // A name given in full is deleted when it is a regular file (a link
        // to one: the link goes, never its target); folders never.
        struct stat st {};
        const QByteArray native = NativeName(path);
        if (stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) unlink(native.constData());
        return;
    }
    if (HasWildcard(path.left(slash + 1))) return;
    // A pattern deletes the plain files it matches, as a listing without the
    // hidden bit shows them; unlink cannot remove a folder should one appear
    // under a listed name meanwhile.
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    for (const Entry& entry : ListDirectory(path, kPlain)) {
        unlink(NativeName(folder + entry.name).constData());
    }
}

std::vector<Entry> ListDirectory(const QString& request, unsigned mask) {
    if (request.isEmpty()) return {};
    if (request.endsWith(QLatin1Char('/'))) return ListFolder(request, QString(), mask);

    const qsizetype slash = request.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : request.left(slash + 1);
    const QString last = request.mid(slash + 1);
    if (HasWildcard(last)) return ListFolder(folder, last, mask);

    // One named entry: the entry itself, when the mask lets it through.
    struct stat st {};
    if (stat(NativeName(request).constData(), &st) != 0) return {};
    const Kind kind = KindOf(st);
    if (!Listed(last, kind, mask)) return {};
    return {Entry{last, kind == Kind::Folder}};
}

bool MatchesWildcard(const QString& pattern, const QString& name) {
    const std::u32string p = Folded(pattern);
    const std::u32string s = Folded(name);
    if (MatchFolded(p, s)) return true;
    // The platform's rule for a final ".*": it also matches a name that has
    // no extension there, so "*.*" takes every name and "photo.*" takes "photo".
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, U".*") == 0) {
        return MatchFolded(p.substr(0, p.size() - 2), s);
    }
    return false;
}

int FolderListError(const QString& path) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(NativeName(path).constData()));
    return dir ? 0 : errno;
}

bool IsFolder(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return stat(NativeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return lstat(NativeName(path).constData(), &st) == 0;
}

namespace {

[[noreturn]] void FailWith(int error) {
    throw Failure(
        failures::DescribeWriteError(error, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

void MakeFolderPath(const QString& path) {
    if (path.isEmpty()) throw Failure(failures::kPathNotFound);
    const QByteArray native = NativeName(path);
    // Each parent in turn, from the top: "a/b/c" makes "a", "a/b", "a/b/c".
    for (qsizetype at = 1; at <= native.size(); ++at) {
        if (at < native.size() && native[at] != '/') continue;
        if (native[at - 1] == '/') continue;
        const QByteArray part = native.left(at);
        if (::mkdir(part.constData(), 0777) == 0 || errno == EEXIST) continue;
        FailWith(errno);
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) FailWith(errno);
    if (!S_ISDIR(st.st_mode)) FailWith(ENOTDIR);
}

void MakeFoldersInside(const QString& base, const QString& relative) {
    int fd = ::open(NativeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) FailWith(errno);
    const QByteArray native = NativeName(relative);
    for (const QByteArray& part : native.split('/')) {
        if (part.isEmpty()) continue;
        if (part == "." || part == "..") {
            ::close(fd);
            FailWith(EINVAL);
        }
        if (::mkdirat(fd, part.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            FailWith(error);
        }
        // Never through a link: what is there must be a folder of its own.
        const int next =
            ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0) FailWith(error == ELOOP ? ENOTDIR : error);
        fd = next;
    }
    ::close(fd);
}

QString CanonicalFolder(const QString& path) {
    if (path.isEmpty()) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(NativeName(path).constData(), nullptr), &std::free);
    if (!resolved) return {};
    return NameFromNative(resolved.get());
}

namespace {

[[noreturn]] void Refuse(const RefuseFn& refuse, const QString& reason) {
    refuse(reason);
    throw Failure(failures::kPermissionDenied);  // a refusal that did not throw
}

[[noreturn]] void ThrowForErrno(int error, const RefuseFn& refuse) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            throw Failure(failures::kFileNotFound);
        case EACCES:
        case EPERM:
            throw Failure(failures::kPermissionDenied);
        case ENOMEM:
            throw Failure(failures::kOutOfMemory);
        default:
            Refuse(refuse, QStringLiteral("cannot be read: ") +
                               QString::fromLocal8Bit(std::strerror(error)));
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

// Its status is examined before it is opened: opening a FIFO would block
// until a writer came, and devices or sockets hold no file. The open itself
// does not block either, and the opened file is examined again in case the
// path was swapped in between.
QByteArray ReadRegularFile(const QString& path, qint64 maxBytes, const RefuseFn& refuse) {
    if (path.isEmpty()) throw Failure(failures::kFileNotFound);
    const QByteArray native = NativeName(path);

    struct stat status {};
    if (::stat(native.constData(), &status) != 0) ThrowForErrno(errno, refuse);
    const auto checkKind = [&refuse](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) Refuse(refuse, QStringLiteral("is a folder"));
        if (!S_ISREG(st.st_mode)) Refuse(refuse, QStringLiteral("is not a regular file"));
    };
    checkKind(status);

    const FileDescriptor fd(
        ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) ThrowForErrno(errno, refuse);
    if (::fstat(fd.get(), &status) != 0) ThrowForErrno(errno, refuse);
    checkKind(status);
    if (status.st_size > maxBytes) Refuse(refuse, QStringLiteral("is too large"));

    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled,
                                   static_cast<std::size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowForErrno(errno, refuse);
        }
        if (got == 0) break;  // the file shrank while being read
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

QString AbsolutePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
    if (!here) return path;
    QString absolute = NameFromNative(here.get());
    if (!absolute.endsWith(QLatin1Char('/'))) absolute += QLatin1Char('/');
    return absolute + path;
}

FileStamp StampOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || stat(NativeName(path).constData(), &st) != 0) return {};
    const auto ns = [](const timespec& t) {
        return static_cast<qint64>(t.tv_sec) * 1000000000 + static_cast<qint64>(t.tv_nsec);
    };
    return FileStamp{true, static_cast<qint64>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace tolvane::files
