/*
 * Each dialog method packs its arguments into a Call and passes it to next. next records the call,
 * runs the onShow hook, and then either pops the oldest queued reply or returns the method's
 * fallback and counts the dialog as unanswered. A method uses only a reply of its own kind: an
 * Answer for message boxes, a text for the rest. A reply of the other kind is still used up, and
 * the method returns its fallback.
 */
#include "ScriptedDialogs.h"

namespace tolvane {

// The call is stored before the hook runs, so both the hook and calls() already see it.
ScriptedDialogs::Reply ScriptedDialogs::next(const Call& call, Reply fallback) {
    calls_.push_back(call);
    if (hook_) hook_(calls_.back());
    if (replies_.empty()) {
        ++unanswered_;
        return fallback;
    }
    Reply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
}

Dialogs::Answer ScriptedDialogs::messageBox(QWidget* owner, const QString& text,
                                            const QString& title, Icon icon, Buttons buttons) {
    // A Yes/No box falls back to No; every other kind of box falls back to Ok.
    const Answer fallback = buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    Reply r = next(Call{Call::Kind::Message, text, title, icon, buttons, {}, owner}, fallback);
    // A queued text that reaches a message box is used up and ignored.
    if (const Answer* a = std::get_if<Answer>(&r)) return *a;
    return fallback;
}

QString ScriptedDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title,
                                  const QString& proposal) {
    Reply r = next(Call{Call::Kind::Input, prompt, title, Icon::None, Buttons::Ok, proposal, owner},
                   QString());
    if (const QString* s = std::get_if<QString>(&r)) return *s;
    return {};
}

QString ScriptedDialogs::openFiles(QWidget* owner, const OpenFileRequest& request) {
    // For OpenFiles the dialog title goes into the text field and the filter into the title field.
    Reply r = next(Call{Call::Kind::OpenFiles,
                        request.title,
                        request.filter,
                        Icon::None,
                        Buttons::Ok,
                        {},
                        owner},
                   QString());
    if (const QString* s = std::get_if<QString>(&r)) return *s;
    return {};
}

QString ScriptedDialogs::browseForFolder(QWidget* owner, const QString& prompt) {
    Reply r =
        next(Call{Call::Kind::Folder, prompt, {}, Icon::None, Buttons::Ok, {}, owner}, QString());
    if (const QString* s = std::get_if<QString>(&r)) return *s;
    return {};
}

// Only message boxes are counted; prompts and file or folder dialogs are skipped.
QStringList ScriptedDialogs::messages() const {
    QStringList out;
    for (const Call& c : calls_) {
        if (c.kind == Call::Kind::Message) out << c.text;
    }
    return out;
}

}  // namespace tolvane
