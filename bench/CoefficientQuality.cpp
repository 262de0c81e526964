// How close the two JPEG to JPEG roads come to the rendered canvas, picture
// by picture: the pixel road (decode, PaintShadow, EncodeJpeg at 85) and
// the road from the coefficients. For each JPEG named (or found in a folder
// named) it prints a Markdown row: PSNR and the largest channel error over
// the whole result, the same over the shadow's strips alone, the file
// sizes, and how far apart the two results' strips decode. The last lines
// sum up the worst cases.
//
// Where the coefficient road's largest channel error is the larger one, it
// also asks what it would take to make it no larger: the result's blocks
// of some MCUs swapped for the pixel road's (the two results share their
// frame, sampling and tables at 4:2:0), written again and decoded. Swapped
// are the MCU of each pixel erring more than the pixel road's worst, with
// its neighbours; then, for comparison, the picture's corner MCU alone,
// and its last whole MCU column and row.
//
//   build/bench/coefficient-quality [--width N] FILE_OR_FOLDER...

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// After the standard headers: jpeglib.h needs size_t and FILE.
#include <jpeglib.h>

#include "pictures/Pictures.h"
#include "platform/Failure.h"
#include "render/modDropShadow.h"

namespace {

using tolvane::Canvas;
namespace pictures = tolvane::pictures;

struct Closeness {
    double psnr = 0;
    int worst = 0;
    double stripsPsnr = 0;
    int stripsWorst = 0;
    int beyondWorst = 0;  // in the strips short of the column and row beside the picture
    int insideWorst = 0;  // in the picture short of its last 16 columns and rows
};

double Psnr(double squares, double count) {
    if (squares == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

Closeness Compare(const Canvas& expected, const Canvas& actual, int imageWidth, int imageHeight) {
    Closeness c;
    double all = 0, strips = 0, allCount = 0, stripsCount = 0;
    for (int y = 0; y < expected.height(); ++y) {
        const std::uint8_t* e = expected.row(y);
        const std::uint8_t* a = actual.row(y);
        for (int x = 0; x < expected.width(); ++x) {
            const bool strip = x >= imageWidth || y >= imageHeight;
            for (int k = 0; k < 3; ++k) {
                const int d = e[3 * x + k] - a[3 * x + k];
                all += d * d;
                allCount += 1;
                c.worst = std::max(c.worst, std::abs(d));
                if (x < imageWidth - 16 && y < imageHeight - 16) {
                    c.insideWorst = std::max(c.insideWorst, std::abs(d));
                }
                if (strip && x != imageWidth && y != imageHeight) {
                    c.beyondWorst = std::max(c.beyondWorst, std::abs(d));
                }
                if (strip) {
                    strips += d * d;
                    stripsCount += 1;
                    c.stripsWorst = std::max(c.stripsWorst, std::abs(d));
                }
            }
        }
    }
    c.psnr = Psnr(all, allCount);
    c.stripsPsnr = Psnr(strips, stripsCount);
    return c;
}

Canvas Decoded(const QByteArray& jpeg) {
    return pictures::DecodePicture(jpeg, pictures::PictureFormat::Jpeg, 0, QStringLiteral("result"))
        .canvas;
}

// A JPEG's coefficients, read through libjpeg's arrays.
struct Coefficients {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jvirt_barray_ptr* arrays = nullptr;

    explicit Coefficients(const QByteArray& jpeg) {
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
                     static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        arrays = jpeg_read_coefficients(&info);
    }
    ~Coefficients() { jpeg_destroy_decompress(&info); }
    Coefficients(const Coefficients&) = delete;
    Coefficients& operator=(const Coefficients&) = delete;

    JBLOCKROW row(int c, int blockRow) {
        return info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                            static_cast<JDIMENSION>(blockRow), 1, TRUE)[0];
    }
    bool sameFrame(const Coefficients& other) const {
        if (info.num_components != other.info.num_components ||
            info.image_width != other.info.image_width ||
            info.image_height != other.info.image_height) {
            return false;
        }
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& a = info.comp_info[c];
            const jpeg_component_info& b = other.info.comp_info[c];
            if (a.h_samp_factor != b.h_samp_factor || a.v_samp_factor != b.v_samp_factor ||
                std::memcmp(a.quant_table->quantval, b.quant_table->quantval,
                            sizeof a.quant_table->quantval) != 0) {
                return false;
            }
        }
        return true;
    }
};

// The coefficient road's result with the blocks of the MCUs marked in
// `swap` (a row of MCUs after another) taken from the pixel road's; empty
// where the two results do not share frame, sampling and tables.
QByteArray Swapped(const QByteArray& coefficients, const QByteArray& pixels,
                   const std::vector<char>& swap, int mcusWide) {
    Coefficients result(coefficients), from(pixels);
    if (!result.sameFrame(from)) return {};
    const int mcusHigh = static_cast<int>(swap.size()) / mcusWide;
    for (int c = 0; c < result.info.num_components; ++c) {
        const jpeg_component_info& component = result.info.comp_info[c];
        const int h = component.h_samp_factor, v = component.v_samp_factor;
        for (int y = 0; y < static_cast<int>(component.height_in_blocks); ++y) {
            JBLOCKROW to = result.row(c, y);
            JBLOCKROW source = from.row(c, y);
            for (int x = 0; x < static_cast<int>(component.width_in_blocks); ++x) {
                const int mcuX = x / h, mcuY = y / v;
                if (mcuX < mcusWide && mcuY < mcusHigh && swap[mcuY * mcusWide + mcuX]) {
                    std::memcpy(to[x], source[x], sizeof(JBLOCK));
                }
            }
        }
    }
    jpeg_compress_struct writer{};
    jpeg_error_mgr errors{};
    writer.err = jpeg_std_error(&errors);
    jpeg_create_compress(&writer);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&writer, &out, &outSize);
    jpeg_copy_critical_parameters(&result.info, &writer);
    jpeg_write_coefficients(&writer, result.arrays);
    jpeg_finish_compress(&writer);
    QByteArray jpeg(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    jpeg_destroy_compress(&writer);
    std::free(out);
    return jpeg;
}

// The largest channel error of `actual` against `expected`.
int Worst(const Canvas& expected, const Canvas& actual) {
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < 3 * expected.width(); ++x) {
            worst = std::max(worst, std::abs(expected.row(y)[x] - actual.row(y)[x]));
        }
    }
    return worst;
}

