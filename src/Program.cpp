#include "Program.h"

#include <QRadioButton>
#include <QTimer>
#include <cstring>

#include "app/Form1.h"
#include "imagelist/ImageListCommands.h"
#include "platform/Files.h"
#include "platform/PrivateFiles.h"
#include "platform/System.h"
#include "results/BatchRun.h"
#include "results/Form2.h"
#include "results/ResultStore.h"
#include "results/SaveResults.h"
#include "splash/Splash.h"

namespace tolvane {

Program::Folders Program::DefaultFolders() {
    return Folders{[] { return TempFolder(); }, [] { return UserCacheFolder(); }};
}

void Program::SweepLeftBehind(const Folders& folders) noexcept {
    try {
        if (folders.temp) SweepLeftBehindFolders(folders.temp(), BatchRun::kScratchFolderPrefix);
        if (folders.cache) SweepLeftBehindFolders(folders.cache(), ResultStore::kCacheFolderPrefix);
    } catch (...) {
        // A later start sweeps what this one could not.
    }
}

Program::Program(AppContext& context, Folders folders)
    : context_(context),
      results_(std::make_unique<ResultStore>(std::move(folders.cache),
                                             ResultStore::MemoryBudgetFor(PhysicalMemoryBytes()))),
      form1_(std::make_unique<Form1>(context)),
      splash_(std::make_unique<Splash>(context)),
      imageList_(new ImageListCommands(*form1_)),
      batchRun_(new BatchRun(
          *form1_, [this]() -> Form2& { return form2(); }, *results_, std::move(folders.temp))) {
    form1_->splashShow = [this] { splash_->SplashShow(); };
}

Program::~Program() {
    // The results window returns to the main window, so it goes first.
    form2_.reset();
    // The list's event filters look at the main window's controls, which
    // are taken down with the window before its other children.
    delete imageList_;
}

void Program::start() {
    form1_->Form_Load();
    form1_->show();
}

bool Program::PathsToOpen(int argc, const char* const* argv, QStringList& paths, QString& unknown) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!optionsDone && std::strcmp(a, "--") == 0) {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && a[0] == '-' && a[1] != '\0') {
            unknown = QString::fromLocal8Bit(a);
            return false;
        }
        // A file manager names absolute paths; one typed in a terminal is
        // taken from where the program was started.
        paths << files::AbsolutePath(files::NameFromNative(a));
    }
    return true;
}

void Program::openWith(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QTimer::singleShot(0, form1_.get(), [this, paths] { imageList_->AddDroppedPaths(paths); });
}

Form2& Program::form2() {
    if (!form2_) {
        auto window = std::make_unique<Form2>(context_, *form1_);
        window->Form_Load();
        saveResults_ = new SaveResults(
            *window, *form1_, [&form1 = *form1_] { return ChosenFormat(form1); }, *results_);
        imageList_->endWith(*window);
        form2_ = std::move(window);
    }
    return *form2_;
}

}  // namespace tolvane
