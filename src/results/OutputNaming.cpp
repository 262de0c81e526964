#include "OutputNaming.h"

#include <QDir>
#include <QFileInfo>

namespace tolvane {

namespace {

const QLatin1String kSuffix("-shadowed");

// Folder text, separator and stem: everything of a result path before its
// "-shadowed" suffix.
QString PathPrefix(const QString& folderText, const QString& sourcePath) {
    QString prefix = folderText;
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    return prefix + OutputStem(sourcePath);
}

// The form two paths are compared in. What exists is resolved through its
// links, so that a source reached through a linked folder and a result named
// through the real one (or the other way round) still meet; for a name that
// does not exist yet, its folder is resolved instead.
QString ComparisonKey(const QString& path) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty()) return resolved;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return QDir::cleanPath(info.absoluteFilePath());
    return QDir::cleanPath(folder + QLatin1Char('/') + info.fileName());
}

}  // namespace

QString OutputExtension(OutputFormat format) {
    return format == OutputFormat::Bmp ? QStringLiteral("bmp") : QStringLiteral("jpg");
}

QString OutputStem(const QString& sourcePath) {
    const QString fileName = sourcePath.mid(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString OutputPath(const QString& folderText, const QString& sourcePath, OutputFormat format) {
    return PathPrefix(folderText, sourcePath) + kSuffix + QLatin1Char('.') +
           OutputExtension(format);
}

OutputNamer::OutputNamer(const QStringList& sourcePaths) {
    for (const QString& source : sourcePaths) sources_.insert(ComparisonKey(source));
}

bool OutputNamer::isTaken(const QString& key) const {
    return handedOut_.contains(key) || sources_.contains(key);
}

QString OutputNamer::next(const QString& folderText, const QString& sourcePath,
                          OutputFormat format) {
    const QString prefix = PathPrefix(folderText, sourcePath);
    const QString extension = OutputExtension(format);
    QString path = prefix + kSuffix + QLatin1Char('.') + extension;
    QString key = ComparisonKey(path);
    for (int n = 2; isTaken(key); ++n) {
        path = prefix + kSuffix + QStringLiteral(" (%1).").arg(n) + extension;
        key = ComparisonKey(path);
    }
    handedOut_.insert(key);
    return path;
}

}  // namespace tolvane
