#pragma once

#include <QString>
#include <functional>

#include "platform/Dialogs.h"
#include "platform/Settings.h"
#include "platform/System.h"

namespace tolvane {

/// What the windows need from the world outside them, handed in so that
/// tests can put scripted dialogs, a private settings file and a quiet shell
/// in their place.
struct AppContext {
    Dialogs& dialogs;
    SettingsStore& settings;
    Shell& shell;
    Waiter& waiter;
    RandomSource& random;
    /// The folder of the program, without a trailing "/": the hand cursor,
    /// the splash picture and the samples are looked for there.
    QString programFolder;
    /// Ends the program at once (closing either window does this).
    std::function<void()> endProgram;
};

}  // namespace tolvane
