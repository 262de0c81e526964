#pragma once

// EMF+ records: the GDI+ drawing an enhanced metafile carries in its
// comments, played onto the picture of the EMF player. Used by the EMF
// reader only.

#include <cstdint>
#include <memory>
#include <optional>

#include "metafile/MetafileBytes.h"
#include "metafile/MetafilePlayer.h"

namespace tolvane::pictures::metafile {

/// The signature that opens the data of a comment holding EMF+ records.
inline constexpr std::uint32_t kEmfPlusSignature = 0x2B464D45;  // "EMF+"

/// Of the data of a comment (its signature first): whether the EMF+ header
/// it opens with says the file also carries the same drawing as plain EMF
/// records (true), says it is EMF+ only (false), or there is no header.
std::optional<bool> EmfPlusHeaderIsDual(const Bytes& comment);

/// Checks the frames of the EMF+ records of one comment (every record
/// inside it, of a known type) without playing them.
void CheckEmfPlusFrames(const Bytes& comment);

class EmfPlusPlayer {
  public:
    explicit EmfPlusPlayer(Player& player);
    ~EmfPlusPlayer();
    EmfPlusPlayer(const EmfPlusPlayer&) = delete;
    EmfPlusPlayer& operator=(const EmfPlusPlayer&) = delete;

    /// Plays the records of one comment (its data, signature first).
    /// Throws MetafileError naming the damaged record.
    void playComment(const Bytes& comment);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tolvane::pictures::metafile
