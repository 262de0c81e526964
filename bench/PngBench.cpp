// PNG results against plain libpng on the same canvas: a 12-megapixel
// photograph with its shadow on a transparent ground. The photograph is
// the first JPEG of TOLVANE_BENCH_PHOTOS (default: the desktop's nature
// backgrounds) scaled to 4000 x 3000; without one, a smooth made-up picture.
//
//   build-bench/bench/bench_png

#include <benchmark/benchmark.h>
#include <png.h>

#include <QDir>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures/Pictures.h"
#include "platform/System.h"
#include "render/modDropShadow.h"

namespace {

using tolvane::Canvas;
using tolvane::RgbaCanvas;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kShadow = 14;

Canvas Photograph() {
    const char* env = std::getenv("TOLVANE_BENCH_PHOTOS");
    const QDir folder(QString::fromLocal8Bit(env ? env : "/usr/share/backgrounds/mate/nature"));
    for (const QString& name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        QImage image(folder.filePath(name));
        if (image.isNull()) continue;
        image = image.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB888);
        Canvas c = Canvas::ForImage(kWidth, kHeight, kShadow);
        for (int y = 0; y < kHeight; ++y) {
            const uchar* src = image.constScanLine(y);
            std::uint8_t* dst = c.row(y);
            for (int x = 0; x < kWidth; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        return c;
    }
    Canvas c = Canvas::ForImage(kWidth, kHeight, kShadow);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            c.setPixel(x, y,
                       tolvane::PackColour((x / 16) % 256, (y / 12) % 256, (x + y) / 28 % 256));
        }
    }
    return c;
}

// Pictures' pixels on large pages, as the program has them.
const bool kLargePages = [] {
    tolvane::UseLargePagesForPictures();
    return true;
}();

// The photograph's result on white, as the pipeline hands it to a writer.
const Canvas& OnWhite() {
    static const Canvas onWhite = [] {
        Canvas c = Photograph();
        tolvane::modDropShadow::PaintShadow(c, kShadow);
        return c;
    }();
    return onWhite;
}

const RgbaCanvas& Result() {
    static const RgbaCanvas result =
        tolvane::modDropShadow::OnTransparentGround(OnWhite(), kWidth, kHeight, nullptr);
    return result;
}

void Append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png))
        ->insert(static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png))->end(), data,
                 data + size);
}
void NoFlush(png_structp) {}

// Plain libpng into memory at a given zlib level and filter set.
std::size_t PlainLibpng(const RgbaCanvas& canvas, int level, int filters) {
    std::vector<unsigned char> out;
    out.reserve(canvas.byteSize() / 2);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, canvas.width(), canvas.height(), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(canvas.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_EncodePng(benchmark::State& state) {
    const RgbaCanvas& canvas = Result();
    std::size_t size = 0;
    for (auto _ : state)
        size = static_cast<std::size_t>(tolvane::pictures::EncodePng(canvas).size());
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->MinTime(3);

// The whole PNG road from the result on white: the transparent ground made,
// then encoded.
void BM_TransparentGroundAndPng(benchmark::State& state) {
    const Canvas& onWhite = OnWhite();
    for (auto _ : state) {
        const RgbaCanvas rgba =
            tolvane::modDropShadow::OnTransparentGround(onWhite, kWidth, kHeight, nullptr);
        benchmark::DoNotOptimize(tolvane::pictures::EncodePng(rgba).size());
    }
}
BENCHMARK(BM_TransparentGroundAndPng)->Unit(benchmark::kMillisecond)->MinTime(3);

// The transparent ground alone.
void BM_TransparentGround(benchmark::State& state) {
    const Canvas& onWhite = OnWhite();
    for (auto _ : state) {
        const RgbaCanvas rgba =
            tolvane::modDropShadow::OnTransparentGround(onWhite, kWidth, kHeight, nullptr);
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_TransparentGround)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Libpng(benchmark::State& state) {
    const RgbaCanvas& canvas = Result();
    std::size_t size = 0;
    for (auto _ : state)
        size =
            PlainLibpng(canvas, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
// Level 1 without filters is libpng's fastest; level 1 with "sub" the
// fastest that still compresses a photograph; level 6 with every filter
// (libpng's default) for the size.
BENCHMARK(BM_Libpng)
    ->Args({1, PNG_FILTER_NONE})
    ->Args({1, PNG_FILTER_SUB})
    ->Args({1, PNG_FILTER_UP})
    ->Args({2, PNG_FILTER_UP})
    ->Args({3, PNG_FILTER_UP})
    ->Args({2, PNG_FILTER_SUB})
    ->Args({1, PNG_FILTER_PAETH})
    ->Args({2, PNG_FILTER_PAETH})
    ->Args({1, PNG_FILTER_AVG})
    ->Args({2, PNG_ALL_FILTERS})
    ->Args({6, PNG_ALL_FILTERS})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
