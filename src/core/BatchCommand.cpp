#include "BatchCommand.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/FolderWalk.h"
#include "core/Pipeline.h"
#include "core/WorkAhead.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace tolvane {

const char* const kBatchUsage =
    "Usage: tolvane --batch --width TEXT [--format bmp|jpg|png|webp] [--quality N]\n"
    "                       --output DIR [--extension EXT] [--jobs N] PATH...\n"
    "\n"
    "Gives every picture a soft grey drop shadow and writes it into DIR as\n"
    "NAME-shadowed.jpg, .bmp, .png or .webp. JPEG and BMP lie on white; PNG\n"
    "and WebP on a transparent ground, keeping the picture's own transparency.\n"
    "\n"
    "  --width TEXT      shadow width, 1 to 100 (drawn at most 14 pixels wide)\n"
    "  --format FORMAT   bmp, jpg, png or webp (default jpg)\n"
    "  --quality N       JPEG and WebP quality, 1 to 100 (default 85)\n"
    "  --output DIR      the folder the results go to\n"
    "  --extension EXT   take only files ending in .EXT from folders (* for all)\n"
    "  --jobs N          pictures worked on at once (default: one per core)\n"
    "\n"
    "A PATH that is a folder adds every file of its tree, except names that\n"
    "begin with \"~\". Each written file is printed on its own line; each\n"
    "failed picture is printed to standard error with its reason.\n"
    "Exit status: 0 all written, 1 some failed, 2 nothing done.\n";

