#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "core/OutputNaming.h"
#include "core/Pipeline.h"

namespace tolvane {

/// `tolvane --batch`: the whole job without a window.
///
///   tolvane --batch --width TEXT [--format bmp|jpg|png|webp] [--quality N]
///                   --output DIR [--mkdir] [--extension EXT] [--jobs N]
///                   [--files-from FILE [-0]] [--keep-tree] [--skip-existing]
///                   [--road auto|pixels] [--quiet] PATH...
struct BatchRequest {
    QString widthText;
    OutputFormat format = OutputFormat::Jpeg;
    int quality = 85;  // JPEG and WebP, 1 to 100
    QString outputFolder;
    bool makeFolder = false;  // --mkdir: make the output folder when missing
    bool haveExtension = false;
    QString extension;
    int jobs = 0;  // 0: one per core
    QStringList paths;
    /// --files-from: more paths, from a file ("-": standard input), one a
    /// line, or separated by NUL bytes with -0.
    bool haveFilesFrom = false;
    QString filesFrom;
    bool nulSeparated = false;
    bool keepTree = false;      // results keep their subfolder below the output folder
    bool skipExisting = false;  // a result already there is left alone
    bool quiet = false;         // no progress line, even on a terminal
    /// --road: how JPEG results of JPEG sources are made (pixels: always
    /// decoded, shadowed and encoded).
    JpegRoadRule road = JpegRoadRule::Auto;
    bool help = false;  // -h or --help: the usage, and nothing else
};

/// The rows of a batch: each source path, and with --keep-tree the
/// subfolder below the output folder its result goes to ("" for none).
struct BatchRows {
    QStringList paths;
    QStringList subfolders;  ///< empty without --keep-tree
    QStringList unlisted;    ///< "FOLDER: why" for each folder that could not be listed
};

/// Exit statuses.
inline constexpr int kBatchAllWritten = 0;
inline constexpr int kBatchSomeFailed = 1;
inline constexpr int kBatchRefused = 2;

/// Reads the options after "--batch". On a usage error returns false and
/// sets `error`.
bool ParseBatchArguments(const QStringList& arguments, BatchRequest& request, QString& error);

/// The rows of a batch, in order: the PATH arguments, then the paths of
/// --files-from (read from `in` for "-"). A file path is taken as it is; a
/// folder's tree as a drop adds it (every file, "~" names skipped), or with
/// an extension as the folder scan adds it, in both cases without this
/// program's own results (see IsResultName). With --keep-tree, a file of a
/// folder's tree keeps its subfolder below that folder, and a file given
/// by a relative path without ".." keeps that path's folders. Throws
/// Failure when the list of --files-from cannot be read.
BatchRows CollectBatchRows(const BatchRequest& request, std::FILE* in = stdin);

/// Whether a file name is one this program gives its results: a stem, then
/// "-shadowed." or "-shadowed (N).", then "bmp", "jpg", "png" or "webp".
bool IsResultName(const QString& fileName);

/// Runs the batch: one line on `out` per written file (its path), one line
/// on `err` per failed row ("path: description"), in row order whatever the
/// number of jobs; on a terminal, unless quiet, a progress line on `err`.
/// Returns the exit status.
int RunBatch(const BatchRequest& request, std::FILE* out, std::FILE* err, std::FILE* in = stdin);

/// Parses and runs; `arguments` are those after "--batch".
int RunBatchCommand(const QStringList& arguments, std::FILE* out, std::FILE* err,
                    std::FILE* in = stdin);

/// The bytes of one report line: the names' own bytes, except on a
/// terminal, where control characters and bytes that are not UTF-8 are
/// shown as \xNN.
QByteArray ReportBytes(const QString& text, bool terminal);

extern const char* const kBatchUsage;

}  // namespace tolvane
