#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tolvane {

/// "Let pending window events run". The window passes one; the command line
/// passes an empty function, which is never called. It answers whether the
/// walk may go on: false once the program is ending (a window was closed
/// while the events ran), and the walk stops right there.
using YieldFn = std::function<bool()>;

/// Appends one row (a file path) to whatever list the caller fills.
using AddRowFn = std::function<void(const QString&)>;

/// Runs one numbered statement of a folder scan. A reporting handler passes a
/// runner that catches what `body` throws, reports it with `statement` and
/// returns, so the scan goes on with the statement after it. An empty runner
/// just runs the body, and failures travel to the caller.
using StepRunner = std::function<void(int statement, const std::function<void()>& body)>;

/// Told of a folder of the tree that cannot be listed: its path and why (an
/// errno value). The windows pass none; the command line reports it.
using UnlistedFn = std::function<void(const QString& folder, int error)>;

/// The bare names of the files of `folder` that match `pattern`, in listing
/// order (mask 6: plain, hidden and system files, no folders). A "/" is added
/// to the folder when it lacks one. A pattern holding "/" matches nothing: it
/// names files of this one folder only, never of another.
QStringList ListFiles(QString folder, const QString& pattern);

/// Appends the sub-folders of the folders in `folderList` (each ending in
/// "/"), breadth-first: all direct sub-folders grouped by parent in the
/// parents' order, then the next level, and so on (with `recurse`; without it
/// only the direct sub-folders). Hidden folders, names holding "?", "." and
/// ".." are not entered; links to folders are followed, but every folder is
/// entered at most once in one call (by its canonical path), so a link back
/// into the tree cannot loop and two links to one folder list it once.
///
/// `yield` runs once per folder listed, once per listed entry and once per
/// collected folder handed back. When it says stop, nothing more is listed
/// or handed back and the result is false; a walk that ran to its end gives
/// true. `unlisted` hears of every folder that cannot be listed.
bool CollectSubfolders(QStringList& folderList, bool recurse, const YieldFn& yield,
                       const UnlistedFn& unlisted = {});

/// Whether rows of a scan get the root repair: a folder scan of "/" composes
/// "//a.jpg" and repairs it to "/a.jpg"; a dropped "/" keeps "//a.jpg".
enum class RootRepair { Repair, None };

/// A path composed in the root folder ("//name", from a scan of "/" or the
/// file dialog) with one "/".
QString RepairRoot(const QString& path);

/// The row for `name` in `folder` (a folder-list entry without its final
/// "/"): folder, "/", name; with `Repair` a leading "//" becomes "/".
QString ComposeRowPath(const QString& folder, const QString& name, RootRepair repair);

/// Appends a row for every file matching `pattern` in `folder` and in its
/// whole tree of visible sub-folders: first the folder's own files, then
/// level by level. Names beginning with "~" are skipped. Only gathering the
/// folder tree yields; listing the files and adding the rows do not.
///
/// Each numbered statement runs through `step`:
///   112 start the folder list        114 CollectSubfolders
///   116 the loop over folders begins 118 drop the folder's final "/"
///   120 ListFiles                    122 the loop over names begins
///   124 the "~" test                 126 compose the path
///   128 repair and add the row       130 a loop pass ends
/// When a step fails and the runner returns, the scan goes on with the next
/// step and the step has no effect: a loop whose start failed makes no pass;
/// a pass whose folder or listing failed adds nothing; a failed "~" test
/// counts as passed (the name is added); a failed composition adds no row.
/// The loops always advance, so a failing step never stops or repeats a pass.
///
/// When `yield` says stop while the tree is gathered, no row is added and the
/// result is false; otherwise it is true. `unlisted` hears of every folder
/// of the tree that cannot be listed (its rows are missing).
bool AddFolderTree(const QString& folder, const QString& pattern, const AddRowFn& addRow,
                   const YieldFn& yield, RootRepair repair, const StepRunner& step = {},
                   const UnlistedFn& unlisted = {});

/// The drop's folder test: a listing of `path` with mask 16 yields an entry
/// and `path` is a folder. So a hidden folder is not walkable, and a path
/// ending in "/" is walkable only when its folder holds something besides
/// "." and ".." (like a drive root, which has no such entries of its own).
/// Never throws; a path that cannot be examined gives false.
bool IsWalkableFolder(const QString& path);

/// Whether the path names anything at all (a dangling link included); a
/// dropped path that cannot be examined is skipped.
bool PathCanBeExamined(const QString& path);

}  // namespace tolvane