QByteArray ReportBytes(const QString& text, bool terminal) {
    if (!terminal) return files::NativeName(text);
    // A name may hold bytes that would move the cursor, clear the screen or
    // retitle the terminal, or bytes that are not text at all: on a terminal
    // each of their bytes is shown as \xNN instead.
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const qsizetype length = QChar::isHighSurrogate(u) && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        const QByteArray piece = files::NativeName(character);
        i += length - 1;
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F);
        if (!control && !files::HoldsRawBytes(character)) {
            out += piece;
            continue;
        }
        for (const char c : piece) {
            static const char kHex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

namespace {

void PrintLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = ReportBytes(text, IsTerminal(stream));
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

// Prints the lines of finished rows in row order, as soon as every earlier
// row has been printed.
class OrderedPrinter {
  public:
    OrderedPrinter(std::size_t rows, std::FILE* out, std::FILE* err)
        : done_(rows), out_(out), err_(err) {}

    void finish(std::size_t row, bool written, QString line) {
        std::lock_guard lock(mutex_);
        done_[row] = Line{written, std::move(line)};
        while (next_ < done_.size() && done_[next_]) {
            const Line& l = *done_[next_];
            PrintLine(l.written ? out_ : err_, l.text);
            if (!l.written) ++failed_;
            done_[next_].reset();
            ++next_;
        }
        // A report that cannot be written (standard output on a full disk,
        // a closed pipe) is a failure of the batch like any other.
        if ((std::fflush(out_) != 0 || std::ferror(out_)) && reportError_ == 0)
            reportError_ = errno != 0 ? errno : EIO;
    }

    int failed() const { return failed_; }
    /// Why the report could not be written, or 0.
    int reportError() const { return reportError_; }

  private:
    struct Line {
        bool written;
        QString text;
    };
    std::mutex mutex_;
    std::vector<std::optional<Line>> done_;
    std::size_t next_ = 0;
    int failed_ = 0;
    int reportError_ = 0;
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace

bool ParseBatchArguments(const QStringList& arguments, BatchRequest& request, QString& error) {
    bool haveWidth = false;
    bool haveOutput = false;
    bool optionsDone = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (optionsDone || !a.startsWith(QStringLiteral("--"))) {
            request.paths << a;
            continue;
        }
        if (a == QStringLiteral("--")) {
            optionsDone = true;
            continue;
        }
        QString name = a;
        std::optional<QString> value;
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
        }
        auto takeValue = [&]() -> std::optional<QString> {
            if (value) return value;
            if (i + 1 < arguments.size()) return arguments[++i];
            error = QStringLiteral("%1 needs a value").arg(name);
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
        } else if (name == QStringLiteral("--quality")) {
            auto v = takeValue();
            if (!v) return false;
            bool ok = false;
            const int quality = v->toInt(&ok);
            if (!ok || quality < 1 || quality > 100) {
                error = QStringLiteral("--quality takes a number from 1 to 100, not %1").arg(*v);
                return false;
            }
            request.quality = quality;
        } else if (name == QStringLiteral("--extension")) {
            auto v = takeValue();
            if (!v) return false;
            request.extension = *v;
            request.haveExtension = true;
        } else if (name == QStringLiteral("--jobs")) {
            auto v = takeValue();
            if (!v) return false;
            bool ok = false;
            const int jobs = v->toInt(&ok);
            if (!ok || jobs < 1 || jobs > 256) {
                error = QStringLiteral("--jobs takes a number from 1 to 256, not %1").arg(*v);
                return false;
            }
            request.jobs = jobs;
        } else {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    if (!haveWidth) {
        error = QStringLiteral("--width is missing");
        return false;
    }
    if (!haveOutput) {
        error = QStringLiteral("--output is missing");
        return false;
    }
    return true;
}

QStringList CollectBatchRows(const BatchRequest& request) {
    QStringList rows;
    const AddRowFn addRow = [&rows](const QString& row) { rows << row; };
    for (const QString& path : request.paths) {
        if (IsWalkableFolder(path)) {
            if (request.haveExtension) {
                AddFolderTree(path, QStringLiteral("*.") + request.extension, addRow, {},
                              RootRepair::Repair);
            } else {
                AddFolderTree(path, QStringLiteral("*.*"), addRow, {}, RootRepair::None);
            }
        } else {
            rows << path;
        }
    }
    return rows;
}

int RunBatch(const BatchRequest& request, std::FILE* out, std::FILE* err) {
    const WidthCheck check = CheckWidthText(request.widthText);
    if (check != WidthCheck::Ok) {
        PrintLine(err, WidthCheckMessage(check));
        return kBatchRefused;
    }
    if (!OutputFolderExists(request.outputFolder)) {
        PrintLine(err, kNoOutputFolderMessage);
        return kBatchRefused;
    }
    std::int32_t width = 0;
    try {
        width = WidthFromText(request.widthText);
    } catch (const std::exception& e) {
        PrintLine(err, DescribeException(e));
        return kBatchRefused;
    }
    const QStringList rows = CollectBatchRows(request);
    if (rows.isEmpty()) {
        PrintLine(err, kNoFilesMessage);
        return kBatchRefused;
    }

    // Every name is settled before any work starts, in row order, so the
    // names never depend on which job finishes first.
    OutputNamer namer(rows);
    std::vector<QString> targets;
    targets.reserve(static_cast<std::size_t>(rows.size()));
    for (const QString& row : rows)
        targets.push_back(namer.next(request.outputFolder, row, request.format));

    // Each row is read, drawn and written on a helper thread, a few rows
    // ahead of the one whose turn it is; the lines come out in row order.
    OrderedPrinter printer(targets.size(), out, err);
    const auto work = [&](std::size_t i) {
        const QString& source = rows[static_cast<qsizetype>(i)];
        try {
            const ShadowedPicture result = RenderShadowed(source, width);
            WriteResult(result.canvas, result.carried, targets[i], request.format, request.quality);
            printer.finish(i, true, targets[i]);
        } catch (const std::exception& e) {
            printer.finish(i, false, source + QStringLiteral(": ") + DescribeException(e));
        }
    };
    int jobs = request.jobs > 0 ? request.jobs : DefaultJobCount();
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), targets.size()));
    {
        WorkAhead ahead(jobs, 2 * jobs);
        std::deque<std::shared_ptr<WorkAhead::Ticket>> asked;
        std::size_t next = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            while (next < targets.size() && ahead.hasRoom()) {
                auto ticket = ahead.ask([&work, row = next]() noexcept { work(row); });
                if (!ticket) break;
                asked.push_back(std::move(ticket));
                ++next;
            }
            if (asked.empty()) {
                work(i);  // no helper could take it
                ++next;
                continue;
            }
            ahead.finish(*asked.front());
            asked.pop_front();
        }
    }

    if (const int error = printer.reportError()) {
        PrintLine(err, QStringLiteral("tolvane: the list of written files could not be printed "
                                      "(%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
        return kBatchSomeFailed;
    }
    return printer.failed() == 0 ? kBatchAllWritten : kBatchSomeFailed;
}

int RunBatchCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    BatchRequest request;
    QString error;
    if (!ParseBatchArguments(arguments, request, error)) {
        PrintLine(err, QStringLiteral("tolvane: ") + error);
        std::fputs("\n", err);
        std::fputs(kBatchUsage, err);
        return kBatchRefused;
    }
    return RunBatch(request, out, err);
}

}  // namespace tolvane
