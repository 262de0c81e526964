#include "ResultStore.h"

#include <algorithm>
#include <utility>

#include "platform/Failure.h"

namespace tolvane {

ResultStore::ResultStore(std::function<QString()> cacheParent, std::size_t memoryBudget)
    : cache_(std::move(cacheParent), QStringLiteral("tolvane-results-")),
      memoryBudget_(memoryBudget) {}

ResultStore::~ResultStore() = default;

std::size_t ResultStore::MemoryBudgetFor(std::uint64_t physicalMemory) {
    if (physicalMemory == 0) return kDefaultMemoryBudget;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(physicalMemory / 8, kSmallestMemoryBudget, kLargestMemoryBudget));
}

void ResultStore::clear() {
    entries_.clear();
    residentBytes_ = 0;
    filesMade_ = 0;
    cache_.remove();
}

void ResultStore::add(const QString& sourcePath, Canvas picture, QByteArray iccProfile) {
    Entry entry{sourcePath, std::move(iccProfile), nullptr, QString()};
    const std::size_t bytes = picture.byteSize();
    if (residentBytes_ + bytes <= memoryBudget_) {
        entry.picture = std::make_shared<const Canvas>(std::move(picture));
        residentBytes_ += bytes;
    } else {
        // The pictures kept so far stay where they are; the newcomer goes
        // to disk, so nothing already kept is touched again.
        entry.cacheFile = cache_.path() + QStringLiteral("/result-%1.raw").arg(filesMade_ + 1);
        WriteRawCanvas(picture, entry.cacheFile);
        ++filesMade_;
    }
    entries_.push_back(std::move(entry));
}

const ResultStore::Entry& ResultStore::at(std::size_t index) const {
    if (index >= entries_.size()) throw Failure(failures::kInvalidArgument);
    return entries_[index];
}

const QString& ResultStore::sourcePath(std::size_t index) const {
    return at(index).sourcePath;
}

const QByteArray& ResultStore::iccProfile(std::size_t index) const {
    return at(index).iccProfile;
}

std::shared_ptr<const Canvas> ResultStore::picture(std::size_t index) const {
    const Entry& entry = at(index);
    if (entry.picture) return entry.picture;
    return std::make_shared<const Canvas>(ReadRawCanvas(entry.cacheFile));
}

bool ResultStore::inCache(std::size_t index) const {
    return !at(index).picture;
}

}  // namespace tolvane
