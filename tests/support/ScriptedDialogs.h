#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <variant>
#include <vector>

#include "platform/Dialogs.h"

namespace tolvane {

/// Answers dialogs from a script and records what was asked. A dialog asked
/// for with no answer scripted fails the test that asked (the recorded call
/// says which); it then answers as a cancel would.
class ScriptedDialogs : public Dialogs {
  public:
    struct Call {
        enum class Kind { Message, Input, OpenFiles, Folder } kind;
        QString text;   // message text, prompt, or dialog title
        QString title;  // box title; the filter for OpenFiles
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString proposal;
        QWidget* owner = nullptr;  // the window the dialog belongs to
    };

    /// An answer: a button for a message box, a text for the other dialogs.
    using Reply = std::variant<Answer, QString>;

    void queue(Reply reply) { replies_.push_back(std::move(reply)); }
    void queueText(const QString& text) { queue(Reply{text}); }
    void queueAnswer(Answer answer) { queue(Reply{answer}); }

    /// Runs while a dialog is open (for example to act on a window meanwhile).
    void onShow(std::function<void(const Call&)> hook) { hook_ = std::move(hook); }

    const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    std::size_t pendingReplies() const { return replies_.size(); }
    /// Dialogs that were shown without a scripted answer.
    int unanswered() const { return unanswered_; }

    Answer messageBox(QWidget* owner, const QString& text, const QString& title, Icon icon,
                      Buttons buttons) override;
    QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                     const QString& proposal) override;
    QString openFiles(QWidget* owner, const OpenFileRequest& request) override;
    QString browseForFolder(QWidget* owner, const QString& prompt) override;

    /// The messages shown, in order (text only).
    QStringList messages() const;

  private:
    Reply next(const Call& call, Reply fallback);

    std::deque<Reply> replies_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> hook_;
    int unanswered_ = 0;
};

}  // namespace tolvane
