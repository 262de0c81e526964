#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/AppContext.h"

namespace tolvane {

class BatchRun;
class Form1;
class Form2;
class ImageListCommands;
class ResultStore;
class SaveResults;
class Splash;

/// The windows of one run of the program and the commands attached to
/// them, wired together.
class Program {
  public:
    /// Where the program keeps its own files while it runs.
    struct Folders {
        /// The scratch bitmap's folder is made in here (TEMP, TMPDIR, ...).
        std::function<QString()> temp;
        /// Results beyond the memory budget are kept in a folder made here.
        std::function<QString()> cache;
    };
    static Folders DefaultFolders();
    /// Removes the scratch and cache folders that programs killed or crashed
    /// before they could tidy up left in `folders`. Every start does this,
    /// with a window or without, so a killed run's cache never stays.
    static void SweepLeftBehind(const Folders& folders) noexcept;

    explicit Program(AppContext& context, Folders folders = DefaultFolders());
    ~Program();

    /// Loads the main window (splash included) and shows it.
    void start();
    /// What is left of the command line once Qt has taken its own options
    /// (`argv[1]` to `argv[argc - 1]`): the files and folders to open, each
    /// as its own bytes and made absolute against the current folder. False
    /// with `unknown` set for an option nobody knows; after "--" everything
    /// is a path.
    static bool PathsToOpen(int argc, const char* const* argv, QStringList& paths,
                            QString& unknown);
    /// Files and folders the program was started with ("Open With"): once
    /// the event loop runs, they are added to the list as a drop of them
    /// would add them.
    void openWith(const QStringList& paths);

    Form1& form1() { return *form1_; }
    Splash& splash() { return *splash_; }
    ImageListCommands& imageList() { return *imageList_; }
    BatchRun& batchRun() { return *batchRun_; }
    ResultStore& results() { return *results_; }

    /// The results window, loaded (Form_Load) the first time it is asked for.
    Form2& form2();
    bool form2Loaded() const { return form2_ != nullptr; }
    /// "Save Results", which comes with the results window (loaded here when
    /// it is not yet).
    SaveResults& saveResults() {
        form2();
        return *saveResults_;
    }

  private:
    AppContext& context_;
    // Declared first, so that the windows that use it go before it does.
    std::unique_ptr<ResultStore> results_;
    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Splash> splash_;
    std::unique_ptr<Form2> form2_;
    ImageListCommands* imageList_;
    BatchRun* batchRun_;
    SaveResults* saveResults_ = nullptr;
};

}  // namespace tolvane
