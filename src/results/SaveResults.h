#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tolvane {

class Form1;
class Form2;
class ProgramEndWatch;
class ResultStore;

inline const QString kSavedMessage = QStringLiteral("Done.");

/// "Save Results": writes the kept picture of every row of the results list
/// into the output folder, as BMP or as JPEG at quality 85, under the names
/// the batch command gives them.
class SaveResults : public QObject {
  public:
    /// `mainWindow` holds the format choice, read for every row.
    SaveResults(Form2& form, Form1& mainWindow, ResultStore& results);
    ~SaveResults() override;

    void PushButton6_Click();

    bool running() const { return running_; }

    /// What letting pending window events run between rows does; processes
    /// the window events unless replaced.
    void setLetEventsRun(std::function<void()> letEventsRun) {
        letEventsRun_ = std::move(letEventsRun);
    }

  private:
    void tell(const QString& text, bool exclamation);

    Form2& form_;
    Form1& mainWindow_;
    ResultStore& results_;
    ProgramEndWatch* endWatch_;
    std::function<void()> letEventsRun_;
    bool running_ = false;
};

}  // namespace tolvane
