#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include "platform/Interrupts.h"

namespace tolvane {

/// Notes that one of the program's windows was closed, which ends the
/// program, or that the program was told to end (SIGINT, SIGTERM). Long work
/// that lets window events run asks ended() between its items and stops
/// there, so that closing a window during a run ends the program at once
/// instead of after the last picture.
class ProgramEndWatch : public QObject {
  public:
    explicit ProgramEndWatch(QObject* parent) : QObject(parent) {}

    void watch(QWidget& window) { window.installEventFilter(this); }
    bool ended() const { return ended_ || interrupts::Received() != 0; }
    /// A new piece of work starts with nothing noted.
    void reset() { ended_ = false; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) ended_ = true;
        return QObject::eventFilter(watched, event);
    }

  private:
    bool ended_ = false;
};

}  // namespace tolvane
