#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

/// The names of the result files: one rule shared by the results window's
/// save and the command line's batch.
namespace tolvane {

/// The file format a result is written in.
enum class OutputFormat { Bmp, Jpeg };

/// "bmp" or "jpg": the extension of a result file, always in lower case.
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
/// are replaced.
///
/// Paths are compared as absolute, cleaned paths, with the symbolic links of
/// what already exists resolved; letter case counts.
class OutputNamer {
  public:
    /// `sourcePaths`: the source files of every row of this save.
    explicit OutputNamer(const QStringList& sourcePaths);

    /// The path for the next row, reserved for it from now on.
    QString next(const QString& folderText, const QString& sourcePath, OutputFormat format);

  private:
    bool isTaken(const QString& key) const;

    QSet<QString> sources_;
    QSet<QString> handedOut_;
};

}  // namespace tolvane
