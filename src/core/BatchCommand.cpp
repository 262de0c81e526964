/*
 * Runs the command-line batch. ParseBatchArguments turns the arguments into a BatchRequest.
 * RunBatch checks the width text and output folder, then CollectBatchRows gathers the pictures
 * from paths, folder trees and an optional list file. Each row gets its result name on the calling
 * thread in row order, then goes to a WorkAhead helper or runs in place. Workers report through
 * one OrderedPrinter, which prints written files to standard output and failures to standard error
 * in row order, with a throttled progress line on a terminal; the exit status is kBatchRefused for
 * anything turned down before a picture is touched.
 */
#include "BatchCommand.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QDir>
#include <QRegularExpression>

#include "core/FolderWalk.h"
#include "core/Pipeline.h"
#include "core/WorkAhead.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace tolvane {

// Printed to standard output for --help and to standard error after an argument error.
const char* const kBatchUsage =
    "Usage: tolvane --batch --width TEXT [--format bmp|jpg|png|webp] [--quality N]\n"
    "                       --output DIR [--mkdir] [--extension EXT] [--jobs N]\n"
    "                       [--files-from FILE [-0]] [--keep-tree] [--skip-existing]\n"
    "                       [--road auto|pixels] [--quiet] PATH...\n"
    "\n"
    "Gives every picture a soft grey drop shadow and writes it into DIR as\n"
    "NAME-shadowed.jpg, .bmp, .png or .webp. JPEG and BMP lie on white; PNG\n"
    "and WebP on a transparent ground, keeping the picture's own transparency.\n"
    "\n"
    "  --width TEXT        shadow width, 1 to 100 (drawn at most 14 pixels wide)\n"
    "  --format FORMAT     bmp, jpg, png or webp (default jpg)\n"
    "  --quality N         JPEG and WebP quality, 1 to 100 (default 85)\n"
    "  --output DIR        the folder the results go to\n"
    "  --mkdir             make the output folder (and its parents) when missing\n"
    "  --extension EXT     take only files ending in .EXT from folders (* for all)\n"
    "  --jobs N            pictures worked on at once (default: one per core)\n"
    "  --files-from FILE   also take the paths in FILE, one a line (- for\n"
    "                      standard input)\n"
    "  -0                  the paths of --files-from are separated by NUL bytes\n"
    "                      (find -print0)\n"
    "  --keep-tree         a result keeps the subfolder its picture has below the\n"
    "                      folder named (or below the current folder, for a\n"
    "                      relative path), so equal names in different folders\n"
    "                      never meet\n"
    "  --skip-existing     leave a result that is already there alone\n"
    "  --road ROAD         how a JPEG result of a JPEG picture is made: auto\n"
    "                      (default) from the picture's compressed blocks where\n"
    "                      it can be, else from its pixels; pixels always from\n"
    "                      its pixels\n"
    "  --quiet             no progress line on a terminal\n"
    "  -h, --help          this text\n"
    "\n"
    "A PATH that is a folder adds every file of its tree, except names that\n"
    "begin with \"~\" and the program's own results (NAME-shadowed.EXT and\n"
    "NAME-shadowed (N).EXT), so running twice into the source folder does not\n"
    "shadow the shadows; a result named on its own is taken like any file.\n"
    "Options and paths may come in any order; after \"--\" everything is a path.\n"
    "Each written file is printed on its own line; each failed picture is\n"
    "printed to standard error with its reason.\n"
    "Exit status: 0 all written (or already there), 1 some failed, 2 nothing done.\n";

