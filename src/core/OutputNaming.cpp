#include "OutputNaming.h"

#include <QDir>
#include <utility>

#include "platform/Files.h"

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

QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString NameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString OutputExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::Bmp:
            return QStringLiteral("bmp");
        case OutputFormat::Png:
            return QStringLiteral("png");
        case OutputFormat::Webp:
            return QStringLiteral("webp");
        case OutputFormat::Jpeg:
            break;
    }
    return QStringLiteral("jpg");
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

OutputNamer::OutputNamer(const QStringList& sourcePaths, Resolver resolve)
    : resolve_(resolve ? std::move(resolve) : Resolver(&files::CanonicalFolder)) {
    for (const QString& source : sourcePaths) {
        sources_.insert(literalKey(source));
        // A source reached through a link is also known by what it is.
        const QString canonical = resolve_(source);
        if (!canonical.isEmpty()) sources_.insert(canonical);
    }
}

// What exists is resolved through its links, so that a source reached
// through a linked folder and a result named through the real one (or the
// other way round) still meet; a folder that does not exist is only cleaned.
QString OutputNamer::folderKey(const QString& path) {
    const QString folder = FolderOf(path);
    const auto known = folders_.constFind(folder);
    if (known != folders_.constEnd()) return *known;
    QString key = resolve_(folder);
    if (key.isEmpty()) key = QDir::cleanPath(files::AbsolutePath(folder));
    if (!key.endsWith(QLatin1Char('/'))) key += QLatin1Char('/');
    folders_.insert(folder, key);
    return key;
}

QString OutputNamer::literalKey(const QString& path) {
    return folderKey(path) + NameOf(path);
}

bool OutputNamer::isTaken(const QString& path, const QString& key) const {
    if (handedOut_.contains(key) || sources_.contains(key)) return true;
    // A link at the name is replaced when written, unless it leads to a
    // source: that is left as it is.
    const QString target = resolve_(path);
    return !target.isEmpty() && sources_.contains(target);
}

QString OutputNamer::next(const QString& folderText, const QString& sourcePath,
                          OutputFormat format) {
    const QString prefix = PathPrefix(folderText, sourcePath);
    const QString extension = OutputExtension(format);
    QString path = prefix + kSuffix + QLatin1Char('.') + extension;
    const QString folder = folderKey(path);
    const QString first = folder + NameOf(path);
    QString key = first;
    if (isTaken(path, key)) {
        // Numbers below the last one handed out for this name are taken
        // already, by earlier rows or sources; there is no need to try them.
        int& n = nextNumber_.insert(first, nextNumber_.value(first, 2)).value();
        do {
            path = prefix + kSuffix + QStringLiteral(" (%1).").arg(n++) + extension;
            key = folder + NameOf(path);
        } while (isTaken(path, key));
    }
    handedOut_.insert(key);
    return path;
}

}  // namespace tolvane
