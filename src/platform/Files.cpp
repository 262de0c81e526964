#include "platform/Files.h"

#include "platform/AtomicWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cstdlib>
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
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir) return entries;
    const int fd = dirfd(dir.get());
    const bool everything =
        pattern.isEmpty() || pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
    while (const dirent* raw = readdir(dir.get())) {
        QString name = QFile::decodeName(raw->d_name);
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

}  // namespace

bool FileExists(const QString& path) {
    if (path.isEmpty() || HasWildcard(path)) return false;
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0;
}

void DeleteFileQuietly(const QString& path) {
    if (path.isEmpty()) return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    if (!HasWildcard(last)) {
        // A name given in full is deleted when it is a regular file (a link
        // to one: the link goes, never its target); folders never.
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) unlink(native.constData());
        return;
    }
    if (HasWildcard(path.left(slash + 1))) return;
    // A pattern deletes the plain files it matches, as a listing without the
    // hidden bit shows them; unlink cannot remove a folder should one appear
    // under a listed name meanwhile.
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    for (const Entry& entry : ListDirectory(path, kPlain)) {
        unlink(QFile::encodeName(folder + entry.name).constData());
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
    if (stat(QFile::encodeName(request).constData(), &st) != 0) return {};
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

bool IsFolder(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString CanonicalFolder(const QString& path) {
    if (path.isEmpty()) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    if (!resolved) return {};
    return QFile::decodeName(resolved.get());
}

}  // namespace tolvane::files
