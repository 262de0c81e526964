#include "pictures/CursorFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

#include "pictures/Pictures.h"
#include "platform/Failure.h"

namespace tolvane {

QCursor LoadCursorFile(const QString& path) {
    // Read like a picture: a FIFO or device under the cursor's name must not
    // block the start of the program.
    const QByteArray bytes = pictures::ReadPictureFile(path);
    // A cursor file is tiny; anything large is not one.
    if (bytes.size() > (1 << 20)) throw Failure(failures::kInvalidPicture);
    // Header: reserved 0, type 2 (cursor), count; then 16-byte entries whose
    // bytes 4..7 are the hot spot.
    if (bytes.size() < 22 || qFromLittleEndian<quint16>(bytes.constData()) != 0 ||
        qFromLittleEndian<quint16>(bytes.constData() + 2) != 2 ||
        qFromLittleEndian<quint16>(bytes.constData() + 4) == 0) {
        throw Failure(failures::kInvalidPicture);
    }
    const int hotX = qFromLittleEndian<quint16>(bytes.constData() + 10);
    const int hotY = qFromLittleEndian<quint16>(bytes.constData() + 12);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "cur");
    const QImage image = reader.read();
    if (image.isNull()) throw Failure(failures::kInvalidPicture);
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

}  // namespace tolvane
