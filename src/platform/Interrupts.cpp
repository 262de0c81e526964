#include "platform/Interrupts.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace tolvane::interrupts {

namespace {

// The pending names live in fixed slots, so that the signal handler can walk
// them without taking a lock or touching the heap. A slot is free (0), being
// filled (1) or holds a pending name (2).
constexpr int kSlots = 512;
constexpr std::size_t kNameSize = 4096;

struct Slot {
    std::atomic<int> state{0};
    char name[kNameSize];
};

std::array<Slot, kSlots> pendingNames;
std::atomic<int> received{0};
std::atomic<bool> gentle{false};
// Files being made just now, and whether the handler has begun removing the
// pending ones: the two meet like Dekker's flags, so either the maker sees
// the ending and makes nothing, or the handler waits for the file to exist.
std::atomic<int> making{0};
std::atomic<bool> removing{false};
int wakeUp[2] = {-1, -1};

// The signals that ask the program to end.
constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void RemovePendingFiles() noexcept {
    for (Slot& slot : pendingNames) {
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.name);
    }
}

void OnSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    const bool first = received.compare_exchange_strong(none, signal);
    if (first && gentle.load()) {
        // The windows end in their own time; the event loop hears of it.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeUp[1], &byte, 1);
        errno = savedErrno;
        return;
    }
    removing.store(true);
    // A making under way is a single open(2); it is waited for, though never
    // for longer than five seconds (a hung network folder).
    for (int i = 0; i < 5000 && making.load() != 0; ++i) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    RemovePendingFiles();
    // Ended by the signal itself, so that whoever started the program sees
    // how it ended. The signal is blocked while this handler runs and is
    // delivered, now with its default action, as soon as the handler returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = savedErrno;
}

void Install() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Each signal is held off while any of them is handled. SIGHUP: the
    // terminal the program runs in was closed.
    for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

PendingFile::PendingFile(const QByteArray& nativeName) noexcept {
    if (nativeName.isEmpty() || static_cast<std::size_t>(nativeName.size()) >= kNameSize) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!pendingNames[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(pendingNames[i].name, nativeName.constData(),
                    static_cast<std::size_t>(nativeName.size()) + 1);
        pendingNames[i].state.store(2, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void PendingFile::release() noexcept {
    if (slot_ < 0) return;
    pendingNames[slot_].state.store(0, std::memory_order_release);
    slot_ = -1;
}

int CreatePendingFile(const char* nativeName, int flags, unsigned mode) noexcept {
    // The handler never runs on this thread while the file is being made,
    // so it cannot wait for itself.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (const int signal : kEndingSignals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    making.fetch_add(1);
    int fd = -1;
    int error = EINTR;
    if (!removing.load()) {
        fd = ::open(nativeName, flags, static_cast<mode_t>(mode));
        error = errno;
    }
    making.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

void RemovePendingFilesOnInterrupt() {
    gentle = false;
    Install();
}

void EndGentlyOnInterrupt(QObject* context, std::function<void(int)> onInterrupt) {
    if (wakeUp[0] < 0 && ::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a way to wake the event loop, an interrupt ends the
        // program at once, tidying the half-written files all the same.
        RemovePendingFilesOnInterrupt();
        return;
    }
    auto* notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [onInterrupt = std::move(onInterrupt)] {
                         char byte = 0;
                         while (::read(wakeUp[0], &byte, 1) > 0) {
                         }
                         if (onInterrupt) onInterrupt(received.load());
                     });
    gentle = true;
    Install();
}

int Received() noexcept {
    return received.load();
}

}  // namespace tolvane::interrupts