QByteArray ReportBytes(const QString& text, bool terminal) {
    // Off a terminal the name's native bytes go out untouched, so a script reading the output gets
    // names it can open.
    if (!terminal) return files::NativeName(text);
    // A name may hold bytes that would move the cursor, clear the screen or
    // retitle the terminal, or bytes that are not text at all: on a terminal
    // each of their bytes is shown as \xNN instead.
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // A high surrogate is taken together with the unit after it, so a character outside the
        // basic plane is one piece; a lone one at the end stands alone.
        const qsizetype length = QChar::isHighSurrogate(u) && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        const QByteArray piece = files::NativeName(character);
        i += length - 1;
        // Control covers C0, DEL and the C1 range; any other character is escaped only when it
        // stands for raw bytes the name could not decode.
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F);
        if (!control && !files::HoldsRawBytes(character)) {
            out += piece;
            continue;
        }
        for (const char c : piece) {
            static const char kHex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            // Each byte gives two lower-case hex digits: ESC (0x1B) becomes "\x1b", so a name
            // holding ESC followed by "[2J" prints as "\x1b[2J" and does not clear the screen.
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

namespace {

void PrintLine(std::FILE* stream, const QString& text) {
    // The terminal test is made per stream, so piped standard output keeps raw names while
    // standard error on a terminal is escaped.
    const QByteArray bytes = ReportBytes(text, IsTerminal(stream));
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

// Prints the lines of finished rows in row order, as soon as every earlier
// row has been printed; on a terminal, a progress line below them.
class OrderedPrinter {
  public:
    // done_ has one empty slot per row; a slot fills when its row finishes, from any thread, and
    // empties once printed.
    OrderedPrinter(std::size_t rows, std::FILE* out, std::FILE* err, bool progress)
        : done_(rows), out_(out), err_(err), progress_(progress), start_(Clock::now()) {}

    void finish(std::size_t row, bool written, QString line) {
        // finish and skip are called from worker threads, so the slots, the counters and both
        // streams are touched only under this lock.
        std::lock_guard lock(mutex_);
        done_[row] = Line{written ? Kind::Written : Kind::Failed, std::move(line)};
        printReady();
    }
    /// The row's result was there already and is left alone.
    void skip(std::size_t row) {
        std::lock_guard lock(mutex_);
        done_[row] = Line{Kind::Skipped, QString()};
        printReady();
    }
    /// Takes the progress line away.
    void end() {
        std::lock_guard lock(mutex_);
        clearProgress();
    }

    int failed() const { return failed_; }
    int skipped() const { return skipped_; }
    /// Why the report could not be written, or 0.
    int reportError() const { return reportError_; }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Written, Failed, Skipped };
    struct Line {
        Kind kind;
        QString text;
    };

    void printReady() {
        // Printing stops at the first unfinished row. If row 2 and then row 0 finish, finishing 2
        // prints nothing and finishing 0 prints row 0; row 2 waits until row 1 is done.
        while (next_ < done_.size() && done_[next_]) {
            const Line& l = *done_[next_];
            if (l.kind == Kind::Skipped) {
                // A skipped row prints nothing but still moves next_, so later rows are not held
                // up.
                ++skipped_;
            } else {
                // The progress line is wiped first so a result line never runs into it.
                clearProgress();
                PrintLine(l.kind == Kind::Written ? out_ : err_, l.text);
                if (l.kind == Kind::Failed) ++failed_;
            }
            done_[next_].reset();
            ++next_;
        }
        // A report that cannot be written (standard output on a full disk,
        // a closed pipe) is a failure of the batch like any other.
        if ((std::fflush(out_) != 0 || std::ferror(out_)) && reportError_ == 0)
            reportError_ = errno != 0 ? errno : EIO;
        if (progress_) showProgress();
    }

    // "done/total, pictures a second, time left", at most ten times a second.
    void showProgress() {
        const Clock::time_point now = Clock::now();
        // The line is redrawn at most every 100 ms. A draw after the line was cleared always
        // happens, and so does the one once every row is counted, so the final count is shown.
        if (shown_ && next_ < done_.size() && now - lastShown_ < std::chrono::milliseconds(100))
            return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // next_ counts only rows already printed or skipped in order, so rows done early but
        // waiting behind a slow one do not raise the rate yet.
        const double rate = seconds > 0 ? static_cast<double>(next_) / seconds : 0.0;
        QString left = QStringLiteral("--:--");
        if (rate > 0) {
            // This is the remaining rows divided by the rate. For example, 50 left at 2.5 pictures
            // a second is 20 s, shown as "0:20"; 4000 s shows as "1:06:40".
            const auto s = static_cast<long long>(static_cast<double>(done_.size() - next_) / rate);
            left = s >= 3600
                       ? QStringLiteral("%1:%2:%3")
                             .arg(s / 3600)
                             .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'))
                       : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
        }
        // A carriage return and the erase-line escape redraw the line in place; it goes to
        // standard error so standard output holds only names.
        const QByteArray line = QStringLiteral("\r\033[K%1/%2  %3 pictures/s  %4 left")
                                    .arg(next_)
                                    .arg(done_.size())
                                    .arg(rate, 0, 'f', 1)
                                    .arg(left)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), err_);
        std::fflush(err_);
        shown_ = true;
    }
    void clearProgress() {
        if (!shown_) return;
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        shown_ = false;
    }

    std::mutex mutex_;
    std::vector<std::optional<Line>> done_;
    std::size_t next_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    int reportError_ = 0;
    std::FILE* out_;
    std::FILE* err_;
    bool progress_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

}  // namespace

