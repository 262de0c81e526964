#include "PointerRules.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace tolvane {

namespace {
constexpr const char* kOwnCursor = "tolvaneOwnCursor";
}  // namespace

PointerRules::PointerRules(QWidget& window) : QObject(&window), window_(window) {}

void PointerRules::setCode(int code) {
    code_ = code;
    apply();
}

void PointerRules::hover(int code) {
    if (code_ == kBusy) return;
    if (code_ != code) setCode(code);
}

void PointerRules::setCustomCursor(const QCursor& cursor) {
    custom_ = cursor;
    hasCustomFile_ = true;
    if (code_ == kCustom) apply();
}

void PointerRules::apply() {
    // The default lets every control show its own pointer again (the text
    // box its I-beam); the hourglass and the hand cover the whole window.
    const QList<QWidget*> controls = window_.findChildren<QWidget*>();
    for (QWidget* w : controls) {
        // Each control's own pointer, taken before the rules first cover it,
        // stays with the control.
        if (!w->property(kOwnCursor).isValid()) {
            w->setProperty(kOwnCursor, w->testAttribute(Qt::WA_SetCursor)
                                           ? QVariant::fromValue(w->cursor())
                                           : QVariant::fromValue(false));
        }
    }
    if (code_ == kDefault) {
        window_.unsetCursor();
        for (QWidget* w : controls) {
            const QVariant own = w->property(kOwnCursor);
            if (own.metaType() == QMetaType::fromType<QCursor>()) {
                w->setCursor(own.value<QCursor>());
            } else {
                w->unsetCursor();
            }
        }
        return;
    }
    const QCursor cursor = code_ == kBusy ? QCursor(Qt::WaitCursor) : custom_;
    window_.setCursor(cursor);
    for (QWidget* w : controls) w->setCursor(cursor);
}

void PointerRules::onMouseMove(QWidget* control, std::function<void()> handler) {
    // Each control has its own handler: a move over it must not travel on to
    // the window's handler too, or the hand would turn back into the arrow.
    control->setMouseTracking(true);
    control->setAttribute(Qt::WA_NoMousePropagation);
    control->installEventFilter(this);
    handlers_[control] = handler;
    // A list's rows live in its viewport, and its header and scroll bars
    // are widgets of their own: the moves over all of them are the list's.
    if (qobject_cast<QAbstractScrollArea*>(control)) {
        for (QWidget* part : control->findChildren<QWidget*>()) {
            part->setMouseTracking(true);
            part->setAttribute(Qt::WA_NoMousePropagation);
            part->installEventFilter(this);
            handlers_[part] = handler;
        }
    }
}

bool PointerRules::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto it = handlers_.find(watched);
        if (it != handlers_.end()) it->second();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvane
