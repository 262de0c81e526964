#include "Failure.h"

#include <new>

namespace tolvane {

QString DescribeException(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QString::fromLatin1(failures::kOutOfMemory);
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("Unexpected failure") : text;
}

}  // namespace tolvane
