#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

#include "platform/PrivateFiles.h"

namespace tolvane {

class Form1;
class Form2;
class ProgramEndWatch;
class ResultStore;
struct ShadowedPicture;

/// "Start Adding": checks the width and the list, renders every row of the
/// main window's list, keeps each result with the row it came from, and
/// hands over to the results window.
///
/// Every picture passes through one scratch bitmap, "temp_image.bmp", in a
/// folder of the program's own inside the temporary folder (made on the
/// first run, removed with this object).
///
/// Everything the user sees happens on the window's thread, row by row in
/// list order; only the loading and drawing of the next few rows' pictures
/// is done ahead on the other cores (see RenderAhead), and a row takes such
/// a picture only when it is the one its turn would have made.
class BatchRun : public QObject {
  public:
    /// `resultsWindow` gives the results window, loading it on first use.
    /// `tempFolder` gives the temporary folder the scratch folder is made in.
    BatchRun(Form1& form, std::function<Form2&()> resultsWindow, ResultStore& results,
             std::function<QString()> tempFolder);
    ~BatchRun() override;

    void PushButton2_Click();

    /// Whether a run is under way (a second press meanwhile is ignored).
    bool running() const { return running_; }

    /// The scratch bitmap's path, once the scratch folder has been made.
    QString scratchPath() const;
    /// The scratch folder made last, or "" before the first run.
    const QString& scratchFolder() const { return scratch_.made(); }

    /// What "let pending window events run" does (statements 116, 160, 162);
    /// processes the window events unless replaced.
    void setLetEventsRun(std::function<void()> letEventsRun) {
        letEventsRun_ = std::move(letEventsRun);
    }

    /// How many pictures are made at once: 1 makes each row's picture in its
    /// turn on this thread alone; more also make the next rows' pictures
    /// ahead on that many helper threads. One per core unless set.
    void setJobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }
    int jobs() const { return jobs_; }
    /// How many rows of the last run took a picture that was made ahead.
    long long takenAhead() const { return takenAhead_; }

    static inline const QString kScratchName = QStringLiteral("temp_image.bmp");
    /// The scratch folder's name begins with this.
    static inline const QString kScratchFolderPrefix = QStringLiteral("tolvane-");

  private:
    void tell(const QString& text);
    bool widthIsNotNumeric() const;
    bool widthIsOutOfRange() const;
    /// The results window, loaded on first use, with no rows and no results.
    Form2& emptyResultsWindow();
    void showProgress(long long i, long long n);
    std::optional<QString> sourceOfRow(long long i) const;
    void keepPicture(Form2& window, const QString& source, ShadowedPicture& surface,
                     QByteArray jpeg, const QString& scratchPath);
    void showFirstResult(Form2& window, bool before);

    Form1& form_;
    std::function<Form2&()> resultsWindow_;
    ResultStore& results_;
    PrivateFolder scratch_;
    ProgramEndWatch* endWatch_;
    std::function<void()> letEventsRun_;
    int jobs_;
    long long takenAhead_ = 0;
    /// The size of the picture the first result was made from.
    QSize firstSource_;
    bool running_ = false;
    bool watchingResults_ = false;
};

}  // namespace tolvane
