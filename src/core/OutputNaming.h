#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

/// The names of the result files: one rule shared by the results window's
/// save and the command line's batch.
namespace tolvane {

/// The file format a result is written in. BMP and JPEG lie on white, PNG
/// and WebP on a transparent ground.
enum class OutputFormat { Bmp, Jpeg, Png, Webp };

/// "bmp", "jpg", "png" or "webp": the extension of a result file, always in
/// lower case.
QString OutputExtension(OutputFormat format);

/// The stem of a source file: its file name (the part after the last "/")
/// without the last dot and what follows it. Earlier dots stay
/// ("a.b.jpg" gives "a.b"), a name with nothing but an extension gives ""
/// (".png"), and a name without a dot is its own stem.
QString OutputStem(const QString& sourcePath);

/// The result path of one source: the folder text, a "/" unless the text is
/// empty or already ends with one, the stem, "-shadowed." and the extension.
/// The folder text is used as the user typed it; refusing an empty one is the
/// caller's business, since an empty text would name a file in the current
/// folder.
QString OutputPath(const QString& folderText, const QString& sourcePath, OutputFormat format);

/// Hands out the result paths of one save, so that the save itself never
/// overwrites one of its own results or one of its own source files. A name
/// already handed out in this save, or naming one of the sources, becomes
/// stem + "-shadowed (2)." + extension, then (3), and so on. Files that were
/// in the folder before the save are no reason to pick another name: they
/// are replaced (a link there is replaced, not followed, unless it leads to
/// one of the sources).
///
/// Paths are compared as their folder's canonical path plus the name;
/// letter case counts. A source is also known by its own canonical path, so
/// a result name that leads to it through links is avoided too. Each folder
/// is resolved once and each clash resumes its numbering where the last one
/// stopped, so naming stays linear in the number of rows.
class OutputNamer {
  public:
    /// The canonical path of an existing file or folder, "" when there is
    /// none; files::CanonicalFolder unless a test counts the calls.
    using Resolver = std::function<QString(const QString&)>;

    /// `sourcePaths`: the source files of every row of this save.
    explicit OutputNamer(const QStringList& sourcePaths, Resolver resolve = {});

    /// The path for the next row, reserved for it from now on.
    QString next(const QString& folderText, const QString& sourcePath, OutputFormat format);

  private:
    QString folderKey(const QString& path);
    QString literalKey(const QString& path);
    bool isTaken(const QString& path, const QString& key) const;

    Resolver resolve_;
    QHash<QString, QString> folders_;
    QSet<QString> sources_;
    QSet<QString> handedOut_;
    /// The next number worth trying for each first-choice name.
    QHash<QString, int> nextNumber_;
};

}  // namespace tolvane
