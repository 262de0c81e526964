#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QUrl;

namespace tolvane::files {

/// File names on this platform are bytes, most of them UTF-8 but not all.
/// The program carries a name as text with each byte that is not part of a
/// valid UTF-8 sequence kept as the lone code unit U+DC80..U+DCFF (no valid
/// UTF-8 yields those), so every name survives the trip from a listing to a
/// write unchanged. Every call into the operating system goes through
/// NativeName; every name that comes back, through NameFromNative.
QByteArray NativeName(const QString& text);
QString NameFromNative(const char* bytes, qsizetype size);
QString NameFromNative(const QByteArray& bytes);
QString NameFromNative(const char* bytes);

/// The text to show for a name: every kept byte (and any other lone
/// surrogate) becomes U+FFFD, as file managers show such names.
QString DisplayName(const QString& text);

/// True when the text holds a byte kept by NameFromNative.
bool HoldsRawBytes(const QString& text);

/// The local path a file:// address names, its percent-escaped bytes taken
/// as the bytes they are; "" for any other address.
QString PathFromFileUrl(const QUrl& url);

/// True for an existing file or folder (links followed); false for "", for a
/// path holding "*" or "?", and for anything that cannot be examined.
/// Never throws.
bool FileExists(const QString& path);

/// Deletes the regular files that `path` names; the last component may hold
/// the wildcards "*" and "?" (a pattern leaves hidden names alone, as a
/// listing without the hidden bit does). Never deletes folders, never reports.
void DeleteFileQuietly(const QString& path);

/// Listing masks: an entry is listed unless it is hidden (name begins with
/// ".") while the mask lacks kHidden, or a folder while it lacks kFolder.
/// Nothing on this platform is a system file. Entries that are neither
/// regular files nor folders are never listed.
enum ListMask : unsigned { kPlain = 0, kHidden = 2, kSystem = 4, kFolder = 16 };

struct Entry {
    QString name;
    bool isFolder = false;
};

/// Lists `request` the way a directory search does: a request ending in "/" lists
/// the folder's contents ("." and ".." included when folders are asked for);
/// otherwise the last component is a name or wildcard pattern matched in its
/// folder; a plain name lists that one entry itself when the mask lets it
/// through. Names come in case-insensitive order, ties by exact text. Every
/// call reads the folder afresh and holds no state between calls.
/// A folder that cannot be read lists nothing.
std::vector<Entry> ListDirectory(const QString& request, unsigned mask);

/// Why the folder `path` cannot be listed (an errno value), or 0 when it can.
int FolderListError(const QString& path);

/// Wildcard match of a file name: "*" any run, "?" one character, letter case
/// ignored, and "*.*" matches every name (a final ".*" also matches a name
/// without that extension: "photo.*" takes "photo").
bool MatchesWildcard(const QString& pattern, const QString& name);

/// True when the path names a folder (the directory attribute, links followed).
bool IsFolder(const QString& path);

/// True when the path names any entry at all, a link included whether or not
/// its target exists (links are not followed). Never throws.
bool EntryExists(const QString& path);

/// Makes the folder `path` and any of its parents that are missing.
/// Throws Failure with the system's reason when it cannot.
void MakeFolderPath(const QString& path);

/// Makes the folders of `relative` ("a/b/c", none of them "." or "..")
/// inside the existing folder `base`, each a real folder: a link, a file or
/// anything else met on the way is refused, so nothing is ever made outside
/// `base`. Throws Failure.
void MakeFoldersInside(const QString& base, const QString& relative);

/// The folder's canonical path, or "" when it cannot be resolved.
QString CanonicalFolder(const QString& path);

/// Told why a file cannot be read as one; must throw.
using RefuseFn = std::function<void(const QString& reason)>;

/// Reads a whole regular file, never blocking: a FIFO, device or socket is
/// refused from its status before it is opened. Throws Failure "File not
/// found", "Permission denied" or "Out of memory"; anything else ("is a
/// folder", "is not a regular file", "is too large" beyond `maxBytes`,
/// "cannot be read: ...") goes to `refuse`. An empty file gives no bytes.
QByteArray ReadRegularFile(const QString& path, qint64 maxBytes, const RefuseFn& refuse);

/// The path made absolute against the current folder (not cleaned, links
/// not resolved).
QString AbsolutePath(const QString& path);

/// What is known of a file before it is read, to tell later whether it was
/// written anew meanwhile.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const QString& path);

}  // namespace tolvane::files