// What the coefficient road's worst channel error being larger is made of.
struct WorseWorst {
    int pictures = 0;
    int atCorner = 0;      // within 2 pixels of the picture's corner
    int besideShadow = 0;  // elsewhere in the picture's last 16 columns or rows, or the strips
    long mcusSwapped = 0;  // for no larger worst: MCUs taken from the pixel road's result
    long mcus = 0;
    int stillWorse = 0;        // after that swap
    int cornerStillWorse = 0;  // with the corner's MCU alone swapped
    int edgeStillWorse = 0;    // with the last whole MCU column and row swapped
    int notSwappable = 0;      // results of different frames, sampling or tables
};

void Explain(const Canvas& expected, const Canvas& fromCoefficients, int pixelWorst,
             const QByteArray& coefficients, const QByteArray& pixels, int imageWidth,
             int imageHeight, WorseWorst& w) {
    ++w.pictures;
    const int width = expected.width(), height = expected.height();
    int worst = -1, worstX = 0, worstY = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                const int d =
                    std::abs(expected.row(y)[3 * x + k] - fromCoefficients.row(y)[3 * x + k]);
                if (d > worst) {
                    worst = d;
                    worstX = x;
                    worstY = y;
                }
            }
        }
    }
    if (std::abs(worstX - imageWidth) <= 2 && std::abs(worstY - imageHeight) <= 2) {
        ++w.atCorner;
    } else if (worstX >= imageWidth - 16 || worstY >= imageHeight - 16) {
        ++w.besideShadow;
    }
    const Coefficients frame(coefficients);
    const int mcuWidth = 8 * frame.info.max_h_samp_factor;
    const int mcuHeight = 8 * frame.info.max_v_samp_factor;
    const int mcusWide = (width + mcuWidth - 1) / mcuWidth;
    const int mcusHigh = (height + mcuHeight - 1) / mcuHeight;
    const auto stillWorse = [&](const std::vector<char>& swap) {
        const QByteArray swapped = Swapped(coefficients, pixels, swap, mcusWide);
        return swapped.isEmpty() ? -1 : Worst(expected, Decoded(swapped));
    };
    // The MCUs of the pixels erring more than the pixel road's worst, with
    // their neighbours, until none does (three rounds at most).
    std::vector<char> swap(static_cast<std::size_t>(mcusWide * mcusHigh), 0);
    Canvas current = Canvas::ForImage(width, height, 0);
    for (int y = 0; y < height; ++y) {
        std::memcpy(current.row(y), fromCoefficients.row(y), static_cast<std::size_t>(3 * width));
    }
    int after = worst;
    for (int round = 0; round < 3 && after > pixelWorst; ++round) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int k = 0; k < 3; ++k) {
                    if (std::abs(expected.row(y)[3 * x + k] - current.row(y)[3 * x + k]) <=
                        pixelWorst) {
                        continue;
                    }
                    for (int my = y / mcuHeight - 1; my <= y / mcuHeight + 1; ++my) {
                        for (int mx = x / mcuWidth - 1; mx <= x / mcuWidth + 1; ++mx) {
                            if (mx >= 0 && my >= 0 && mx < mcusWide && my < mcusHigh) {
                                swap[static_cast<std::size_t>(my * mcusWide + mx)] = 1;
                            }
                        }
                    }
                }
            }
        }
        const QByteArray swapped = Swapped(coefficients, pixels, swap, mcusWide);
        if (swapped.isEmpty()) {
            ++w.notSwappable;
            return;
        }
        current = Decoded(swapped);
        after = Worst(expected, current);
    }
    w.mcus += static_cast<long>(mcusWide) * mcusHigh;
    w.mcusSwapped += std::count(swap.begin(), swap.end(), 1);
    if (after > pixelWorst) ++w.stillWorse;
    const int lastColumn = imageWidth / mcuWidth - 1, lastRow = imageHeight / mcuHeight - 1;
    std::vector<char> corner(swap.size(), 0), edge(swap.size(), 0);
    for (int my = 0; my < mcusHigh; ++my) {
        for (int mx = 0; mx < mcusWide; ++mx) {
            const auto at = static_cast<std::size_t>(my * mcusWide + mx);
            corner[at] = mx == lastColumn && my == lastRow;
            edge[at] = (mx == lastColumn && my <= lastRow) || (my == lastRow && mx <= lastColumn);
        }
    }
    if (stillWorse(corner) > pixelWorst) ++w.cornerStillWorse;
    if (stillWorse(edge) > pixelWorst) ++w.edgeStillWorse;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 14;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            width = std::atoi(argv[++i]);
            continue;
        }
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(path).isDir()) {
            const QDir folder(path);
            for (const QString& name :
                 folder.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                                  QDir::Name)) {
                files.push_back(folder.filePath(name));
            }
        } else {
            files.push_back(path);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: coefficient-quality [--width N] FILE_OR_FOLDER...\n");
        return 2;
    }

    std::printf(
        "| picture | size | road | PSNR dB | worst | strips PSNR dB | strips worst | MB |\n"
        "|---|---|---|---|---|---|---|---|\n");
    int pictures = 0, pixelRoad = 0;
    double worstGap = -1e9;  // pixel road's PSNR minus the coefficient road's, at most
    QString worstGapName;
    int worseMaximum = 0, worseInside = 0, stripsApart = 0, beyondApart = 0;
    WorseWorst worse;
    for (const QString& file : files) {
        try {
            const QByteArray source = pictures::ReadPictureFile(file);
            pictures::Picture rendered =
                pictures::DecodePicture(source, pictures::PictureFormat::Jpeg, width, file);
            tolvane::modDropShadow::PaintShadow(rendered.canvas, width);
            const QByteArray pixels = pictures::EncodeJpeg(rendered.canvas, 85);
            const std::optional<QByteArray> coefficients =
                pictures::ShadowedJpegFromCoefficients(source, width, 85, {}, {});
            const QString name = QFileInfo(file).fileName();
            const QString size =
                QStringLiteral("%1x%2").arg(rendered.imageWidth).arg(rendered.imageHeight);
            const Canvas fromPixels = Decoded(pixels);
            const Closeness p =
                Compare(rendered.canvas, fromPixels, rendered.imageWidth, rendered.imageHeight);
            std::printf("| %s | %s | pixels | %.2f | %d | %.2f | %d | %.3f |\n", qPrintable(name),
                        qPrintable(size), p.psnr, p.worst, p.stripsPsnr, p.stripsWorst,
                        pixels.size() / 1e6);
            ++pictures;
            if (!coefficients) {
                ++pixelRoad;
                std::printf("| %s | %s | (pixel road) | | | | | |\n", qPrintable(name),
                            qPrintable(size));
                continue;
            }
            const Canvas fromCoefficients = Decoded(*coefficients);
            const Closeness c = Compare(rendered.canvas, fromCoefficients, rendered.imageWidth,
                                        rendered.imageHeight);
            // The two results' strips against each other.
            const Closeness apart =
                Compare(fromPixels, fromCoefficients, rendered.imageWidth, rendered.imageHeight);
            std::printf("| %s | %s | coefficients | %.2f | %d | %.2f | %d | %.3f |\n",
                        qPrintable(name), qPrintable(size), c.psnr, c.worst, c.stripsPsnr,
                        c.stripsWorst, coefficients->size() / 1e6);
            if (p.psnr - c.psnr > worstGap) {
                worstGap = p.psnr - c.psnr;
                worstGapName = name;
            }
            if (c.worst > p.worst) {
                ++worseMaximum;
                Explain(rendered.canvas, fromCoefficients, p.worst, *coefficients, pixels,
                        rendered.imageWidth, rendered.imageHeight, worse);
            }
            if (c.insideWorst > p.insideWorst) ++worseInside;
            stripsApart = std::max(stripsApart, apart.stripsWorst);
            beyondApart = std::max(beyondApart, apart.beyondWorst);
        } catch (const std::exception& e) {
            std::printf("| %s | failed: %s | | | | | | |\n", qPrintable(file), e.what());
        }
    }
    std::printf("\n%d pictures, %d on the pixel road.\n", pictures, pixelRoad);
    std::printf("Largest PSNR loss of the coefficient road: %.3f dB (%s).\n", worstGap,
                qPrintable(worstGapName));
    std::printf(
        "Pictures whose worst channel error is larger on the coefficient road: %d; "
        "short of the picture's last 16 columns and rows: %d.\n",
        worseMaximum, worseInside);
    if (worse.pictures > 0) {
        std::printf(
            "Of those %d, the coefficient road's worst pixel lies at the picture's corner on %d "
            "and elsewhere beside the shadow (the last 16 columns and rows, the strips) on %d.\n",
            worse.pictures, worse.atCorner, worse.besideShadow);
        std::printf(
            "Swapping %ld MCUs (%.3f %% of theirs) for the pixel road's leaves %d worse; the "
            "corner's MCU alone leaves %d, the last whole MCU column and row %d (%d not "
            "swappable).\n",
            worse.mcusSwapped, worse.mcus ? 100.0 * worse.mcusSwapped / worse.mcus : 0.0,
            worse.stillWorse, worse.cornerStillWorse, worse.edgeStillWorse, worse.notSwappable);
    }
    std::printf(
        "Largest difference between the two roads' strips, decoded: %d; beyond the "
        "column and row beside the picture: %d.\n",
        stripsApart, beyondApart);
    return 0;
}