bool ParseBatchArguments(const QStringList& arguments, BatchRequest& request, QString& error) {
    bool haveWidth = false;
    bool haveOutput = false;
    bool optionsDone = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // A lone "-" is a path, not an option, and after "--" every argument is one.
        if (optionsDone || !a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            request.paths << a;
            continue;
        }
        if (a == QStringLiteral("--")) {
            optionsDone = true;
            continue;
        }
        if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
            request.help = true;
            continue;
        }
        if (a == QStringLiteral("-0")) {
            request.nulSeparated = true;
            continue;
        }
        // Single-dash options other than -h and -0 are refused; grouped forms such as -0h are
        // unknown too.
        if (!a.startsWith(QStringLiteral("--"))) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        QString name = a;
        std::optional<QString> value;
        // "--name=value" splits at its first "=", so "--output=a=b" names the folder "a=b".
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
        }
        auto takeValue = [&]() -> std::optional<QString> {
            if (value) return value;
            // The next argument is taken whatever it looks like: "--output --quiet" sets the
            // folder to "--quiet".
            if (i + 1 < arguments.size()) return arguments[++i];
            error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        };
        // A whole number from `low` to `high`.
        auto takeNumber = [&](int low, int high) -> std::optional<int> {
            const auto v = takeValue();
            if (!v) return std::nullopt;
            bool ok = false;
            // Text that is not a whole number fails toInt, and a number out of range fails the
            // bounds test; both give the same message, such as "--jobs takes a number from 1 to
            // 256, not 0".
            const int number = v->toInt(&ok);
            if (ok && number >= low && number <= high) return number;
            error = QStringLiteral("%1 takes a number from %2 to %3, not %4")
                        .arg(name)
                        .arg(low)
                        .arg(high)
                        .arg(*v);
            return std::nullopt;
        };
        if (name == QStringLiteral("--width")) {
            auto v = takeValue();
            if (!v) return false;
            request.widthText = *v;
            haveWidth = true;
        } else if (name == QStringLiteral("--output")) {
            auto v = takeValue();
            if (!v) return false;
            request.outputFolder = *v;
            haveOutput = true;
        } else if (name == QStringLiteral("--format")) {
            auto v = takeValue();
            if (!v) return false;
            const QString f = v->toLower();
            if (f == QStringLiteral("bmp")) {
                request.format = OutputFormat::Bmp;
            } else if (f == QStringLiteral("jpg") || f == QStringLiteral("jpeg")) {
                request.format = OutputFormat::Jpeg;
            } else if (f == QStringLiteral("png")) {
                request.format = OutputFormat::Png;
            } else if (f == QStringLiteral("webp")) {
                request.format = OutputFormat::Webp;
            } else {
                error = QStringLiteral("--format takes bmp, jpg, png or webp, not %1").arg(*v);
                return false;
            }
        } else if (name == QStringLiteral("--road")) {
            auto v = takeValue();
            if (!v) return false;
            if (*v == QStringLiteral("auto")) {
                request.road = JpegRoadRule::Auto;
            } else if (*v == QStringLiteral("pixels")) {
                request.road = JpegRoadRule::Pixels;
            } else {
                error = QStringLiteral("--road takes auto or pixels, not %1").arg(*v);
                return false;
            }
        } else if (name == QStringLiteral("--quality")) {
            const auto quality = takeNumber(1, 100);
            if (!quality) return false;
            request.quality = *quality;
        } else if (name == QStringLiteral("--files-from")) {
            auto v = takeValue();
            if (!v) return false;
            request.filesFrom = *v;
            request.haveFilesFrom = true;
        } else if (!value &&
                   (name == QStringLiteral("--mkdir") || name == QStringLiteral("--keep-tree") ||
                    name == QStringLiteral("--skip-existing") ||
                    name == QStringLiteral("--quiet"))) {
            if (name == QStringLiteral("--mkdir")) request.makeFolder = true;
            if (name == QStringLiteral("--keep-tree")) request.keepTree = true;
            if (name == QStringLiteral("--skip-existing")) request.skipExisting = true;
            if (name == QStringLiteral("--quiet")) request.quiet = true;
        } else if (name == QStringLiteral("--extension")) {
            auto v = takeValue();
            if (!v) return false;
            request.extension = *v;
            request.haveExtension = true;
        } else if (name == QStringLiteral("--jobs")) {
            const auto jobs = takeNumber(1, 256);
            if (!jobs) return false;
            request.jobs = *jobs;
        } else {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    // --help needs no other option. Otherwise the width is checked before -0 and the output
    // folder, so a line missing several reports only the first.
    if (request.help) return true;
    if (!haveWidth) {
        error = QStringLiteral("--width is missing");
        return false;
    }
    if (request.nulSeparated && !request.haveFilesFrom) {
        error = QStringLiteral("-0 needs --files-from");
        return false;
    }
    if (!haveOutput) {
        error = QStringLiteral("--output is missing");
        return false;
    }
    return true;
}

