// JPEG to JPEG, the two roads on 12-megapixel photographs, one thread: the
// pixel road (decode onto a canvas, PaintShadow, EncodeJpeg at 85) against
// ShadowedJpegFromCoefficients. The sources are the first JPEGs of
// TOLVANE_BENCH_PHOTOS (default: the desktop's nature backgrounds) scaled to
// 4000 x 3000 and saved at quality 92, 4:2:0. Each result's PSNR against the
// rendered canvas (the source decoded, shadow painted) and its size are
// reported as counters. Figures: bench/coefficient-road.md.
//
//   build/bench/bench_coefficient --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pictures/Pictures.h"
#include "platform/System.h"
#include "render/modDropShadow.h"

namespace {

using tolvane::Canvas;
namespace pictures = tolvane::pictures;

constexpr int kShadow = 14;
constexpr int kPhotos = 3;

// Pictures' pixels on large pages, as the program has them.
const bool kLargePages = [] {
    tolvane::UseLargePagesForPictures();
    return true;
}();

// The index-th photograph as a JPEG at quality 92, 4:2:0: 4000 x 3000, or
// 1200 x 800 when `small`.
QByteArray Source(int index, bool small) {
    static std::map<std::pair<int, bool>, QByteArray> made;
    if (auto it = made.find({index, small}); it != made.end()) return it->second;
    const int kWidth = small ? 1200 : 4000;
    const int kHeight = small ? 800 : 3000;
    const char* env = std::getenv("TOLVANE_BENCH_PHOTOS");
    const QDir folder(QString::fromLocal8Bit(env ? env : "/usr/share/backgrounds/mate/nature"));
    const QStringList names = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files);
    if (index >= names.size()) throw std::runtime_error("not enough photographs");
    QImage image(folder.filePath(names[index]));
    image = image.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB888);
    Canvas c = Canvas::ForImage(kWidth, kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* src = image.constScanLine(y);
        std::uint8_t* dst = c.row(y);
        for (int x = 0; x < kWidth; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return made[{index, small}] = pictures::EncodeJpeg(c, 92);
}

Canvas Rendered(const QByteArray& source) {
    pictures::Picture p =
        pictures::DecodePicture(source, pictures::PictureFormat::Jpeg, kShadow, "bench");
    tolvane::modDropShadow::PaintShadow(p.canvas, kShadow);
    return std::move(p.canvas);
}

double Psnr(const Canvas& expected, const QByteArray& jpeg) {
    const Canvas got =
        pictures::DecodePicture(jpeg, pictures::PictureFormat::Jpeg, 0, "result").canvas;
    double squares = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < 3 * expected.width(); ++x) {
            const double d = expected.row(y)[x] - got.row(y)[x];
            squares += d * d;
        }
    }
    const double count = 3.0 * expected.width() * expected.height();
    return 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

QByteArray PixelRoad(const QByteArray& source) {
    return pictures::EncodeJpeg(Rendered(source), 85);
}

QByteArray CoefficientRoad(const QByteArray& source) {
    const std::optional<QByteArray> jpeg =
        pictures::ShadowedJpegFromCoefficients(source, kShadow, 85, {}, {});
    if (!jpeg) throw std::runtime_error("the coefficient road refused the photograph");
    return *jpeg;
}

// libjpeg's road alone: the coefficients read into arrays and coded again
// from them.
QByteArray ArraysRoad(const QByteArray& source) {
    const std::optional<QByteArray> jpeg = pictures::ShadowedJpegFromCoefficients(
        source, kShadow, 85, {}, {}, pictures::CoefficientRoute::Arrays);
    if (!jpeg) throw std::runtime_error("libjpeg's road refused the photograph");
    return *jpeg;
}

template <QByteArray (*Road)(const QByteArray&)>
void BM_Road(benchmark::State& state) {
    const QByteArray source = Source(static_cast<int>(state.range(0)), state.range(1) != 0);
    QByteArray result;
    for (auto _ : state) result = Road(source);
    state.counters["psnr_dB"] = Psnr(Rendered(source), result);
    state.counters["MB"] = static_cast<double>(result.size()) / 1e6;
}

BENCHMARK_TEMPLATE(BM_Road, PixelRoad)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPhotos - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_TEMPLATE(BM_Road, CoefficientRoad)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPhotos - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_TEMPLATE(BM_Road, ArraysRoad)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPhotos - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
