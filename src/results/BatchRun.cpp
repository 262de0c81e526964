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
#include <thread>

#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/ListView.h"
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
#include "results/ProgramEndWatch.h"
#include "results/ResultStore.h"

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

void BatchRun::PushButton2_Click() {
    // The run lets window events run between pictures: a second press of
    // the button, or one made while a save is reading the results, is let
    // go by.
    if (running_ || results_.busy()) return;
    // Set while busy and cleared however the work ends.
    const QScopedValueRollback<bool> running(running_, true);
    endWatch_->reset();

    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form1.PushButton2_Click"));
    QTreeWidget& list = *form_.ListView1;

    if (s.test(100,
               [&] { return CheckWidthText(form_.Text1->text()) == WidthCheck::NotNumeric; })) {
        s(186, [&] { tell(kAskForWidthMessage); });
        return;
    }
    if (s.test(102, [&] { return CheckWidthText(form_.Text1->text()) != WidthCheck::Ok; })) {
        s(184, [&] { tell(kWidthRangeMessage); });
        return;
    }
    if (s.test(104, [&] { return RowCount(list) < 1; })) {
        s(182, [&] { tell(kNoFilesMessage); });
        return;
    }

    const ResultStore::Work work(results_);
    s(106, [&] { form_.pointer().setCode(PointerRules::kBusy); });
    const auto backToRest = [&] {
        s(168, [&] { form_.ProgressBar1->setValue(0); });
        s(170, [&] { form_.pointer().setCode(PointerRules::kDefault); });
    };

    Form2* window = nullptr;
    s(110, [&] {
        window = &resultsWindow_();
        if (!watchingResults_) {
            endWatch_->watch(*window);
            watchingResults_ = true;
        }
        RemoveAllRows(*window->ListView1);
        results_.clear();
    });
    // The scratch folder is made before the first picture: when the
    // temporary folder cannot take it, that is told once, not once a row.
    QString scratchPath;
    s(142, [&] { scratchPath = scratch_.path() + QLatin1Char('/') + kScratchName; });
    if (!window || scratchPath.isEmpty()) {
        backToRest();
        return;
    }

    // The count is read once; rows added or removed meanwhile do not change it.
    const long long n = RowCount(list);  // 114

    // The pictures of the next rows are made ahead, one more than there are
    // helpers, so that a helper is never idle while the one it made waits.
    // Asking reads the list and the width as they are now; every row reads
    // them again in its turn and takes a picture made ahead only when it is
    // the one the turn asks for.
    takenAhead_ = 0;
    RenderAhead ahead(jobs_ > 1 ? jobs_ : 0, jobs_ + 1);
    long long asked = 0;
    const auto askAhead = [&](long long i) {
        try {
            const long long rows = std::min(n, RowCount(list));
            const std::int32_t width = WidthFromText(form_.Text1->text());
            // With JPG chosen, the helpers also make the file a save would
            // write, so that the results can be kept as files.
            const bool jpeg = !form_.Option1->isChecked();
            asked = std::max(asked, i - 1);
            while (asked < rows && ahead.hasRoom()) {
                ++asked;
                ahead.ask(asked, RowText(list, asked), width, jpeg);
            }
        } catch (...) {
            // Nothing asked for: those rows are made in their turn.
        }
    };
    // Lets window events run; false once a window was closed meanwhile,
    // which ends the program and so the run.
    const auto yield = [&](int statement) {
        s(statement, [&] { letEventsRun_(); });
        return !endWatch_->ended();
    };
    // The size of the picture the first result was made from: it lies
    // untouched at the result's top-left, so the before preview is that
    // part of the result rather than the file decoded a second time.
    QSize firstSource;
    // The scratch file of every row; what it keeps aside between rows goes
    // when the run ends, however it ends.
    ScratchBitmap scratchFile;
    for (long long i = 1; i <= n; ++i) {
        if (!yield(116)) return;
        s(118, [&] {
            form_.ProgressBar1->setValue(
                RoundToInt32(static_cast<double>(i) / static_cast<double>(n) * 100.0));
        });
        // A row removed while events ran yields no result.
        std::optional<QString> source;
        s(120, [&] {
            if (i <= RowCount(list)) source = RowText(list, i);
        });
        askAhead(i);
        if (source) {
            // The surface starts empty for every row (126), so a picture
            // that fails to load leaves nothing behind to be taken for it.
            std::optional<ShadowedPicture> surface;
            QByteArray jpeg;
            std::exception_ptr widthFailure;
            s(130, [&] {
                // The width is read afresh for every picture (136). The
                // picture is decoded straight onto a canvas with room for
                // that shadow, so the width is known before the load; a
                // width that cannot be read is told at 136 and the picture
                // is kept without a shadow, as if the renderer had not run.
                std::int32_t width = 0;
                try {
                    width = WidthFromText(form_.Text1->text());
                } catch (...) {
                    widthFailure = std::current_exception();
                }
                std::optional<RenderAhead::Outcome> made = ahead.take(i, *source, width);
                if (!made) {
                    surface = RenderShadowed(*source, width);
                    return;
                }
                ++takenAhead_;
                if (made->failure) std::rethrow_exception(made->failure);
                surface = std::move(made->picture);
                jpeg = std::move(made->jpeg);
            });
            askAhead(i + 1);
            s(136, [&] {
                if (widthFailure) std::rethrow_exception(widthFailure);
            });
            s(142, [&] { scratchPath = scratch_.path() + QLatin1Char('/') + kScratchName; });
            s(144, [&] {
                // Nothing an earlier pass left there counts for this row.
                scratchFile.remove(scratchPath);
                if (surface) scratchFile.write(surface->canvas, scratchPath);
            });
            if (s.test(146,
                       [&] { return !files::ListDirectory(scratchPath, files::kPlain).empty(); })) {
                // The row and its picture are kept together or not at all.
                // The picture is read back into the canvas it was written
                // from, so the round trip needs no second copy of it.
                std::optional<Canvas> kept;
                s(152, [&] {
                    if (!surface) return;
                    ReadScratchBitmap(scratchPath, surface->canvas);
                    kept = std::move(surface->canvas);
                });
                s(148, [&] {
                    if (!kept) return;
                    // A file made for JPG is no use once BMP is chosen.
                    if (form_.Option1->isChecked()) jpeg.clear();
                    results_.add(*source, std::move(*kept), surface->iccProfile, std::move(jpeg),
                                 std::move(surface->recipe));
                    if (results_.size() == 1)
                        firstSource = QSize(surface->imageWidth, surface->imageHeight);
                    AppendRow(*window->ListView1, *source);
                    const QString cacheFailure = results_.takeCacheFailure();
                    if (!cacheFailure.isEmpty())
                        throw Failure(
                            QStringLiteral("The results cannot be kept on disk (%1); this run "
                                           "keeps the rest in memory")
                                .arg(cacheFailure));
                });
                s(158, [&] { scratchFile.remove(scratchPath); });
            }
        }
        if (!yield(160) || !yield(162)) return;
    }

    backToRest();
    // Both previews show the first result: the source picture it was made
    // from and the picture itself. Without a result they are empty.
    std::shared_ptr<const Canvas> first;
    s(174, [&] {
        window->setAfterPicture(QImage());
        if (results_.empty()) return;
        first = results_.picture(0);
        window->setAfterPicture(pictures::ImageView(first, first->width(), first->height()));
    });
    s(176, [&] {
        window->setBeforePicture(QImage());
        if (first)
            window->setBeforePicture(
                pictures::ImageView(first, firstSource.width(), firstSource.height()));
    });
    s(178, [&] { window->show(); });
    s(180, [&] { form_.hide(); });
}

}  // namespace tolvane
