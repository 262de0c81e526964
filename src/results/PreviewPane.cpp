/*
 * Works out the numbers behind a preview pane: scroll-bar settings from the pane's lengths, image
 * offsets from bar values, drag steps held inside the viewport, and release percentages that
 * BarValueForPercent turns back into bar values. Each axis is worked out on its own. DragTo and
 * ReleasePercentages apply the one-axis functions to both axes.
 */
#include "PreviewPane.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvane::preview {

namespace {

// Halves go to the even neighbour, as every real-to-whole conversion does.
double Nearest(double x) {
    return std::nearbyint(x);
}

int BarMaximum(double rounded) {
    // The cap comes before the cast, so a long overflow cannot overflow int. For example, 400,000
    // twips at step 10 gives 40,000, which is kept at 32,767.
    return rounded > kBarMaximumLimit ? kBarMaximumLimit : static_cast<int>(rounded);
}

}  // namespace

BarSetup SetUpBar(double imageLength, double viewportOuterLength) {
    if (imageLength <= viewportOuterLength) return BarSetup{false, 0, 0};
    const float d = static_cast<float>(imageLength - viewportOuterLength);
    // For example, an image of 1,050 in a viewport of 1,000 gives d = 50, step 1 and maximum 50.
    // An image of 1,500 gives d = 500, step 10 and maximum 50.
    if (d <= 100.0f) return BarSetup{true, 1, BarMaximum(Nearest(d))};
    return BarSetup{true, 10, BarMaximum(Nearest(double{d} / 10.0))};
}

double BarOffset(int step, int value) {
    // step * value reaches 327,670 twips, beyond 16 bits: keep it whole.
    return -static_cast<double>(std::int64_t{step} * value);
}

float DragOffset(double offset, float dragStart, float position, double viewportInner,
                 double imageLength) {
    const float candidate = static_cast<float>(offset) - dragStart + position;
    const float farLimit = static_cast<float>(viewportInner - imageLength);
    // 0 is tested before the far limit. For example, offset -200, start 300 and position 100 give
    // a candidate of -400; with inner 1,000 and image 1,300, the far limit -300 is returned.
    if (candidate > 0.0f) return 0.0f;
    if (farLimit > candidate) return farLimit;
    return candidate;
}

std::optional<int> ReleasePercent(double offset, double imageLength, double viewportOuterLength) {
    const double range = imageLength - viewportOuterLength;
    // This guards the division by zero.
    if (range == 0.0) return std::nullopt;
    // For example, offset -250, image 1,500 and viewport 1,000 give 250 / 500 * 100 = 50.
    const double percent = Nearest(std::abs(offset) / range * 100.0);
    if (!std::isfinite(percent) || percent < std::numeric_limits<std::int16_t>::min() ||
        percent > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<int>(percent);
}

std::optional<int> BarValueForPercent(int percent, int maximum) {
    if (percent < 0 || percent > 100) return std::nullopt;
    // For example, 50 percent of maximum 50 gives bar value 25.
    return static_cast<int>(Nearest(percent / 100.0 * maximum));
}

QPointF DragTo(const PaneSizes& sizes, QPointF offset, QPointF dragStart, QPointF position) {
    const float left =
        DragOffset(offset.x(), static_cast<float>(dragStart.x()), static_cast<float>(position.x()),
                   sizes.viewportInner.width(), sizes.image.width());
    const float top =
        DragOffset(offset.y(), static_cast<float>(dragStart.y()), static_cast<float>(position.y()),
                   sizes.viewportInner.height(), sizes.image.height());
    return QPointF(left, top);
}

ReleasePercents ReleasePercentages(const PaneSizes& sizes, QPointF offset) {
    return ReleasePercents{
        ReleasePercent(offset.x(), sizes.image.width(), sizes.viewportOuter.width()),
        ReleasePercent(offset.y(), sizes.image.height(), sizes.viewportOuter.height())};
}

}  // namespace tolvane::preview
