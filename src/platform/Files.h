#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace tolvane::files {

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

/// Wildcard match of a file name: "*" any run, "?" one character, letter case
/// ignored, and "*.*" matches every name (a final ".*" also matches a name
/// without that extension: "photo.*" takes "photo").
bool MatchesWildcard(const QString& pattern, const QString& name);

/// True when the path names a folder (the directory attribute, links followed).
bool IsFolder(const QString& path);

/// True when the path names any entry at all, a link included whether or not
/// its target exists (links are not followed). Never throws.
bool EntryExists(const QString& path);

/// The folder's canonical path, or "" when it cannot be resolved.
QString CanonicalFolder(const QString& path);

}  // namespace tolvane::files
