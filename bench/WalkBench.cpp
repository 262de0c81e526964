// Folder scans over a generated tree of 20,000 files in 2,000 folders, the
// size the folder scan and a folder drop have to handle without a pause the
// user notices.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/FolderWalk.h"

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFoldersEach = 99;  // 20 + 20 * 99 = 2,000 folders
constexpr int kFilesEach = 10;       // 2,000 * 10 = 20,000 files

/// Made once for the whole program, removed when it ends.
const QString& Tree() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/walk-bench-XXXXXX"));
    static const bool made = [] {
        const auto fill = [](const QString& folder) {
            QDir().mkpath(folder);
            for (int f = 0; f < kFilesEach; ++f) {
                const char* ext = f % 2 == 0 ? "jpg" : "png";
                QFile file(folder + QStringLiteral("/pic%1.%2").arg(f).arg(QLatin1String(ext)));
                file.open(QIODevice::WriteOnly);
            }
        };
        for (int t = 0; t < kTopFolders; ++t) {
            const QString top = dir.path() + QStringLiteral("/top%1").arg(t);
            fill(top);
            for (int s = 0; s < kSubFoldersEach; ++s) fill(top + QStringLiteral("/sub%1").arg(s));
        }
        return true;
    }();
    (void)made;
    static const QString path = dir.path();
    return path;
}

void Scan(benchmark::State& state, const QString& pattern) {
    const QString& root = Tree();
    const tolvane::YieldFn noYield = [] { return true; };
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        tolvane::AddFolderTree(
            root, pattern, [&rows](const QString&) { ++rows; }, noYield,
            tolvane::RootRepair::Repair);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_AddFolderTreeAll(benchmark::State& state) {
    Scan(state, QStringLiteral("*.*"));
}
void BM_AddFolderTreeJpg(benchmark::State& state) {
    Scan(state, QStringLiteral("*.jpg"));
}

BENCHMARK(BM_AddFolderTreeAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFolderTreeJpg)->Unit(benchmark::kMillisecond);

}  // namespace
