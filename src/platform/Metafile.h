#pragma once

#include <QByteArray>

#include "platform/Pictures.h"

namespace tolvane::pictures {

/// Plays a Windows metafile (placeable or plain WMF, or EMF) onto a white
/// canvas grown by `margin`. Throws Failure("Invalid picture (...)").
Picture LoadMetafile(const QByteArray& bytes, PictureFormat format, int margin);

}  // namespace tolvane::pictures
