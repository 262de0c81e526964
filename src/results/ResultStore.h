#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Pipeline.h"
#include "platform/PrivateFiles.h"
#include "render/Canvas.h"

namespace tolvane {

/// The rendered pictures of the last run, each with the source it was made
/// from, kept until the next run replaces them. Pictures are held in memory
/// up to a budget; beyond it they move to a private cache folder, from which
/// picture() reads them back, so a long run of large pictures never holds
/// more than the budget in memory.
///
/// A result whose JPEG file was made during the run may be kept as that file
/// and its recipe instead of its pixels (a tenth of the memory for a
/// photograph): saving as JPEG writes the file as it is, and picture() makes
/// the pixels again from the recipe, exactly as they were. The first result
/// always keeps its pixels, which the previews show.
class ResultStore {
  public:
    /// The cache folder's name begins with this.
    static inline const QString kCacheFolderPrefix = QStringLiteral("tolvane-results-");

    static constexpr std::size_t kDefaultMemoryBudget = std::size_t{512} << 20;
    static constexpr std::size_t kSmallestMemoryBudget = std::size_t{256} << 20;
    static constexpr std::size_t kLargestMemoryBudget = std::size_t{1} << 30;

    /// The budget on a machine with `physicalMemory` bytes (0: unknown): an
    /// eighth of it, between 256 MiB and 1 GiB, so a run of twenty 12 MP
    /// photographs stays in memory on an ordinary machine while a small
    /// one keeps most of its memory for everything else.
    static std::size_t MemoryBudgetFor(std::uint64_t physicalMemory);

    /// `cacheParent` gives the folder the private cache folder is made in
    /// when a picture first has to move there.
    explicit ResultStore(std::function<QString()> cacheParent,
                         std::size_t memoryBudget = kDefaultMemoryBudget);
    ~ResultStore();
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    /// Forgets every result and every source of the run, and removes the
    /// cache folder.
    void clear();

    /// Notes a row the run took, whether or not it gave a result: a save
    /// never writes over any of these, a file that failed to load included.
    void addRunSource(const QString& sourcePath) { runSources_.append(sourcePath); }
    /// The rows the run took, in their order.
    const QStringList& runSources() const { return runSources_; }

    /// Keeps one result after the others, with its JPEG file when one was
    /// made from it (encoded from `picture` with what it carries) and the recipe
    /// it was made from. A result beyond the budget goes to the cache folder;
    /// when that cannot be written (a full disk, say), it and every later
    /// result of the run stay in memory instead, and takeCacheFailure() tells
    /// why once.
    void add(const QString& sourcePath, Canvas picture, pictures::Carried carried,
             QByteArray jpeg = {}, PictureRecipe recipe = {});

    /// Why the cache folder stopped taking results in this run, the first time
    /// it is asked; "" afterwards and while the cache works.
    QString takeCacheFailure();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    /// The source of result `index` (from 0).
    const QString& sourcePath(std::size_t index) const;
    /// The source's colour profile, carried into JPEG output.
    const pictures::Carried& carried(std::size_t index) const;
    /// The picture of result `index`, read back from the cache when it was
    /// moved there, or made again from its recipe. Throws Failure when that
    /// file cannot be read or the picture cannot be made.
    std::shared_ptr<const Canvas> picture(std::size_t index) const;
    /// The JPEG file made from result `index` during the run; empty when
    /// none is kept.
    const QByteArray& jpeg(std::size_t index) const;
    /// Whether result `index` is kept as its JPEG file and recipe only.
    bool keptAsRecipe(std::size_t index) const;
    /// Whether result `index` lives in the cache folder.
    bool inCache(std::size_t index) const;

    /// Bytes of pictures held in memory.
    std::size_t residentBytes() const { return residentBytes_; }
    std::size_t memoryBudget() const { return memoryBudget_; }
    /// The cache folder made last, or "" when no picture needed it.
    const QString& cacheFolder() const { return cache_.made(); }

    /// Whether a command (a run filling the store, a save reading it) is at
    /// work on it; another command leaves it alone meanwhile.
    bool busy() const { return busy_; }

    /// Marks the store busy for as long as it lives.
    class Work {
      public:
        explicit Work(ResultStore& store) : store_(store) { store_.busy_ = true; }
        ~Work() { store_.busy_ = false; }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

      private:
        ResultStore& store_;
    };

  private:
    struct Entry {
        QString sourcePath;
        pictures::Carried carried;
        std::shared_ptr<const Canvas> picture;  // null when in the cache or a recipe
        QString cacheFile;
        QByteArray jpeg;
        PictureRecipe recipe;  // kept only when the pixels are not
    };

    const Entry& at(std::size_t index) const;

    PrivateFolder cache_;
    std::size_t memoryBudget_;
    std::size_t residentBytes_ = 0;
    std::size_t filesMade_ = 0;
    std::vector<Entry> entries_;
    QStringList runSources_;
    bool cacheWorks_ = true;
    QString cacheFailure_;
    bool busy_ = false;
};

}  // namespace tolvane
