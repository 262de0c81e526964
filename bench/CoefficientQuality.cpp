// How close the two JPEG to JPEG roads come to the rendered canvas, picture
// by picture: the pixel road (decode, PaintShadow, EncodeJpeg at 85) and
// the road from the coefficients. For each JPEG named (or found in a folder
// named) it prints a Markdown row: PSNR and the largest channel error over
// the whole result, the same over the shadow's strips alone, the file
// sizes, and how far apart the two results' strips decode. The last lines
// sum up the worst cases.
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
            if (c.worst > p.worst) ++worseMaximum;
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
    std::printf(
        "Largest difference between the two roads' strips, decoded: %d; beyond the "
        "column and row beside the picture: %d.\n",
        stripsApart, beyondApart);
    return 0;
}
