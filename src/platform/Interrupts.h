#pragma once

// What happens when the program is told to stop (Ctrl+C in its terminal,
// SIGINT; a logout or `kill`, SIGTERM; its terminal closed, SIGHUP): the
// files it is half-way through writing are removed, so an interrupted save
// leaves nothing behind, and the program ends with the status a shell
// expects of that signal (130, 143, 129).

#include <QByteArray>
#include <QObject>
#include <functional>

namespace tolvane::interrupts {

/// A file name that is being written and is to be removed should the
/// program be interrupted before the file is finished. Register the name
/// before the file is made, and let the registration go once the file has
/// been renamed into place or removed. Any number of threads may hold one.
class PendingFile {
  public:
    /// `nativeName`: the path as the system takes it. A name that cannot be
    /// registered (every slot taken, or too long) is simply not looked after.
    explicit PendingFile(const QByteArray& nativeName) noexcept;
    ~PendingFile() { release(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// The file is finished (or already gone): an interrupt leaves it alone.
    void release() noexcept;

  private:
    int slot_ = -1;
};

/// Makes a file whose name a PendingFile holds: open(2) with `flags`
/// (which include O_CREAT) and `mode`. An interrupt that removes the pending
/// files waits until a making under way has ended, and once it has begun no
/// file is made any more (-1 with errno EINTR), so no file is ever made
/// after the tidying has walked past its name.
int CreatePendingFile(const char* nativeName, int flags, unsigned mode) noexcept;

/// For the command line: SIGINT, SIGTERM and SIGHUP remove every pending file and
/// end the program at once by that signal.
void RemovePendingFilesOnInterrupt();

/// For the windows: the first SIGINT, SIGTERM or SIGHUP removes nothing yet; it calls
/// `onInterrupt(signal)` from `context`'s event loop, which is to end the
/// program (work in progress finishes its current file or stops before the
/// next). A second signal before the program has ended removes every
/// pending file and ends the program at once.
void EndGentlyOnInterrupt(QObject* context, std::function<void(int)> onInterrupt);

/// The signal that asked the program to end, or 0 while none has.
int Received() noexcept;

/// The exit status for an ending asked by `signal`: 128 + its number.
inline int ExitStatusFor(int signal) {
    return 128 + signal;
}

}  // namespace tolvane::interrupts
