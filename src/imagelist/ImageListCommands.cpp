/*
 * Connects the main window's image list and its four buttons to commands that add path rows to the
 * list or remove them. The constructor connects each button and installs this object as event
 * filter on the list and on its viewport. `eventFilter` then turns Delete, double-click and drag
 * events into the `ListView1_` handlers. Folder scans go through `AddFolderTree` with a yield
 * callback that runs window events and stops once `ProgramEndWatch` reports a watched window
 * closed. Each button handler runs its steps as numbered statements of a `Statements` object built
 * with the dialogs and the handler's name.
 */
#include "ImageListCommands.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "app/AddFolder.h"
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "app/ProgramEndWatch.h"
#include "core/FolderWalk.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/System.h"

namespace tolvane {

namespace {

// The local files of a drag, in the order the source gives them.
QStringList DroppedPaths(const QMimeData& data) {
    // Non-local URLs are skipped. Data with no URLs gives an empty list, and drag-over then
    // refuses the drag.
    QStringList paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) paths << files::PathFromFileUrl(url);
    }
    return paths;
}

}  // namespace

ImageListCommands::ImageListCommands(Form1& form)
    : QObject(&form),
      form_(form),
      endWatch_(new ProgramEndWatch(this)),
      letEventsRun_(&LetEventsRun) {
    endWatch_->watch(form);
    connect(form.PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(form.PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
    connect(form.PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(form.PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    // The list decides nothing by itself: drops, double-clicks and the
    // Delete key all come here.
    form.ListView1->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Key presses reach the list widget itself, while mouse and drag events reach its viewport, so
    // both accept drops and both are filtered.
    form.ListView1->setAcceptDrops(true);
    form.ListView1->viewport()->setAcceptDrops(true);
    form.ListView1->installEventFilter(this);
    form.ListView1->viewport()->installEventFilter(this);
}

void ImageListCommands::endWith(QWidget& window) {
    endWatch_->watch(window);
}

// Once a window was closed the program is ending, for good: nothing resets
// this, so a scan started inside another one's events stops as well.
bool ImageListCommands::letEventsRunUnlessEnded() {
    // Tested both before and after: events that run may close a window, and the walk must stop as
    // soon as that happens.
    if (endWatch_->ended()) return false;
    letEventsRun_();
    return !endWatch_->ended();
}

void ImageListCommands::AddListRow(const QString& path) {
    AppendRow(*form_.ListView1, path);
}

void ImageListCommands::RemoveSelectedRow() {
    try {
        RemoveRow(*form_.ListView1, SelectedRow(*form_.ListView1));
    } catch (...) {
        // No row selected, or it is gone already: nothing to remove.
    }
}

void ImageListCommands::ListView1_DblClick() {
    RemoveSelectedRow();
}

void ImageListCommands::ListView1_KeyDown(int keyCode) {
    if (keyCode == kDeleteKey) RemoveSelectedRow();
}

bool ImageListCommands::ListView1_OLEDragOver(const QMimeData& data) const {
    return !DroppedPaths(data).isEmpty();
}

void ImageListCommands::ListView1_OLEDragDrop(const QMimeData& data) {
    AddDroppedPaths(DroppedPaths(data));
}

void ImageListCommands::AddDroppedPaths(const QStringList& paths) {
    // Both callbacks are built once and shared by every dropped path.
    const AddRowFn addRow = [this](const QString& row) { AddListRow(row); };
    const YieldFn yield = [this] { return letEventsRunUnlessEnded(); };
    for (const QString& path : paths) {
        bool ended = false;
        Unreported("Form1.ListView1_OLEDragDrop", [&] {
            // A path that vanished between drag and drop is passed over.
            if (!PathCanBeExamined(path)) return;
            if (IsWalkableFolder(path)) {
                // A false result from the walk is taken as the program ending, and the remaining
                // paths are skipped.
                ended =
                    !AddFolderTree(path, QStringLiteral("*.*"), addRow, yield, RootRepair::None);
            } else {
                AddListRow(path);
            }
        });
        // A window was closed while a folder was gathered: the program ends.
        if (ended) return;
    }
}

void ImageListCommands::PushButton1_Click() {
    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton1_Click"));
    QString answer;
    QString folder;
    s(100, [&] {
        // The extension defaults to "jpg". An empty answer ends the command, and the answer is
        // saved before the folder is asked for.
        answer = form_.context().dialogs.inputBox(&form_, kExtensionPrompt,
                                                  QString::fromLatin1(kApplicationTitle),
                                                  QStringLiteral("jpg"));
    });
    if (s.test(102, [&] { return answer.isEmpty(); })) return;
    s(104, [&] { form_.context().settings.write(keys::kExtension, answer); });
    s(106, [&] {
        folder = AddFolder::BrowseForFolder(form_.context().dialogs, &form_,
                                            AddFolder::kSelectFolderPrompt);
    });
    if (s.test(108, [&] { return folder.isEmpty(); })) return;
    s(110, [&] { form_.pointer().setCode(PointerRules::kBusy); });
    // The pattern is "*." plus the answer, so "png" gives "*.png" and "*" gives "*.*". Unlike a
    // drop, the root is repaired. The last callback runs the walk's steps through the same `s`, so
    // they are numbered and reported like this handler's own.
    AddFolderTree(
        folder, QStringLiteral("*.") + answer, [this](const QString& row) { AddListRow(row); },
        [this] { return letEventsRunUnlessEnded(); }, RootRepair::Repair,
        [&s](int statement, const std::function<void()>& body) { s(statement, body); });
    // Reached after the walk whether or not it stopped early.
    s(132, [&] { form_.pointer().setCode(PointerRules::kDefault); });
}

void ImageListCommands::PushButton3_Click() {
    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton3_Click"));
    s(100, [&] { RemoveAllRows(*form_.ListView1); });
}

void ImageListCommands::PushButton4_Click() {
    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton4_Click"));
    QStringList parts;
    // Every field is set again on each click, so a previous choice never carries over.
    s(100, [&] { CommonDialog1.fileName.clear(); });
    s(102, [&] { CommonDialog1.flags = kOpenFlags; });
    s(104, [&] { CommonDialog1.dialogTitle = kAddFilesTitle; });
    s(106, [&] { CommonDialog1.filter = kAddFilesFilter; });
    s(108, [&] {
        Dialogs::OpenFileRequest request;
        request.title = CommonDialog1.dialogTitle;
        request.filter = CommonDialog1.filter;
        // `kOpenFlags` has bit 0x200 set, so multi-select is on.
        request.multiSelect = (CommonDialog1.flags & 0x200) != 0;
        request.maxLength = CommonDialog1.maxFileSize;
        CommonDialog1.fileName = form_.context().dialogs.openFiles(&form_, request);
    });
    if (s.test(110, [&] { return CommonDialog1.fileName.isEmpty(); })) return;
    // One part is a single full path. Several parts are the folder followed by file names. For
    // example, folder "/pics" with "a.jpg" and "b.jpg" gives the rows "/pics/a.jpg" and
    // "/pics/b.jpg".
    s(112, [&] { parts = CommonDialog1.fileName.split(QChar(u'\0'), Qt::KeepEmptyParts); });
    if (s.test(114, [&] { return parts.size() == 1; })) {
        QString path;
        s(116, [&] { path = parts.value(0); });
        s(118, [&] { AddListRow(path); });
        return;
    }
    if (s.test(120, [&] { return parts.size() >= 2; })) {
        qsizetype first = 1;
        qsizetype last = 0;
        s(122, [&] { first = 1; });
        s(124, [&] { last = parts.size() - 1; });
        // Index 0 is the folder, so names start at 1.
        for (qsizetype i = first; i <= last; ++i) {  // 126 ... 134
            QString path;
            s(128, [&] { path = parts.at(0) + QLatin1Char('/') + parts.at(i); });
            s(130, [&] { path = RepairRoot(path); });
            s(132, [&] { AddListRow(path); });
        }
    }
}

void ImageListCommands::PushButton5_Click() {
    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton5_Click"));
    // Each listed name is joined to this folder to form its row.
    const QString samples = form_.context().programFolder + QStringLiteral("/Samples");
    QStringList names;
    s(100, [&] { names = ListFiles(samples, QStringLiteral("*.*")); });
    for (const QString& name : names) {  // 102
        s(104, [&] { AddListRow(samples + QLatin1Char('/') + name); });
    }
    // Stays No unless the box answers Yes, so the folder opens only on Yes.
    Dialogs::Answer answer = Dialogs::Answer::No;
    s(106, [&] {
        answer = form_.context().dialogs.messageBox(&form_, kSamplesQuestion,
                                                    QString::fromLatin1(kApplicationTitle),
                                                    Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    });
    s(108, [&] {
        // The trailing slash makes the URL name the folder itself.
        if (answer == Dialogs::Answer::Yes)
            form_.context().shell.open(QUrl::fromLocalFile(samples + QLatin1Char('/')));
    });
}

bool ImageListCommands::eventFilter(QObject* watched, QEvent* event) {
    QTreeWidget* list = form_.ListView1;
    switch (event->type()) {
        case QEvent::KeyPress:
            if (watched == list) {
                // Only the list gets key events, and returning true keeps its own Delete handling
                // from running.
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Delete) {
                    ListView1_KeyDown(kDeleteKey);
                    return true;
                }
            }
            break;
        // Only the viewport gets double-clicks. The event is consumed, so the list does not act on
        // it as well.
        case QEvent::MouseButtonDblClick:
            if (watched == list->viewport()) {
                ListView1_DblClick();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // The files are only read, never taken: the drop is answered as a
            // copy whatever the source proposes, since a move would tell it
            // to delete its originals. A source that offers no copy is
            // refused.
            auto* drop = static_cast<QDropEvent*>(event);
            // Enter and move only answer yes or no. Only the Drop event adds rows.
            const QMimeData* data = drop->mimeData();
            if (!data || !(drop->possibleActions() & Qt::CopyAction) ||
                !ListView1_OLEDragOver(*data)) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() == QEvent::Drop) ListView1_OLEDragDrop(*data);
            return true;
        }
        default:
            break;
    }
    // Every other event goes on to the list as usual.
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvane
