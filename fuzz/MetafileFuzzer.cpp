// The metafile loader's bytes-in entry. Inputs the format sniffing would
// not hand to it are skipped. A refusal (Failure) is a fine outcome; anything
// else that escapes, a crash or a hang is a finding.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "pictures/Metafile.h"
#include "pictures/Pictures.h"
#include "platform/Failure.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const pictures::PictureFormat format = pictures::SniffFormat(bytes);
    if (format != pictures::PictureFormat::Wmf && format != pictures::PictureFormat::Emf) {
        return 0;
    }
    try {
        const pictures::Picture p =
            pictures::LoadMetafile(bytes, format, 14, QStringLiteral("fuzz"));
        if (p.canvas.width() != p.imageWidth + 14 || p.canvas.height() != p.imageHeight + 14) {
            __builtin_trap();
        }
    } catch (const Failure&) {
    }
    return 0;
}
