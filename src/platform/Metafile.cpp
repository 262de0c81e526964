#include "platform/Metafile.h"

#include "platform/Failure.h"

namespace tolvane::pictures {

Picture LoadMetafile(const QByteArray& /*bytes*/, PictureFormat /*format*/, int /*margin*/) {
    // The metafile player is still to come; until then such files are
    // refused plainly rather than shown as something else.
    throw Failure(QString::fromLatin1(failures::kInvalidPicture) +
                  QStringLiteral(" (metafiles are not supported yet)"));
}

}  // namespace tolvane::pictures
