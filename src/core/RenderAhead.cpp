#include "RenderAhead.h"

#include "platform/Files.h"

#include <utility>

namespace tolvane {

RenderAhead::~RenderAhead() {
    for (Asked& a : asked_) work_.drop(*a.ticket);
}

void RenderAhead::ask(long long row, const QString& source, std::int32_t width, bool jpeg) {
    try {
        auto made = std::make_shared<Made>();
        auto ticket = work_.ask([this, made, source, width, jpeg]() noexcept {
            // The file is looked at before it is read, so that a change made
            // while it is read shows at the turn.
            made->stamp = files::StampOf(source);
            try {
                made->outcome.picture = render_(source, width);
            } catch (...) {
                made->outcome.failure = std::current_exception();
                return;
            }
            if (!jpeg) return;
            // From the pixels just drawn, as a save makes the JPEG files
            // the run did not make ahead (JPG chosen after the run, say):
            // a result's bytes never depend on when JPG was chosen. The
            // batch's road from a JPEG's coefficients would read the source
            // once more, and gains little here (20 photographs of 12 MP,
            // run and save 0.70 s instead of 0.76 s).
            try {
                made->outcome.jpeg =
                    EncodeJpegResult(made->outcome.picture->canvas, made->outcome.picture->carried);
            } catch (...) {
                // Without it a save encodes the picture itself, and tells
                // what goes wrong then.
            }
        });
        if (ticket) asked_.push_back(Asked{row, source, width, std::move(ticket), std::move(made)});
    } catch (...) {
        // Not asked for: the row is made in its turn.
    }
}

std::optional<RenderAhead::Outcome> RenderAhead::take(long long row, const QString& source,
                                                      std::int32_t width) {
    auto match = asked_.end();
    for (auto it = asked_.begin(); it != asked_.end(); ++it) {
        if (it->width == width && it->source == source) {
            match = it;
            break;
        }
    }
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (it == match || it->row > row) {
            ++it;
        } else {
            work_.drop(*it->ticket);
            it = asked_.erase(it);
        }
    }
    if (match == asked_.end()) return std::nullopt;
    work_.finish(*match->ticket);
    const std::shared_ptr<Made> made = std::move(match->made);
    asked_.erase(match);
    // A file written anew since it was read is read again in its turn.
    if (!(files::StampOf(source) == made->stamp)) return std::nullopt;
    return std::move(made->outcome);
}

}  // namespace tolvane
