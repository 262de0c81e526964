#pragma once

// Writing a file so that it either appears complete or not at all.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>

namespace tolvane {

/// A file written at a temporary name in the target's own folder and renamed
/// over the target once complete:
/// - an existing file at the target is replaced only by complete content
///   (flushed to the disk first), and keeps its permissions;
/// - a symbolic link at the target is replaced by the file, never followed,
///   so nothing is ever written outside the target's folder;
/// - every write is checked to the last byte: a write cut short (a full
///   disk, a file-size limit) is the "Disk full" failure it is;
/// - a failure, or the object going before commit(), removes the temporary
///   file and leaves the target as it was; an interrupt (SIGINT, SIGTERM)
///   removes it too.
/// The temporary name is short and the same length whatever the target's,
/// so every name the file system takes can be written: ".tolvane-PID-XXXXXX.tmp".
class AtomicFile {
  public:
    /// Checks the target and makes the temporary file. Throws Failure ("Path
    /// not found", "Permission denied", "Path/File access error", "File name
    /// too long", "Disk full", ...).
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Writes all `size` bytes. Throws Failure; the file is then discarded.
    void write(const char* data, std::size_t size);
    /// Puts the file in place of the target. Throws Failure; the target is
    /// then as it was and the temporary file gone.
    void commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Writes `bytes` to `path` through an AtomicFile. Throws Failure as it does.
void WriteFileAtomically(const QString& path, const QByteArray& bytes);

/// Whether `name` (a bare file name) is one of the writer's temporary names;
/// listings of folders never show them.
bool IsTemporaryWriteName(const QString& name);

/// Removes from `folder` the writer's temporary files that a program left
/// there when it ended half-way through a write (killed, crashed, power
/// lost): those whose writer no longer runs. Never throws.
void SweepStaleTemporaryFiles(const QString& folder) noexcept;

}  // namespace tolvane
