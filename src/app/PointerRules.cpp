#include "PointerRules.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

namespace tolvane {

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
    if (code_ == kDefault) {
        window_.unsetCursor();
        for (QWidget* w : controls) w->unsetCursor();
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
    // A list's rows live in its viewport, which gets the moves.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) {
        area->viewport()->setMouseTracking(true);
        area->viewport()->setAttribute(Qt::WA_NoMousePropagation);
        area->viewport()->installEventFilter(this);
        handlers_[area->viewport()] = std::move(handler);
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
