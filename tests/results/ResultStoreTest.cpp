#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Failure.h"
#include "results/ResultStore.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::PatternCanvas;
using testing::SameCanvas;
using testing::TempFolder;

class ResultStoreTest : public ::testing::Test {
  protected:
    TempFolder files;
    QString parent = files.mkdir(QStringLiteral("cache"));
    // Room for two 20 x 10 pictures (stride 60) and no more.
    static constexpr std::size_t kTwoPictures = 2 * 60 * 10;
    ResultStore store{[this] { return parent; }, kTwoPictures};

    void addNumbered(int count) {
        for (int i = 0; i < count; ++i)
            store.add(QStringLiteral("/pics/%1.png").arg(i), PatternCanvas(20 - i % 3, 10),
                      pictures::Carried{QByteArray::number(i), {}});
    }
};

TEST_F(ResultStoreTest, BeyondTheBudgetPicturesMoveToAPrivateFolderAndComeBackTheSame) {
    addNumbered(5);
    ASSERT_EQ(store.size(), 5u);
    EXPECT_FALSE(store.inCache(0));
    EXPECT_FALSE(store.inCache(1));
    EXPECT_TRUE(store.inCache(2) && store.inCache(3) && store.inCache(4));
    EXPECT_LE(store.residentBytes(), store.memoryBudget());

    const QString folder = store.cacheFolder();
    EXPECT_EQ(QFileInfo(folder).absolutePath(), parent);
    EXPECT_FALSE(QFile::permissions(folder) &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                  QFile::WriteOther | QFile::ExeOther));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
    for (std::size_t i = 0; i < store.size(); ++i) {
        SCOPED_TRACE(i);
        const int n = static_cast<int>(i);
        EXPECT_EQ(store.sourcePath(i), QStringLiteral("/pics/%1.png").arg(n));
        EXPECT_EQ(store.carried(i).iccProfile, QByteArray::number(n));
        EXPECT_TRUE(SameCanvas(PatternCanvas(20 - n % 3, 10), *store.picture(i)));
        // Read back as often as asked.
        EXPECT_TRUE(SameCanvas(PatternCanvas(20 - n % 3, 10), *store.picture(i)));
    }
}

TEST_F(ResultStoreTest, TheNextRunAndTheEndRemoveEverything) {
    QString folder;
    {
        ResultStore local{[this] { return parent; }, 0};
        local.add(QStringLiteral("/a.png"), PatternCanvas(3, 3), {});
        folder = local.cacheFolder();
        ASSERT_TRUE(QFileInfo(folder).isDir());
        local.clear();
        EXPECT_TRUE(local.empty());
        EXPECT_FALSE(QFileInfo::exists(folder));
        local.add(QStringLiteral("/b.png"), PatternCanvas(4, 3), {});
        EXPECT_EQ(local.size(), 1u);
        EXPECT_TRUE(SameCanvas(PatternCanvas(4, 3), *local.picture(0)));
        folder = local.cacheFolder();
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(parent).isEmpty());
}

// A cache that cannot be written (a full disk, a folder gone) costs no
// result: the rest of the run stays in memory, and the reason is told once.
TEST_F(ResultStoreTest, ResultsThatCannotMoveToTheCacheStayInMemoryToldOnce) {
    addNumbered(2);
    EXPECT_EQ(store.takeCacheFailure(), QString());
    parent = files.file(QStringLiteral("no/such/folder"));
    for (int i = 2; i < 40; ++i)
        store.add(QStringLiteral("/pics/%1.png").arg(i), PatternCanvas(20, 10), {});
    EXPECT_EQ(store.size(), 40u);
    EXPECT_FALSE(store.takeCacheFailure().isEmpty());
    EXPECT_EQ(store.takeCacheFailure(), QString());
    for (std::size_t i = 2; i < 40; ++i) {
        EXPECT_FALSE(store.inCache(i));
        EXPECT_TRUE(SameCanvas(PatternCanvas(20, 10), *store.picture(i)));
    }
    // The next run tries the cache again.
    parent = files.path();
    store.clear();
    addNumbered(3);
    EXPECT_TRUE(store.inCache(2));
    EXPECT_EQ(store.takeCacheFailure(), QString());
}

TEST_F(ResultStoreTest, ADamagedCacheFileIsToldWhenItIsRead) {
    addNumbered(3);
    const QString file = store.cacheFolder() + QStringLiteral("/result-1.raw");
    ASSERT_TRUE(QFile::resize(file, 100));
    EXPECT_THROW(store.picture(2), Failure);
    EXPECT_TRUE(SameCanvas(PatternCanvas(20, 10), *store.picture(0)));
}

TEST_F(ResultStoreTest, ResultsKeptAsTheirFileAndRecipeCountThoseAgainstTheBudget) {
    const PictureRecipe recipe{QByteArray(10, 'r'), pictures::PictureFormat::Jpeg,
                               QStringLiteral("x.jpg"), 3};
    // The first result keeps its pixels (the previews show them), with its file.
    store.add(QStringLiteral("/pics/0.jpg"), PatternCanvas(20, 10), {}, "J", recipe);
    EXPECT_FALSE(store.keptAsRecipe(0));
    EXPECT_EQ(store.jpeg(0), QByteArray("J"));
    EXPECT_EQ(store.residentBytes(), 601u);
    // 20 bytes each after it, until the budget is spent; then the pixels
    // move to the cache folder as ever.
    for (int i = 1; i <= 30; ++i)
        store.add(QStringLiteral("/pics/%1.jpg").arg(i), PatternCanvas(20, 10), {},
                  QByteArray(10, 'j'), recipe);
    EXPECT_TRUE(store.keptAsRecipe(1) && store.keptAsRecipe(29));
    EXPECT_EQ(store.residentBytes(), 601u + 29 * 20);
    EXPECT_TRUE(store.inCache(30));
    EXPECT_TRUE(store.jpeg(30).isEmpty());
    EXPECT_TRUE(SameCanvas(*store.picture(30), PatternCanvas(20, 10)));
    // A recipe that no longer makes a picture is told when it is asked for.
    EXPECT_THROW(store.picture(1), Failure);
    // Without a file, or when the file is no smaller, the pixels are kept.
    store.clear();
    store.add(QStringLiteral("/pics/a.jpg"), PatternCanvas(20, 10), {});
    store.add(QStringLiteral("/pics/b.jpg"), PatternCanvas(20, 10), {}, QByteArray(), recipe);
    store.add(QStringLiteral("/pics/c.jpg"), PatternCanvas(20, 10), {}, QByteArray(300, 'j'),
              recipe);
    EXPECT_FALSE(store.keptAsRecipe(1) || store.keptAsRecipe(2));
}

TEST(ResultStoreBudget, AnEighthOfTheMachineBetweenAQuarterAndOneGibibyte) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const struct {
        std::uint64_t physical;
        std::size_t budget;
    } cases[] = {
        {0, ResultStore::kDefaultMemoryBudget},  // unknown
        {512 * kMiB, ResultStore::kSmallestMemoryBudget},
        {4096 * kMiB, 512 * kMiB},
        {6144 * kMiB, 768 * kMiB},
        {24576 * kMiB, ResultStore::kLargestMemoryBudget},
        {~std::uint64_t{0}, ResultStore::kLargestMemoryBudget},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultStore::MemoryBudgetFor(c.physical), c.budget) << c.physical;
}

}  // namespace
}  // namespace tolvane
