// What every fuzz target shares: an offscreen application, made once, so the
// image plugins and fonts are there as they are in the program.

#include <QGuiApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives as long as the process; libFuzzer never returns from its loop.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}
