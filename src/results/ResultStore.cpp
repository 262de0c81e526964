#include "ResultStore.h"

#include <algorithm>
#include <utility>

#include "platform/Failure.h"

namespace tolvane {

ResultStore::ResultStore(std::function<QString()> cacheParent, std::size_t memoryBudget)
    : cache_(std::move(cacheParent), kCacheFolderPrefix), memoryBudget_(memoryBudget) {}

ResultStore::~ResultStore() = default;

std::size_t ResultStore::MemoryBudgetFor(std::uint64_t physicalMemory) {
    if (physicalMemory == 0) return kDefaultMemoryBudget;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(physicalMemory / 8, kSmallestMemoryBudget, kLargestMemoryBudget));
}

void ResultStore::clear() {
    entries_.clear();
    runSources_.clear();
    residentBytes_ = 0;
    filesMade_ = 0;
    cacheWorks_ = true;
    cacheFailure_.clear();
    cache_.remove();
}

void ResultStore::add(const QString& sourcePath, Canvas picture, pictures::Carried carried,
                      QByteArray jpeg, PictureRecipe recipe) {
    // A transparent picture's own colours stay in memory whatever becomes of
    // its pixels, and count against the budget like them.
    if (carried.transparency) residentBytes_ += carried.transparency->byteSize();
    Entry entry{sourcePath, std::move(carried), nullptr, QString(), QByteArray(), PictureRecipe()};
    const std::size_t pixels = picture.byteSize();
    const auto compact = static_cast<std::size_t>(jpeg.size() + recipe.bytes.size());
    // Kept as its file and recipe when that is much smaller than the pixels;
    // the pixels then go at once, for the next picture to be made in.
    const bool asRecipe =
        !entries_.empty() && !jpeg.isEmpty() && !recipe.bytes.isEmpty() && compact < pixels / 2;
    if (asRecipe && residentBytes_ + compact <= memoryBudget_) {
        entry.jpeg = std::move(jpeg);
        entry.recipe = std::move(recipe);
        residentBytes_ += compact;
        picture = Canvas();
    } else if (residentBytes_ + pixels + static_cast<std::size_t>(jpeg.size()) <= memoryBudget_) {
        entry.picture = std::make_shared<const Canvas>(std::move(picture));
        entry.jpeg = std::move(jpeg);
        residentBytes_ += pixels + static_cast<std::size_t>(entry.jpeg.size());
    } else {
        // The pictures kept so far stay where they are; the newcomer goes
        // to disk, so nothing already kept is touched again.
        if (cacheWorks_) {
            try {
                const QString file =
                    cache_.path() + QStringLiteral("/result-%1.raw").arg(filesMade_ + 1);
                WriteRawCanvas(picture, file);
                entry.cacheFile = file;
                ++filesMade_;
            } catch (const std::exception& e) {
                // A full disk fails every picture after the first alike:
                // the rest of the run stays in memory, told once.
                cacheWorks_ = false;
                cacheFailure_ = DescribeException(e);
            }
        }
        if (entry.cacheFile.isEmpty()) {
            if (asRecipe) {
                entry.jpeg = std::move(jpeg);
                entry.recipe = std::move(recipe);
                residentBytes_ += compact;
            } else {
                entry.jpeg = std::move(jpeg);
                residentBytes_ += pixels + static_cast<std::size_t>(entry.jpeg.size());
                entry.picture = std::make_shared<const Canvas>(std::move(picture));
            }
        }
    }
    entries_.push_back(std::move(entry));
}

QString ResultStore::takeCacheFailure() {
    return std::exchange(cacheFailure_, QString());
}

const ResultStore::Entry& ResultStore::at(std::size_t index) const {
    if (index >= entries_.size()) throw Failure(failures::kInvalidArgument);
    return entries_[index];
}

const QString& ResultStore::sourcePath(std::size_t index) const {
    return at(index).sourcePath;
}

const pictures::Carried& ResultStore::carried(std::size_t index) const {
    return at(index).carried;
}

std::shared_ptr<const Canvas> ResultStore::picture(std::size_t index) const {
    const Entry& entry = at(index);
    if (entry.picture) return entry.picture;
    if (entry.cacheFile.isEmpty())
        return std::make_shared<const Canvas>(RemakeShadowed(entry.recipe));
    return std::make_shared<const Canvas>(ReadRawCanvas(entry.cacheFile));
}

const QByteArray& ResultStore::jpeg(std::size_t index) const {
    return at(index).jpeg;
}

bool ResultStore::keptAsRecipe(std::size_t index) const {
    const Entry& entry = at(index);
    return !entry.picture && entry.cacheFile.isEmpty();
}

bool ResultStore::inCache(std::size_t index) const {
    return !at(index).cacheFile.isEmpty();
}

}  // namespace tolvane
