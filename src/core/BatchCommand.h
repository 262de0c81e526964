#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "core/OutputNaming.h"

namespace tolvane {

/// `tolvane --batch`: the whole job without a window.
///
///   tolvane --batch --width TEXT [--format bmp|jpg|png|webp] [--quality N]
///                   --output DIR [--extension EXT] [--jobs N] PATH...
struct BatchRequest {
    QString widthText;
    OutputFormat format = OutputFormat::Jpeg;
    int quality = 85;  // JPEG and WebP, 1 to 100
    QString outputFolder;
    bool haveExtension = false;
    QString extension;
    int jobs = 0;  // 0: one per core
    QStringList paths;
};

/// Exit statuses.
inline constexpr int kBatchAllWritten = 0;
inline constexpr int kBatchSomeFailed = 1;
inline constexpr int kBatchRefused = 2;

/// Reads the options after "--batch". On a usage error returns false and
/// sets `error`.
bool ParseBatchArguments(const QStringList& arguments, BatchRequest& request, QString& error);

/// The rows of a batch, in order: each file path as it is; each folder's
/// tree as a drop adds it (every file, "~" names skipped), or with an
/// extension as the folder scan adds it.
QStringList CollectBatchRows(const BatchRequest& request);

/// Runs the batch: one line on `out` per written file (its path), one line
/// on `err` per failed row ("path: description"), in row order whatever the
/// number of jobs. Returns the exit status.
int RunBatch(const BatchRequest& request, std::FILE* out, std::FILE* err);

/// Parses and runs; `arguments` are those after "--batch".
int RunBatchCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

/// The bytes of one report line: the names' own bytes, except on a
/// terminal, where control characters and bytes that are not UTF-8 are
/// shown as \xNN.
QByteArray ReportBytes(const QString& text, bool terminal);

extern const char* const kBatchUsage;

}  // namespace tolvane
