#include "core/FolderWalk.h"

#include <QSet>
#include <algorithm>
#include <optional>

#include "platform/Files.h"

namespace tolvane {

namespace {

const QLatin1Char kSlash('/');

bool IsDotEntry(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

/// State of one top-level CollectSubfolders call, shared by its recursion.
struct Walk {
    const YieldFn& yield;
    const UnlistedFn& unlisted;
    /// Canonical paths of the folders entered or queued for entering.
    QSet<QString> seen;

    /// Whether the walk stopped: once the yield said so, it stays stopped.
    bool stopped = false;

    /// Lets events run; false once the walk is to stop.
    bool letEventsRun() {
        if (!stopped && yield && !yield()) stopped = true;
        return !stopped;
    }

    /// Registers a folder; false when this walk already has it (or it cannot
    /// be resolved, and so could not be listed anyway).
    bool claim(const QString& folder) {
        const QString canonical = files::CanonicalFolder(folder);
        if (canonical.isEmpty() || seen.contains(canonical)) return false;
        seen.insert(canonical);
        return true;
    }
};

// Appends the sub-folders found to `folderList`; false when the walk was
// told to stop, and the list may then hold part of them.
bool CollectLevel(QStringList& folderList, bool recurse, Walk& walk, bool claimGiven) {
    QStringList found;
    const qsizetype count = folderList.size();
    for (qsizetype i = 0; i < count; ++i) {
        QString parent = folderList.at(i);
        if (!parent.endsWith(kSlash)) parent += kSlash;
        // The caller's own folders are claimed here; found ones were claimed
        // when they were found.
        if (claimGiven && !walk.claim(parent)) continue;
        const std::vector<files::Entry> entries = files::ListDirectory(parent, files::kFolder);
        // A folder that can be read lists at least "." and "..".
        if (entries.empty() && walk.unlisted) {
            if (const int error = files::FolderListError(parent)) {
                walk.unlisted(parent.chopped(1), error);
            }
        }
        if (!walk.letEventsRun()) return false;
        for (const files::Entry& entry : entries) {
            if (!walk.letEventsRun()) return false;
            if (IsDotEntry(entry.name)) continue;
            if (!entry.isFolder) continue;
            QString child = parent + entry.name + kSlash;
            if (walk.claim(child)) found.append(std::move(child));
        }
    }
    if (!found.isEmpty() && recurse && !CollectLevel(found, true, walk, false)) return false;
    for (const QString& folder : found) {
        if (!walk.letEventsRun()) return false;
        folderList.append(folder);
    }
    return true;
}

}  // namespace

QString RepairRoot(const QString& path) {
    if (path.startsWith(QLatin1String("//"))) return path.mid(1);
    return path;
}

QStringList ListFiles(QString folder, const QString& pattern) {
    if (pattern.contains(kSlash)) return {};
    if (!folder.endsWith(kSlash)) folder += kSlash;
    const std::vector<files::Entry> entries =
        files::ListDirectory(folder + pattern, files::kHidden | files::kSystem);
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (const files::Entry& entry : entries) names.append(entry.name);
    return names;
}

bool CollectSubfolders(QStringList& folderList, bool recurse, const YieldFn& yield,
                       const UnlistedFn& unlisted) {
    Walk walk{yield, unlisted, {}, false};
    return CollectLevel(folderList, recurse, walk, true);
}

QString ComposeRowPath(const QString& folder, const QString& name, RootRepair repair) {
    QString path = folder + kSlash + name;
    return repair == RootRepair::Repair ? RepairRoot(path) : path;
}

bool AddFolderTree(const QString& folder, const QString& pattern, const AddRowFn& addRow,
                   const YieldFn& yield, RootRepair repair, const StepRunner& step,
                   const UnlistedFn& unlisted) {
    const auto run = [&step](int statement, const std::function<void()>& body) {
        if (step) {
            step(statement, body);
        } else {
            body();
        }
    };

    QStringList folders;
    run(112, [&] { folders = QStringList{folder + kSlash}; });
    bool gathered = true;
    run(114, [&] { gathered = CollectSubfolders(folders, true, yield, unlisted); });
    // The program is ending: what was gathered so far is of no use.
    if (!gathered) return false;
    qsizetype folderCount = 0;
    run(116, [&] { folderCount = folders.size(); });
    for (qsizetype i = 0; i < folderCount; ++i) {
        // Fresh per pass, so a failed step never hands on the previous
        // folder's path or names.
        std::optional<QString> current;
        QStringList names;
        run(118, [&] { current = folders.at(i).chopped(1); });
        run(120, [&] {
            if (current) names = ListFiles(*current, pattern);
        });
        qsizetype nameCount = 0;
        run(122, [&] { nameCount = names.size(); });
        for (qsizetype j = 0; j < nameCount; ++j) {
            const QString& name = names.at(j);
            bool take = true;
            run(124, [&] { take = !name.startsWith(QLatin1Char('~')); });
            if (take) {
                std::optional<QString> path;
                run(126, [&] { path = ComposeRowPath(*current, name, RootRepair::None); });
                run(128, [&] {
                    if (path) addRow(repair == RootRepair::Repair ? RepairRoot(*path) : *path);
                });
            }
            run(130, [] {});
        }
        run(130, [] {});
    }
    return true;
}

bool IsWalkableFolder(const QString& path) {
    try {
        const std::vector<files::Entry> entries = files::ListDirectory(path, files::kFolder);
        // A folder's contents list "." and ".." too; a drive root has no
        // such entries, so an empty one has nothing to walk.
        const bool listed =
            path.endsWith(kSlash)
                ? std::any_of(entries.begin(), entries.end(),
                              [](const files::Entry& e) { return !IsDotEntry(e.name); })
                : !entries.empty();
        return listed && files::IsFolder(path);
    } catch (...) {
        return false;
    }
}

bool PathCanBeExamined(const QString& path) {
    return files::EntryExists(path);
}

}  // namespace tolvane
