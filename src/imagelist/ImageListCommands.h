#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;

namespace tolvane {

class Form1;
class ProgramEndWatch;

/// The main window's image list and the four ways of filling it: the file
/// dialog, the folder scan by extension, drag and drop, and the samples.
/// A row is one file path, kept exactly as the command composed it.
class ImageListCommands : public QObject {
  public:
    /// The file-open dialog's settings, applied on every click.
    struct CommonDialog {
        QString fileName;
        unsigned flags = 0;
        QString dialogTitle;
        QString filter;
        int maxFileSize = 30000;
    };

    static constexpr unsigned kOpenFlags = 0x280201;
    static constexpr int kDeleteKey = 46;

    explicit ImageListCommands(Form1& form);

    /// Appends one row with exactly this text, neither selecting it nor
    /// scrolling to it. Every command adds through this.
    void AddListRow(const QString& path);
    /// Removes the selected row; any failure (no row selected) is ignored.
    void RemoveSelectedRow();

    void ListView1_DblClick();
    void ListView1_KeyDown(int keyCode);
    /// Whether the dragged data may be dropped: a list of files.
    bool ListView1_OLEDragOver(const QMimeData& data) const;
    void ListView1_OLEDragDrop(const QMimeData& data);
    /// What a drop of these paths does: each file is a row, each folder's
    /// whole tree is walked; a path that is not there is passed over.
    void AddDroppedPaths(const QStringList& paths);

    void PushButton1_Click();  // "Add All Image Files In Folder"
    void PushButton3_Click();  // "Clear List"
    void PushButton4_Click();  // "Add Image File(s)"
    void PushButton5_Click();  // "Load Sample/Example Files"

    /// Closing `window` ends the program, and with it any folder scan or
    /// drop under way (the main window is watched from the start).
    void endWith(QWidget& window);

    /// What letting pending window events run while a folder tree is
    /// gathered does; processes the window events unless replaced.
    void setLetEventsRun(std::function<void()> letEventsRun) {
        letEventsRun_ = std::move(letEventsRun);
    }

    CommonDialog CommonDialog1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// Lets window events run while a tree is gathered; false once the
    /// program is ending, which stops the walk.
    bool letEventsRunUnlessEnded();

    Form1& form_;
    ProgramEndWatch* endWatch_;
    std::function<void()> letEventsRun_;
};

inline const QString kAddFilesTitle =
    QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
/// The file dialog's choices: the classic formats first, then every picture
/// the program reads, each newer format on its own, and every file (the
/// content decides what a file is, never its name).
inline const QString kAddFilesFilter = QStringLiteral(
    "Supported Image Files (*.bmp;*.dib;*.gif;*.jpg;*.jpeg;*.wmf;*.emf;*.ico;*.cur)|"
    "*.bmp;*.dib;*.gif;*.jpg;*.jpeg;*.wmf;*.emf;*.ico;*.cur|"
    "All Pictures This Program Reads|"
    "*.bmp;*.dib;*.gif;*.jpg;*.jpeg;*.jpe;*.jfif;*.wmf;*.emf;*.ico;*.cur;*.png;*.tif;*.tiff;"
    "*.webp;*.heic;*.heif;*.hif;*.avif|"
    "PNG|*.png|TIFF|*.tif;*.tiff|WebP|*.webp|HEIC|*.heic;*.heif;*.hif|AVIF|*.avif|"
    "All Files|*");
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
inline const QString kSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

}  // namespace tolvane
