#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

class QWidget;

namespace tolvane {

/// The mouse pointer of one window, kept as its code: 0 the default arrow,
/// 11 the hourglass (busy), 99 the window's custom pointer (the hand). The
/// mouse-move handlers set 99 over push buttons and 0 elsewhere, and never
/// replace the hourglass.
class PointerRules : public QObject {
  public:
    static constexpr int kDefault = 0;
    static constexpr int kBusy = 11;
    static constexpr int kCustom = 99;

    explicit PointerRules(QWidget& window);

    int code() const { return code_; }
    /// Sets the code and shows its pointer over the window and all its
    /// controls.
    void setCode(int code);
    /// What a mouse-move handler does: takes `code` unless busy.
    void hover(int code);

    /// The custom pointer (the hand cursor file); without one the desktop's
    /// pointing hand stands in.
    void setCustomCursor(const QCursor& cursor);
    const QCursor& customCursor() const { return custom_; }
    bool hasCustomCursorFile() const { return hasCustomFile_; }

    /// Calls `handler` on every mouse move over `control` (buttons held or
    /// not); for a list, over its header and scroll bars too.
    void onMouseMove(QWidget* control, std::function<void()> handler);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void apply();

    QWidget& window_;
    int code_ = kDefault;
    QCursor custom_{Qt::PointingHandCursor};
    bool hasCustomFile_ = false;
    std::map<QObject*, std::function<void()>> handlers_;
};

}  // namespace tolvane
