#pragma once

#include <QPointF>
#include <QSizeF>
#include <optional>

/// The arithmetic of a preview pane: a picture shown at its natural size in a
/// fixed viewport, moved by a horizontal and a vertical scroll bar or dragged
/// with the mouse. All lengths are in twips. The image's position (left, top)
/// is the offset of its top-left corner from the viewport's inner top-left
/// corner: 0 when not scrolled, negative when scrolled.
namespace tolvane::preview {

/// The largest maximum a scroll bar holds; a longer overflow scrolls only
/// that far.
inline constexpr int kBarMaximumLimit = 32767;

/// What the set-up does to one bar.
struct BarSetup {
    bool enabled = false;
    /// Twips the image moves per unit of the bar's value: 0 (disabled), 1 or
    /// 10.
    int step = 0;
    /// The new maximum, for an enabled bar only; the value then becomes 0. A
    /// disabled bar keeps its maximum and value.
    int maximum = 0;
};

/// Set-up of one axis. An image no longer than the viewport's outer length
/// needs no bar. A longer one scrolls its overflow one twip per unit up to
/// 100 twips, ten twips per unit beyond.
BarSetup SetUpBar(double imageLength, double viewportOuterLength);

/// Where a bar puts its image along its axis: -(step * value), in full.
double BarOffset(int step, int value);

/// One axis of a drag step, in single precision as the drag start is kept:
/// offset - dragStart + position, no further right (down) than 0 and no
/// further left (up) than viewportInner - imageLength.
float DragOffset(double offset, float dragStart, float position, double viewportInner,
                 double imageLength);

/// The release percentage along one axis: nearest(|offset| / (imageLength -
/// viewportOuter) * 100). None when the image is exactly as long as the
/// viewport (there is no range to express) or when the result does not fit
/// a 16-bit percentage (it could never be a valid one).
std::optional<int> ReleasePercent(double offset, double imageLength, double viewportOuterLength);

/// The bar value a percentage asks for: nearest(percent / 100 * maximum).
/// None for a percentage below 0 or above 100, which leaves the bar alone.
std::optional<int> BarValueForPercent(int percent, int maximum);

/// One pane's lengths: the viewport's outer size counts for the scroll ranges
/// and the percentages, its inner (visible) size for the drag limits.
struct PaneSizes {
    QSizeF viewportOuter;
    QSizeF viewportInner;
    QSizeF image;
};

/// A drag step on both axes: where the image moves, in one step.
QPointF DragTo(const PaneSizes& sizes, QPointF offset, QPointF dragStart, QPointF position);

/// Both release percentages, computed before either bar is touched.
struct ReleasePercents {
    std::optional<int> horizontal;
    std::optional<int> vertical;
};
ReleasePercents ReleasePercentages(const PaneSizes& sizes, QPointF offset);

}  // namespace tolvane::preview
