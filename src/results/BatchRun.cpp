#include "BatchRun.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSize>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "app/ProgramEndWatch.h"
#include "core/Pipeline.h"
#include "core/RenderAhead.h"
#include "core/WorkAhead.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/PrivateFiles.h"
#include "platform/System.h"
#include "results/Form2.h"
#include "results/ResultStore.h"
#include "results/SaveResults.h"

#include <QScopedValueRollback>

namespace tolvane {

BatchRun::BatchRun(Form1& form, std::function<Form2&()> resultsWindow, ResultStore& results,
                   std::function<QString()> tempFolder)
    : QObject(&form),
      form_(form),
      resultsWindow_(std::move(resultsWindow)),
      results_(results),
      scratch_(std::move(tempFolder), kScratchFolderPrefix),
      endWatch_(new ProgramEndWatch(this)),
      letEventsRun_(&LetEventsRun),
      jobs_(DefaultJobCount()) {
    connect(form.PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    endWatch_->watch(form);
}

BatchRun::~BatchRun() = default;

QString BatchRun::scratchPath() const {
    return scratch_.made().isEmpty() ? QString()
                                     : scratch_.made() + QLatin1Char('/') + kScratchName;
}

void BatchRun::tell(const QString& text) {
    form_.context().dialogs.messageBox(&form_, text, QString::fromLatin1(kApplicationTitle),
                                       Dialogs::Icon::None, Dialogs::Buttons::Ok);
}

namespace {

// One run's rows and the pictures made ahead of their turn.
class RowMaker {
  public:
    RowMaker(Form1& form, int jobs, long long rows)
        : form_(form), rows_(rows), ahead_(jobs > 1 ? jobs : 0, jobs + 1) {}

    // The pictures of the next rows are made ahead, one more than there are
    // helpers, so that a helper is never idle while the one it made waits.
    // Asking reads the list and the width as they are now; every row reads
    // them again in its turn and takes a picture made ahead only when it is
    // the one the turn asks for.
    void askAhead(long long i) {
        try {
            const long long rows = std::min(rows_, RowCount(*form_.ListView1));
            const std::int32_t width = WidthFromText(form_.Text1->text());
            // With JPG chosen, the helpers also make the file a save would
            // write, so that the results can be kept as files.
            const bool jpeg = ChosenFormat(form_) == OutputFormat::Jpeg;
            asked_ = std::max(asked_, i - 1);
            while (asked_ < rows && ahead_.hasRoom()) {
                ++asked_;
                ahead_.ask(asked_, RowText(*form_.ListView1, asked_), width, jpeg);
            }
        } catch (...) {
            // Nothing asked for: those rows are made in their turn.
        }
    }

    // The picture of the row whose source is `source`, shadow drawn: the
    // one made ahead when it is the one this turn asks for, else made now.
    // The width is read afresh for every picture (statement 136); it is
    // known before the load, since the picture is decoded straight onto a
    // canvas with room for its shadow. A width that cannot be read is kept
    // for 136 to tell, and the picture is made without a shadow, as if the
    // renderer had not run.
    void make(long long i, const QString& source) {
        std::int32_t width = 0;
        try {
            width = WidthFromText(form_.Text1->text());
        } catch (...) {
            widthFailure_ = std::current_exception();
        }
        std::optional<RenderAhead::Outcome> made = ahead_.take(i, source, width);
        if (!made) {
            surface_ = RenderShadowed(source, width);
            return;
        }
        ++takenAhead_;
        if (made->failure) std::rethrow_exception(made->failure);
        surface_ = std::move(made->picture);
        jpeg_ = std::move(made->jpeg);
    }

    // A width that could not be read for this row is told now.
    void checkWidth() {
        if (std::exception_ptr failure = std::exchange(widthFailure_, nullptr))
            std::rethrow_exception(failure);
    }

    // Every row starts empty, so a picture that fails to load leaves nothing
    // behind to be taken for it.
    void startRow() {
        surface_.reset();
        jpeg_.clear();
        widthFailure_ = nullptr;
    }

    std::optional<ShadowedPicture>& surface() { return surface_; }
    QByteArray takeJpeg() { return std::exchange(jpeg_, {}); }
    long long takenAhead() const { return takenAhead_; }

  private:
    Form1& form_;
    const long long rows_;
    RenderAhead ahead_;
    long long asked_ = 0;
    long long takenAhead_ = 0;
    std::optional<ShadowedPicture> surface_;
    QByteArray jpeg_;
    std::exception_ptr widthFailure_;
};

bool ScratchExists(const QString& path) {
    return !files::ListDirectory(path, files::kPlain).empty();
}

void writeScratch(pictures::ScratchBitmap& file, const std::optional<ShadowedPicture>& surface,
                  const QString& path) {
    file.remove(path);
    if (surface) file.write(surface->canvas, path);
}

bool listRow(Form2& window, const std::optional<ShadowedPicture>& surface, const QString& source) {
    if (!surface) return false;
    AppendRow(*window.ListView1, source);
    return true;
}

}  // namespace

bool BatchRun::widthIsNotNumeric() const {
    return CheckWidthText(form_.Text1->text()) == WidthCheck::NotNumeric;
}

bool BatchRun::widthIsOutOfRange() const {
    return CheckWidthText(form_.Text1->text()) != WidthCheck::Ok;
}

Form2& BatchRun::emptyResultsWindow() {
    Form2& window = resultsWindow_();
    if (!watchingResults_) {
        endWatch_->watch(window);
        watchingResults_ = true;
    }
    RemoveAllRows(*window.ListView1);
    results_.clear();
    return window;
}

void BatchRun::showProgress(long long i, long long n) {
    form_.ProgressBar1->setValue(
        RoundToInt32(static_cast<double>(i) / static_cast<double>(n) * 100.0));
}

std::optional<QString> BatchRun::sourceOfRow(long long i) const {
    // A row removed while events ran yields no result.
    if (i > RowCount(*form_.ListView1)) return std::nullopt;
    return RowText(*form_.ListView1, i);
}

// The picture is read back into the canvas it was written from, so the round
// trip needs no second copy of it; the row listed at 148 gets it, or goes
// again, so a row and its picture are kept together or not at all.
void BatchRun::keepPicture(Form2& window, const QString& source, ShadowedPicture& surface,
                           QByteArray jpeg, const QString& scratchPath) {
    try {
        pictures::ReadScratchBitmap(scratchPath, surface.canvas);
    } catch (...) {
        RemoveRow(*window.ListView1, RowCount(*window.ListView1));
        throw;
    }
    // A file made for JPG is no use once another format is chosen.
    if (ChosenFormat(form_) != OutputFormat::Jpeg) jpeg.clear();
    results_.add(source, std::move(surface.canvas), surface.carried, std::move(jpeg),
                 std::move(surface.recipe));
    const QString cacheFailure = results_.takeCacheFailure();
    if (!cacheFailure.isEmpty())
        throw Failure(QStringLiteral("The results cannot be kept on disk (%1); this run keeps the "
                                     "rest in memory")
                          .arg(cacheFailure));
}

// Both previews show the first result: the source picture it was made from
// (it lies untouched at the result's top-left, so the before preview is that
// part of the result rather than the file decoded a second time) and the
// picture itself. Without a result they are empty.
void BatchRun::showFirstResult(Form2& window, bool before) {
    (before ? window.setBeforePicture(QImage()) : window.setAfterPicture(QImage()));
    if (results_.empty()) return;
    const std::shared_ptr<const Canvas> first = results_.picture(0);
    if (before) {
        window.setBeforePicture(
            pictures::ImageView(first, firstSource_.width(), firstSource_.height()));
    } else {
        window.setAfterPicture(pictures::ImageView(first, first->width(), first->height()));
    }
}

void BatchRun::PushButton2_Click() {
    // The run lets window events run between pictures: a second press of
    // the button, or one made while a save is reading the results, is let
    // go by.
    if (running_ || results_.busy()) return;
    // Set while busy and cleared however the work ends.
    const QScopedValueRollback<bool> running(running_, true);
    endWatch_->reset();
    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton2_Click"));

    if (s.test(100, [&] { return widthIsNotNumeric(); }))
        return s(186, [&] { tell(kAskForWidthMessage); });
    if (s.test(102, [&] { return widthIsOutOfRange(); }))
        return s(184, [&] { tell(kWidthRangeMessage); });
    if (s.test(104, [&] { return RowCount(*form_.ListView1) < 1; }))
        return s(182, [&] { tell(kNoFilesMessage); });

    const ResultStore::Work work(results_);
    s(106, [&] { form_.pointer().setCode(PointerRules::kBusy); });
    const auto backToRest = [&] {
        s(168, [&] { form_.ProgressBar1->setValue(0); });
        s(170, [&] { form_.pointer().setCode(PointerRules::kDefault); });
    };
    Form2* window = nullptr;
    s(110, [&] { window = &emptyResultsWindow(); });
    // The scratch folder is made before the first picture: when the
    // temporary folder cannot take it, that is told once, not once a row.
    QString scratchPath;
    s(142, [&] { scratchPath = scratch_.path() + QLatin1Char('/') + kScratchName; });
    if (!window || scratchPath.isEmpty()) return backToRest();

    // Lets window events run; false once a window was closed meanwhile,
    // which ends the program and so the run.
    const auto yield = [&](int statement) {
        s(statement, [&] { letEventsRun_(); });
        return !endWatch_->ended();
    };
    const long long n = RowCount(*form_.ListView1);  // 114: read once
    RowMaker rows(form_, jobs_, n);
    // The scratch file of every row; what it keeps aside between rows goes
    // when the run ends, however it ends.
    pictures::ScratchBitmap scratchFile;
    firstSource_ = QSize();
    takenAhead_ = 0;
    for (long long i = 1; i <= n; ++i) {
        if (!yield(116)) return;
        s(118, [&] { showProgress(i, n); });
        std::optional<QString> source;
        s(120, [&] { source = sourceOfRow(i); });
        rows.askAhead(i);
        if (source) {
            // A save protects every file the run took, not only those that
            // gave a result.
            results_.addRunSource(*source);
            rows.startRow();  // 126
            std::optional<ShadowedPicture>& surface = rows.surface();
            s(130, [&] { rows.make(i, *source); });
            rows.askAhead(i + 1);
            s(136, [&] { rows.checkWidth(); });
            s(142, [&] { scratchPath = scratch_.path() + QLatin1Char('/') + kScratchName; });
            // Nothing an earlier pass left at the scratch path counts for this row.
            s(144, [&] { writeScratch(scratchFile, surface, scratchPath); });
            if (s.test(146, [&] { return ScratchExists(scratchPath); })) {
                bool listed = false;
                s(148, [&] { listed = listRow(*window, surface, *source); });
                s(152, [&] {
                    if (!listed) return;
                    if (results_.empty())
                        firstSource_ = QSize(surface->imageWidth, surface->imageHeight);
                    keepPicture(*window, *source, *surface, rows.takeJpeg(), scratchPath);
                });
                s(158, [&] { scratchFile.remove(scratchPath); });
            }
        }
        if (!yield(160) || !yield(162)) return;
    }
    takenAhead_ = rows.takenAhead();

    backToRest();
    s(174, [&] { showFirstResult(*window, false); });
    s(176, [&] { showFirstResult(*window, true); });
    s(178, [&] { window->show(); });
    s(180, [&] { form_.hide(); });
}

}  // namespace tolvane
