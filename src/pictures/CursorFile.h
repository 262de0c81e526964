#pragma once

#include <QCursor>
#include <QString>

namespace tolvane {

/// Reads a Windows cursor file (.CUR) with its hot spot. Throws
/// Failure("Invalid picture") when the file is not a cursor Qt can read.
QCursor LoadCursorFile(const QString& path);

}  // namespace tolvane