bool IsResultName(const QString& fileName) {
    // The pattern is anchored only at the end and is case-sensitive: "cat-shadowed.jpg" and
    // "my-cat-shadowed (2).png" match, while "cat-shadowed.JPG" and "cat-shadowed.jpeg" do not.
    static const QRegularExpression kResult(
        QStringLiteral("-shadowed( \\([0-9]+\\))?\\.(bmp|jpg|png|webp)$"));
    return kResult.match(fileName).hasMatch();
}

namespace {

QString NameOf(const QString& path) {
    // With no slash the index is -1, so the whole path is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folders of a row below the folder `root` it was found in.
QString SubfolderBelow(const QString& root, const QString& row) {
    // A row without any slash gives an empty folder. Root "/p/" and row "/p/a/b/x.jpg" give folder
    // "/p/a/b", base "/p" and the result "a/b".
    const QString folder = QDir::cleanPath(row.left(std::max<qsizetype>(row.lastIndexOf('/'), 0)));
    QString base = QDir::cleanPath(root);
    if (folder == base) return {};
    // The current folder ("." or "./", "a/.."): the rows' folders are
    // already relative to it.
    if (base == QStringLiteral(".")) {
        return folder.startsWith(QLatin1Char('/')) || folder == QStringLiteral("..") ||
                       folder.startsWith(QStringLiteral("../"))
                   ? QString()
                   : folder;
    }
    // The added slash keeps root "/p" from matching a row under "/photos", which would give
    // "hotos".
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    // A row outside the root gets no subfolder and lands directly in the output folder.
    return folder.startsWith(base) ? folder.mid(base.size()) : QString();
}

// The folders of a file given by a relative path that stays below the
// current folder; none for any other path.
QString SubfolderOfListed(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    const QString folder = QDir::cleanPath(path.left(slash));
    // "a/b/x.jpg" keeps "a/b", while "./x.jpg", "../y/x.jpg" and "a/../../x.jpg" (which cleans to
    // "..") keep none.
    if (folder == QStringLiteral(".") || folder == QStringLiteral("..") ||
        folder.startsWith(QStringLiteral("../")) || folder.startsWith(QLatin1Char('/')))
        return {};
    return folder;
}

// Reads the paths of --files-from one at a time, so a list of any length
// is held only as its rows.
template <typename Take>
void ReadPathList(const BatchRequest& request, std::FILE* in, const Take& take) {
    std::FILE* list = in;
    std::FILE* opened = nullptr;
    // "-" reads from the given input stream instead of a file.
    if (request.filesFrom != QStringLiteral("-")) {
        // A pipe (a shell's <(find ...)) is as good as a file; a folder is not.
        opened = std::fopen(files::NativeName(request.filesFrom).constData(), "rbe");
        if (!opened) throw Failure(ErrorText(errno));
        list = opened;
    }
    const int delimiter = request.nulSeparated ? '\0' : '\n';
    char* line = nullptr;
    std::size_t capacity = 0;
    int error = 0;
    for (;;) {
        // errno is cleared each round so an old value is not reported as the read error.
        errno = 0;
        const ssize_t length = ::getdelim(&line, &capacity, delimiter, list);
        if (length < 0) {
            // getdelim returns -1 at the end of input too; only ferror marks a failed read, which
            // is thrown after the buffer and file are released.
            error = std::ferror(list) ? (errno != 0 ? errno : EIO) : 0;
            break;
        }
        std::size_t size = static_cast<std::size_t>(length);
        // A last line without a delimiter keeps all its bytes.
        if (size > 0 && line[size - 1] == static_cast<char>(delimiter)) --size;
        // A list written on another system ends its lines with CR LF.
        if (!request.nulSeparated && size > 0 && line[size - 1] == '\r') --size;
        if (size == 0) continue;  // an empty line names nothing
        take(files::NameFromNative(QByteArray(line, static_cast<qsizetype>(size))));
    }
    // getdelim allocated the buffer with malloc, so free releases it.
    std::free(line);
    if (opened) std::fclose(opened);
    if (error != 0) throw Failure(ErrorText(error));
}

}  // namespace

BatchRows CollectBatchRows(const BatchRequest& request, std::FILE* in) {
    BatchRows rows;
    // Unreadable folders are gathered as lines instead of stopping the walk.
    const UnlistedFn unlisted = [&rows](const QString& folder, int error) {
        rows.unlisted << folder + QStringLiteral(": ") + ErrorText(error);
    };
    const auto addPath = [&](const QString& path) {
        // A folder named here is walked even when its name begins with a
        // dot; the hidden folders inside it are left out, as a scan does.
        if (files::IsFolder(path)) {
            const AddRowFn addRow = [&](const QString& row) {
                // The program's own results are not pictures to shadow again.
                if (IsResultName(NameOf(row))) return;
                rows.paths << row;
                // With keepTree, subfolders gets exactly one entry per path, the parallel index
                // RunBatch reads.
                if (request.keepTree) rows.subfolders << SubfolderBelow(path, row);
            };
            if (request.haveExtension) {
                AddFolderTree(path, QStringLiteral("*.") + request.extension, addRow, {},
                              RootRepair::Repair, {}, unlisted);
            } else {
                AddFolderTree(path, QStringLiteral("*.*"), addRow, {}, RootRepair::None, {},
                              unlisted);
            }
        } else {
            rows.paths << path;
            if (request.keepTree) rows.subfolders << SubfolderOfListed(path);
        }
    };
    // Command-line paths come first and the list's paths after them; this order is the row order
    // used for names and output.
    for (const QString& path : request.paths) addPath(path);
    if (request.haveFilesFrom) ReadPathList(request, in, addPath);
    return rows;
}

int RunBatch(const BatchRequest& request, std::FILE* out, std::FILE* err, std::FILE* in) {
    const WidthCheck check = CheckWidthText(request.widthText);
    if (check != WidthCheck::Ok) {
        PrintLine(err, WidthCheckMessage(check));
        return kBatchRefused;
    }
    if (!OutputFolderExists(request.outputFolder)) {
        bool made = false;
        // With --mkdir but an empty folder name, nothing is attempted and the missing-folder
        // message follows.
        if (request.makeFolder && !request.outputFolder.isEmpty()) {
            try {
                files::MakeFolderPath(request.outputFolder);
                made = true;
            } catch (const std::exception& e) {
                PrintLine(err, QStringLiteral("tolvane: the output folder cannot be made (%1)")
                                   .arg(DescribeException(e)));
                return kBatchRefused;
            }
        }
        // A folder just made holds nothing yet, which the folder test would
        // take for no folder at all.
        if (!made) {
            PrintLine(err, kNoOutputFolderMessage);
            return kBatchRefused;
        }
    }
    std::int32_t width = 0;
    try {
        // CheckWidthText has passed already, yet the conversion can still throw; its message is
        // printed alone.
        width = WidthFromText(request.widthText);
    } catch (const std::exception& e) {
        PrintLine(err, DescribeException(e));
        return kBatchRefused;
    }
    BatchRows rows;
    try {
        rows = CollectBatchRows(request, in);
    } catch (const std::exception& e) {
        PrintLine(err, QStringLiteral("tolvane: the list of paths cannot be read (%1)")
                           .arg(DescribeException(e)));
        return kBatchRefused;
    }
    // A folder whose pictures cannot even be listed is a failure of the
    // batch like a picture that cannot be read.
    for (const QString& line : rows.unlisted) PrintLine(err, line);
    if (rows.paths.isEmpty()) {
        PrintLine(err, kNoFilesMessage);
        return kBatchRefused;
    }

    // Names are settled in row order as the rows are handed out, so they
    // never depend on which job finishes first.
    const std::size_t count = static_cast<std::size_t>(rows.paths.size());
    OutputNamer namer(rows.paths);
    std::vector<QString> targets(count);
    std::vector<char> skipped(count, 0);
    const auto folderOf = [&](std::size_t i) {
        // Output "out" or "out/" with subfolder "a/b" both give "out/a/b".
        if (!request.keepTree) return request.outputFolder;
        const QString& sub = rows.subfolders[static_cast<qsizetype>(i)];
        if (sub.isEmpty()) return request.outputFolder;
        QString folder = request.outputFolder;
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        return folder + sub;
    };
    // settle runs only on the calling thread through settleUpTo, so the namer needs no lock; the
    // existence test happens just before the row is handed out.
    const auto settle = [&](std::size_t i) {
        targets[i] = namer.next(folderOf(i), rows.paths[static_cast<qsizetype>(i)], request.format);
        if (request.skipExisting && files::EntryExists(targets[i])) skipped[i] = 1;
    };

    // Progress needs standard error to be a terminal and --quiet to be absent.
    const bool progress = !request.quiet && IsTerminal(err);
    OrderedPrinter printer(count, out, err, progress);
    // Runs on a helper or on this thread; every exception becomes a failed line naming the source,
    // so one bad picture does not stop the batch.
    const auto work = [&](std::size_t i) {
        const QString& source = rows.paths[static_cast<qsizetype>(i)];
        if (skipped[i]) {
            printer.skip(i);
            return;
        }
        try {
            if (request.keepTree) {
                const QString& sub = rows.subfolders[static_cast<qsizetype>(i)];
                // Each row makes its own subfolders below the output folder before its picture is
                // read.
                if (!sub.isEmpty()) files::MakeFoldersInside(request.outputFolder, sub);
            }
            // The file is read once: a JPEG result of a JPEG source is made
            // from its coefficients where it can be, without its pixels.
            PictureRecipe recipe = ReadRecipe(source, width);
            if (request.format == OutputFormat::Jpeg) {
                // An empty result means the coefficient road is not used for this picture, and the
                // row falls through to the pixel road.
                if (std::optional<QByteArray> jpeg =
                        CoefficientResult(recipe, request.quality, request.road)) {
                    WriteEncodedResult(*jpeg, targets[i]);
                    // The target string is moved into the line because the row needs it no more.
                    printer.finish(i, true, std::move(targets[i]));
                    return;
                }
            }
            const ShadowedPicture result = RenderRecipe(std::move(recipe));
            WriteResult(result.canvas, result.carried, targets[i], request.format, request.quality);
            printer.finish(i, true, std::move(targets[i]));
        } catch (const std::exception& e) {
            printer.finish(i, false, source + QStringLiteral(": ") + DescribeException(e));
        }
    };
    int jobs = request.jobs > 0 ? request.jobs : DefaultJobCount();
    // There are never more jobs than rows: three pictures with --jobs 8 use three.
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), count));
    {
        std::size_t settled = 0;
        const auto settleUpTo = [&](std::size_t row) {
            while (settled <= row) settle(settled++);
        };
        // The block ends ahead's life before printer.end takes the progress line away.
        WorkAhead ahead(jobs, 2 * jobs);
        // Rows i to next - 1, in order; a row left alone has no ticket.
        std::deque<std::shared_ptr<WorkAhead::Ticket>> asked;
        std::size_t next = 0;
        // Each turn ends with row i run here or passed to ahead.finish; whenever asked is not
        // empty, its front entry belongs to row i.
        for (std::size_t i = 0; i < count; ++i) {
            // Rows are settled and asked for as far ahead as ahead has room. A skipped row gets an
            // empty entry and no ticket. A refused ask stops the filling, leaving that row settled
            // but not queued.
            while (next < count && ahead.hasRoom()) {
                settleUpTo(next);
                std::shared_ptr<WorkAhead::Ticket> ticket;
                if (!skipped[next]) {
                    ticket = ahead.ask([&work, row = next]() noexcept { work(row); });
                    if (!ticket) break;
                }
                asked.push_back(std::move(ticket));
                ++next;
            }
            // An empty queue means next equals i; the row runs here, and next moves past it so the
            // queue starts again at row i + 1.
            if (asked.empty()) {
                settleUpTo(i);
                work(i);  // no helper could take it
                ++next;
                continue;
            }
            if (asked.front()) {
                ahead.finish(*asked.front());
            } else {
                // work sees the row as skipped and only tells the printer.
                work(i);  // counted as left alone
            }
            asked.pop_front();
        }
    }
    printer.end();

    // A report that could not be written outranks failed pictures and ends the run with
    // kBatchSomeFailed.
    if (const int error = printer.reportError()) {
        PrintLine(err, QStringLiteral("tolvane: the list of written files could not be printed "
                                      "(%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
        return kBatchSomeFailed;
    }
    // The count goes to standard error after the progress line is gone.
    if (printer.skipped() > 0 && !request.quiet) {
        PrintLine(err, QStringLiteral("tolvane: %1 of %2 results were there already and were "
                                      "left alone")
                           .arg(printer.skipped())
                           .arg(count));
    }
    // Unlisted folders count as failures even when every found picture was written.
    return printer.failed() == 0 && rows.unlisted.isEmpty() ? kBatchAllWritten : kBatchSomeFailed;
}

int RunBatchCommand(const QStringList& arguments, std::FILE* out, std::FILE* err, std::FILE* in) {
    BatchRequest request;
    QString error;
    if (!ParseBatchArguments(arguments, request, error)) {
        // The error, a blank line and the usage all go to standard error.
        PrintLine(err, QStringLiteral("tolvane: ") + error);
        std::fputs("\n", err);
        std::fputs(kBatchUsage, err);
        return kBatchRefused;
    }
    if (request.help) {
        std::fputs(kBatchUsage, out);
        // Help succeeds only if the usage text reached standard output.
        return std::fflush(out) == 0 ? kBatchAllWritten : kBatchSomeFailed;
    }
    return RunBatch(request, out, err, in);
}

}  // namespace tolvane
