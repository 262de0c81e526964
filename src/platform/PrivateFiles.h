#pragma once

// Files the program keeps for itself while it runs: a folder no other user
// can enter, and canvases stored in it exactly as they lie in memory.

#include <QString>
#include <QStringList>
#include <functional>

#include "render/Canvas.h"

namespace tolvane {

/// A folder of the program's own (mode 0700, a fresh name made by mkdtemp)
/// inside a parent folder that is looked up when the folder is first needed.
/// It is removed with everything in it by remove() and when the object goes.
/// While it exists it holds a locked owner file; before the first folder is
/// made in a parent, the folders of the same prefix that ended programs
/// left there (their owner file locked by nobody) are removed.
class PrivateFolder {
  public:
    /// `parent` gives the folder to make it in (asked anew whenever the
    /// folder has to be made); `prefix` begins its name.
    PrivateFolder(std::function<QString()> parent, QString prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    /// The folder, made on first use, and made afresh when it has gone or
    /// is no longer a private folder of this user. Throws Failure naming the
    /// parent when it cannot be made there (missing, not a folder, not
    /// writable).
    QString path();
    /// The folder made last, or "" when there is none.
    const QString& made() const { return path_; }
    /// Removes the folder and everything in it. Never throws.
    void remove() noexcept;

  private:
    void release() noexcept;

    std::function<QString()> parent_;
    QString prefix_;
    QString path_;
    int ownerLock_ = -1;
    QStringList swept_;  // parents already swept
};

/// Removes the private folders of `prefix` in `parent` that programs of this
/// user left behind when they ended without tidying up (killed, crashed,
/// power lost); folders whose program still runs are left alone. Never
/// throws.
void SweepLeftBehindFolders(const QString& parent, const QString& prefix) noexcept;

/// The user's cache folder (XDG_CACHE_HOME or ~/.cache), or the temporary
/// folder when there is none.
QString UserCacheFolder();

/// Writes the canvas's size and pixel rows (stride included) to `path` in
/// one write. Meant for names of the program's own in a private folder: the
/// file is written in place (a link at the path is refused, never followed)
/// and not synced to disk, since it does not outlive the program; a failed
/// write removes what it wrote. Throws Failure.
void WriteRawCanvas(const Canvas& canvas, const QString& path);

/// Reads a canvas written by WriteRawCanvas straight into a new canvas.
/// Throws Failure for a missing, short or foreign file.
Canvas ReadRawCanvas(const QString& path);

/// Writes `header` and then the canvas's rows as they lie in memory, in one
/// write. Written in place like WriteRawCanvas: a link at the path is
/// refused, nothing is synced to disk, and a failed write leaves no file.
/// Throws Failure ("Path not found", "Permission denied", "Disk full", ...).
void WriteCanvasFile(const QByteArray& header, const Canvas& canvas, const QString& path);

/// Reads a file written by WriteCanvasFile(header, canvas, path) back into
/// `canvas`, which must have the size the file was written at, with one read
/// straight into its rows. Throws Failure for a missing, foreign, short or
/// long file or one whose header is not `header`; `canvas` then holds no
/// defined picture.
void ReadCanvasFile(const QString& path, const QByteArray& header, Canvas& canvas);

/// A file a run writes, reads back and removes once a row, at one name in a
/// private folder. Removing it keeps the file aside under a second name
/// beside it, so that the next row's write lands on pages the system already
/// holds for it: handing out fresh pages for a 36 MB file costs several
/// times the copy itself. The name itself behaves as with WriteCanvasFile
/// and DeleteFileQuietly: after remove() nothing is there, after write() the
/// row's file is, or the write failed and nothing is.
class ReusedCanvasFile {
  public:
    ReusedCanvasFile() = default;
    ~ReusedCanvasFile() { discard(); }
    ReusedCanvasFile(const ReusedCanvasFile&) = delete;
    ReusedCanvasFile& operator=(const ReusedCanvasFile&) = delete;

    /// As WriteCanvasFile(header, canvas, path). Throws Failure.
    void write(const QByteArray& header, const Canvas& canvas, const QString& path);
    /// As DeleteFileQuietly(path); a regular file there is kept aside.
    void remove(const QString& path) noexcept;
    /// Removes the file kept aside, if any.
    void discard() noexcept;

  private:
    static QString SpareFor(const QString& path);
    QString spare_;
};

}  // namespace tolvane
