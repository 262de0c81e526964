#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "core/OutputNaming.h"

class QWidget;

namespace tolvane {

class Form1;
class Form2;
class ProgramEndWatch;
class ResultStore;

inline const QString kSavedMessage = QStringLiteral("Done.");

/// The format the main window's "Save Options" choose: BMP for "Save As
/// BMP", PNG for "Save As PNG", otherwise JPEG.
OutputFormat ChosenFormat(const Form1& form);

/// "Save Results": writes the kept picture of every row of the results list
/// into the output folder, as BMP, as JPEG at quality 85 or as PNG, under
/// the names the batch command gives them.
///
/// Rows are written one by one in list order on the window's thread; only
/// the encoding of the next rows' JPEG or PNG files is done ahead on the
/// other cores (see WorkAhead).
class SaveResults : public QObject {
  public:
    /// `chosenFormat` tells the format the user has chosen now; it is asked
    /// for every row, so a choice changed during the save counts from the
    /// next row. Closing `mainWindow` or `form` ends the save. While it
    /// saves, the push buttons of both windows do nothing.
    SaveResults(Form2& form, QWidget& mainWindow, std::function<OutputFormat()> chosenFormat,
                ResultStore& results);
    ~SaveResults() override;

    void PushButton6_Click();

    bool running() const { return running_; }

    /// What letting pending window events run between rows does; processes
    /// the window events unless replaced.
    void setLetEventsRun(std::function<void()> letEventsRun) {
        letEventsRun_ = std::move(letEventsRun);
    }

    /// How many files are encoded at once: 1 encodes each row in its turn on
    /// this thread alone; more also encode the next rows' JPEG files ahead on
    /// that many helper threads. One per core unless set.
    void setJobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }

  private:
    void tell(const QString& text, bool exclamation);

    Form2& form_;
    QWidget& mainWindow_;
    std::function<OutputFormat()> chosenFormat_;
    ResultStore& results_;
    ProgramEndWatch* endWatch_;
    std::function<void()> letEventsRun_;
    int jobs_;
    bool running_ = false;
};

}  // namespace tolvane
