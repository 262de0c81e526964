#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "render/Canvas.h"

namespace tolvane::testing {

/// A fresh folder for one test, removed afterwards.
class TempFolder {
  public:
    TempFolder();
    /// Removes everything in it, names that are not UTF-8 included.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    QString path() const { return dir_.path(); }
    /// path() + "/" + relative
    QString file(const QString& relative) const;
    /// Writes a file (making its folders) and returns its full path.
    QString write(const QString& relative, const QByteArray& bytes = {}) const;
    /// Makes a folder (and its parents) and returns its full path.
    QString mkdir(const QString& relative) const;

  private:
    QTemporaryDir dir_;
};

QByteArray ReadAll(const QString& path);

/// What an action threw: the Failure's text and number, or "(no failure)"
/// and -1 when it threw none. Compares with a text as that text.
struct Caught {
    std::string what = "(no failure)";
    int number = -1;
    operator std::string() const { return what; }
    bool starts_with(std::string_view text) const { return what.starts_with(text); }
    std::size_t find(std::string_view text) const { return what.find(text); }
    friend bool operator==(const Caught& caught, const std::string& text) {
        return caught.what == text;
    }
    friend bool operator==(const Caught& caught, const char* text) { return caught.what == text; }
    friend std::ostream& operator<<(std::ostream& out, const Caught& caught) {
        return out << caught.what;
    }
};
Caught FailureOf(const std::function<void()>& action);

/// Compares two canvases and names the first pixel that differs.
::testing::AssertionResult SameCanvas(const Canvas& expected, const Canvas& actual);

/// A canvas whose every pixel has a colour of its own (for checking that image
/// pixels survive untouched).
Canvas PatternCanvas(int width, int height);

/// While it lives, files may grow to `bytes` and no further: a write past
/// that is cut short and the next one fails, as on a full disk (SIGXFSZ is
/// ignored meanwhile, so the write reports it instead of ending the program).
/// Needs no root and no mount.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long long savedSoft_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

/// The project's source folder (assets live under it).
QString SourceFolder();

/// The folder that holds the real third-party image corpus, or "" when it is
/// not there (tests that need it skip).
QString CorpusFolder();

}  // namespace tolvane::testing
