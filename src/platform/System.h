#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <random>

namespace tolvane {

/// Opening folders and web pages in the desktop's own programs.
class Shell {
  public:
    virtual ~Shell() = default;
    /// Hands the address to the desktop; failures stay silent.
    virtual void open(const QUrl& url) = 0;
};

class DesktopShell : public Shell {
  public:
    void open(const QUrl& url) override;
};

/// Timed waits that keep the windows answering.
class Waiter {
  public:
    virtual ~Waiter() = default;
    /// Returns after `seconds` have passed on a monotonic clock; window events
    /// run meanwhile.
    virtual void waitSeconds(double seconds) = 0;
};

class EventLoopWaiter : public Waiter {
  public:
    void waitSeconds(double seconds) override;
};

/// Random numbers in [0, 1).
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual void seed(std::uint32_t value) = 0;
    virtual double next() = 0;
};

class StandardRandom : public RandomSource {
  public:
    void seed(std::uint32_t value) override { engine_.seed(value); }
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

  private:
    std::mt19937 engine_{5489u};
};

/// Lets the windows handle what is waiting for them (input, painting, a
/// close) in the middle of long work on the window's thread.
void LetEventsRun();

/// Whether the stream goes to a terminal (where a name's control
/// characters would act instead of being shown).
bool IsTerminal(std::FILE* stream);

/// Seconds since midnight, local time.
std::uint32_t SecondsSinceMidnight();

/// The folder of the executable, without a trailing "/".
QString ProgramFolder();

/// The user's desktop folder (home when there is none), with "/" appended.
QString DesktopFolder();

/// The value of an environment variable, or "" when it is not set.
QString EnvironmentValue(const char* name);

/// The temporary folder: TEMP when set, else TMPDIR, else the system's.
QString TempFolder();

/// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t PhysicalMemoryBytes();

/// Has the pixels of pictures of 2 MiB and more kept on the system's large
/// pages: a 12 MP photograph then costs a few dozen page faults instead of
/// thousands, which is most of what making its canvas costs. The last few
/// given back are kept for the next picture of the same size. Called once
/// at start, before any helper thread.
void UseLargePagesForPictures();

/// Has memory the program frees kept for its next use instead of given
/// back to the system: a batch makes and frees the same few buffers for
/// every picture, and memory given back costs a page fault for every 4 KiB
/// when it is taken again (on a virtual machine, most of what a small JPEG
/// costs). Called once at start, before any helper thread; the batch only,
/// since a window lives on after its work is done.
void KeepFreedMemory();

/// The screen's size in pixels (of the primary screen; 1024 x 768 when
/// there is none).
struct ScreenSize {
    int width;
    int height;
};
ScreenSize PrimaryScreenSize();

}  // namespace tolvane
