#pragma once

#include "platform/Files.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "core/Pipeline.h"
#include "core/WorkAhead.h"

namespace tolvane {

/// Renders the next rows of a run ahead of their turn on helper threads,
/// through the same RenderShadowed every run uses.
///
/// The run asks for a row's picture ahead of the row's turn, and at the turn
/// takes the picture only when the row still names the same file, at the
/// same width, and the file has not changed since it was read; otherwise it
/// renders the row itself, as if nothing had been asked. What the user sees
/// therefore never depends on how far the helpers got.
///
/// All members are called from the thread that runs the run.
class RenderAhead {
  public:
    /// What a row's render gave: the picture, or the failure it raised;
    /// with the picture's JPEG file when one was asked for and could be made.
    struct Outcome {
        std::optional<ShadowedPicture> picture;
        std::exception_ptr failure;
        QByteArray jpeg;
    };

    /// What makes one picture: RenderShadowed, unless a test watches it.
    using Render = std::function<ShadowedPicture(const QString& source, std::int32_t width)>;

    /// `helpers` threads (none for 0: nothing is ever made ahead), with at
    /// most `limit` pictures asked for and not yet taken.
    RenderAhead(int helpers, int limit, Render render = RenderShadowed)
        : render_(std::move(render)), work_(helpers, limit) {}
    ~RenderAhead();
    RenderAhead(const RenderAhead&) = delete;
    RenderAhead& operator=(const RenderAhead&) = delete;

    /// Whether another picture may be asked for now.
    bool hasRoom() const { return work_.hasRoom(); }

    /// Has `source` rendered at `width` for row `row`, and encoded as the
    /// JPEG file a save would write when `jpeg`. Asking never fails the run:
    /// a picture that cannot be asked for is made in its turn.
    void ask(long long row, const QString& source, std::int32_t width, bool jpeg = false);

    /// At the turn of `row`: the outcome of the earliest picture asked for
    /// `source` at `width`, waiting for it when it is still being made (and
    /// making it here when no helper has begun it). Nothing when none was
    /// asked for, or when the file changed after it was read. Every other
    /// picture asked for a row up to `row` is dropped: its turn is over.
    std::optional<Outcome> take(long long row, const QString& source, std::int32_t width);

  private:
    struct Made {
        files::FileStamp stamp;
        Outcome outcome;
    };
    struct Asked {
        long long row;
        QString source;
        std::int32_t width;
        std::shared_ptr<WorkAhead::Ticket> ticket;
        std::shared_ptr<Made> made;
    };

    Render render_;
    // In the order asked.
    std::list<Asked> asked_;
    WorkAhead work_;
};

}  // namespace tolvane
