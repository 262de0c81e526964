#include "SaveResults.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTreeWidget>
#include <algorithm>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include <QRadioButton>

#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "app/ProgramEndWatch.h"
#include "core/OutputNaming.h"
#include "core/Pipeline.h"
#include "core/WorkAhead.h"
#include "platform/Failure.h"
#include "platform/System.h"
#include "results/Form2.h"
#include "results/ResultStore.h"

#include <QScopedValueRollback>

namespace tolvane {

OutputFormat ChosenFormat(const Form1& form) {
    if (form.Option1->isChecked()) return OutputFormat::Bmp;
    if (form.Option3->isChecked()) return OutputFormat::Png;
    return OutputFormat::Jpeg;
}

SaveResults::SaveResults(Form2& form, QWidget& mainWindow,
                         std::function<OutputFormat()> chosenFormat, ResultStore& results)
    : QObject(&form),
      form_(form),
      mainWindow_(mainWindow),
      chosenFormat_(std::move(chosenFormat)),
      results_(results),
      endWatch_(new ProgramEndWatch(this)),
      letEventsRun_(&LetEventsRun),
      jobs_(DefaultJobCount()) {
    connect(form.PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    endWatch_->watch(form);
    endWatch_->watch(mainWindow);
}

SaveResults::~SaveResults() = default;

namespace {

// While it lives, pressing a push button of the given windows does nothing:
// their commands wait for the end of the work under way. Their look and
// their pointer rules stay as they are.
class ButtonsDoNothing {
  public:
    ButtonsDoNothing(std::initializer_list<QWidget*> windows) {
        for (QWidget* window : windows)
            for (QPushButton* button : window->findChildren<QPushButton*>())
                blockers_.emplace_back(button);
    }

  private:
    std::vector<QSignalBlocker> blockers_;
};

}  // namespace

void SaveResults::tell(const QString& text, bool exclamation) {
    form_.context().dialogs.messageBox(
        &form_, text, QString::fromLatin1(kApplicationTitle),
        exclamation ? Dialogs::Icon::Exclamation : Dialogs::Icon::None, Dialogs::Buttons::Ok);
}

void SaveResults::PushButton6_Click() {
    // Saving lets window events run between rows; a second press meanwhile,
    // or one while a run is filling the results, is let go by.
    if (running_ || results_.busy()) return;
    // Set while busy and cleared however the work ends.
    const QScopedValueRollback<bool> running(running_, true);
    const ResultStore::Work work(results_);
    endWatch_->reset();
    // Events run between rows, but no command starts meanwhile: "< Back"
    // would leave "Done." to turn up over the main window, and the main
    // window's commands have no business while its results are written.
    const ButtonsDoNothing buttonsWait{&form_, &mainWindow_};

    Statements s(form_.context().dialogs, &form_, QStringLiteral("Form2.PushButton6_Click"));
    QTreeWidget& list = *form_.ListView1;
    const QString folder = form_.Text1->text();

    if (s.test(106, [&] { return !OutputFolderExists(folder); })) {
        s(108, [&] { tell(kNoOutputFolderMessage, true); });
        return;
    }

    long long n = 0;
    QStringList sources;
    s(110, [&] {
        n = RowCount(list);
        for (long long k = 1; k <= n; ++k) sources << RowText(list, k);
    });
    // Names are handed out in row order, as the batch command hands them:
    // no result of this save replaces another one, or a file the run took,
    // even one that gave no result.
    OutputNamer namer(sources + results_.runSources());

    // The files of the next rows are encoded ahead, one more than there are
    // helpers. Each is made from the picture kept for that result, which no
    // command changes while this one runs; a row uses it only when, in its
    // own turn, it writes that result in the format it was encoded in.
    struct Encoded {
        OutputFormat format = OutputFormat::Jpeg;
        std::exception_ptr pictureFailure;  // the kept picture could not be read
        std::exception_ptr encodeFailure;
        QByteArray bytes;
    };
    struct Asked {
        long long row;
        std::shared_ptr<WorkAhead::Ticket> ticket;
        std::shared_ptr<Encoded> encoded;
    };
    std::deque<Asked> asked;
    WorkAhead ahead(jobs_ > 1 ? jobs_ : 0, jobs_ + 1);
    long long askedUpTo = 0;
    const auto askAhead = [&](long long k) {
        try {
            const OutputFormat format = chosenFormat_();
            if (format == OutputFormat::Bmp) return;  // BMP is written from the picture
            askedUpTo = std::max(askedUpTo, k - 1);
            const long long rows = std::min(n, RowCount(list));
            while (askedUpTo < rows && ahead.hasRoom()) {
                const long long row = ++askedUpTo;
                const auto index = static_cast<std::size_t>(row - 1);
                if (index >= results_.size() || results_.sourcePath(index) != RowText(list, row) ||
                    (format == OutputFormat::Jpeg && !results_.jpeg(index).isEmpty()))
                    continue;
                auto encoded = std::make_shared<Encoded>();
                encoded->format = format;
                auto ticket = ahead.ask([this, index, encoded]() noexcept {
                    std::shared_ptr<const Canvas> picture;
                    try {
                        picture = results_.picture(index);
                    } catch (...) {
                        encoded->pictureFailure = std::current_exception();
                        return;
                    }
                    try {
                        encoded->bytes =
                            EncodeResult(*picture, results_.carried(index), encoded->format);
                    } catch (...) {
                        encoded->encodeFailure = std::current_exception();
                    }
                });
                if (!ticket) break;
                asked.push_back(Asked{row, std::move(ticket), std::move(encoded)});
            }
        } catch (...) {
            // Nothing asked for: those rows encode in their turn.
        }
    };
    // The file encoded ahead for row k, if any; whatever was asked for rows
    // up to k is let go.
    const auto takeAhead = [&](long long k, OutputFormat wanted) -> std::shared_ptr<Encoded> {
        std::shared_ptr<Encoded> found;
        while (!asked.empty() && asked.front().row <= k) {
            Asked a = std::move(asked.front());
            asked.pop_front();
            if (a.row == k && a.encoded->format == wanted) {
                ahead.finish(*a.ticket);
                found = std::move(a.encoded);
            } else {
                ahead.drop(*a.ticket);
            }
        }
        return found;
    };

    form_.pointer().setCode(PointerRules::kBusy);
    for (long long k = 1; k <= n; ++k) {
        // The window keeps painting while a long list is written.
        letEventsRun_();
        if (endWatch_->ended()) return;

        QString source;
        s(112, [&] { source = RowText(list, k); });
        askAhead(k);
        const auto write = [&](OutputFormat format) {
            // Each row is written with the picture made from its own source.
            const auto index = static_cast<std::size_t>(k - 1);
            const std::shared_ptr<Encoded> encoded = takeAhead(k, format);
            if (index >= results_.size() || results_.sourcePath(index) != source)
                throw Failure(QStringLiteral("The picture made from %1 is not kept").arg(source));
            if (format == OutputFormat::Jpeg && !results_.jpeg(index).isEmpty()) {
                // The file the run made from this very picture.
                WriteEncodedResult(results_.jpeg(index), namer.next(folder, source, format));
                return;
            }
            if (encoded) {
                if (encoded->pictureFailure) std::rethrow_exception(encoded->pictureFailure);
                const QString target = namer.next(folder, source, format);
                if (encoded->encodeFailure) std::rethrow_exception(encoded->encodeFailure);
                WriteEncodedResult(encoded->bytes, target);
                return;
            }
            const auto picture = results_.picture(index);
            WriteResult(*picture, results_.carried(index), namer.next(folder, source, format),
                        format);
        };
        OutputFormat format = OutputFormat::Jpeg;
        s(128, [&] { format = chosenFormat_(); });
        if (format == OutputFormat::Bmp) {
            s(130, [&] { write(OutputFormat::Bmp); });
        } else {
            s(132, [&] { write(format); });
        }
        askAhead(k + 1);
    }
    form_.pointer().setCode(PointerRules::kDefault);
    s(136, [&] { tell(kSavedMessage, false); });
}

}  // namespace tolvane
