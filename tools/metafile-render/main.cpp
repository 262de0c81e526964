// Renders metafiles with the program's own metafile player, each to a PNG
// at its natural size, for scripts/metafile-fidelity.
//
//   metafile_render IN.wmf OUT.png [IN2.emf OUT2.png ...]
//
// A file that cannot be played is reported on standard error with its
// reason; the exit status is 1 when any failed.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <cstdio>

#include "pictures/Metafile.h"
#include "platform/Failure.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("Usage: metafile_render IN OUT.png [IN OUT.png ...]\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        QFile in(QString::fromLocal8Bit(argv[i]));
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            status = 1;
            continue;
        }
        try {
            const QImage image = tolvane::pictures::RenderMetafile(in.readAll());
            if (!image.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
                std::fprintf(stderr, "%s: cannot be written\n", argv[i + 1]);
                status = 1;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}
