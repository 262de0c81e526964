/*
 * Puts an event filter on a text box that stops drag-enter, drag-move and drop events whose data
 * carries URLs, so dropped files never reach the box. Text drags pass on to the box as usual.
 */
#include "Controls.h"

#include <QDropEvent>
#include <QEvent>
#include <QMimeData>

namespace tolvane::controls {

namespace {

// Turns away drags that carry files, letting text through.
class FileDropRefusal : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                // Ignoring the event and returning true keeps it from the box; a drag with no mime
                // data or only text falls through to the base filter.
                if (drop->mimeData() && drop->mimeData()->hasUrls()) {
                    drop->ignore();
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void RefuseFileDrops(QWidget* box) {
    // The filter is the box's child, so it is deleted with the box.
    box->installEventFilter(new FileDropRefusal(box));
}

}  // namespace tolvane::controls
