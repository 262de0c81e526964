#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "pictures/Pictures.h"

namespace tolvane::pictures {

/// Plays a Windows metafile (placeable or plain WMF, or EMF) at its natural
/// size (96 pixels an inch) onto a white canvas grown by `margin`. The size
/// is checked against the picture limits before anything is allocated.
/// Throws Failure("Invalid picture (<name> <reason>)") for a damaged file:
/// every record is checked against the file and its own length, and a bad
/// one ends the drawing with that failure.
Picture LoadMetafile(const QByteArray& bytes, PictureFormat format, int margin,
                     const QString& name = QStringLiteral("picture"));

/// The same from bytes alone: the format is taken from the content (WMF or
/// EMF; anything else is refused).
Picture LoadMetafile(const QByteArray& bytes, int margin = 0);

/// The picture as a QImage (Format_RGB32) at its natural size, for tools
/// that compare or show it. Throws Failure like LoadMetafile.
QImage RenderMetafile(const QByteArray& bytes);

}  // namespace tolvane::pictures
