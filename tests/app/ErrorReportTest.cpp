/*
 * Checks the error report. ErrorMessageText builds the message from a description, a procedure
 * name and a statement number. Statements runs numbered statements, catches anything they throw,
 * shows one "Application Error" box per failure and carries on with the next statement. Unreported
 * swallows failures without any box. ScriptedDialogs records each box instead of showing it, so
 * tests can read back the texts and calls in the order they happened.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <stdexcept>

#include "app/ErrorReport.h"
#include "platform/Dialogs.h"
#include "platform/Failure.h"
#include "platform/widgets/QtDialogs.h"
#include "support/ScriptedDialogs.h"

namespace tolvane {
namespace {

TEST(ErrorMessageText, IsComposedByteForByte) {
    // The expected text is the description, CR LF, "in" joined to the prefix and procedure, "at
    // line" with the number, two bare CRs, then the closing sentence.
    const QString text = ErrorMessageText(QStringLiteral("File not found"),
                                          QStringLiteral("Form1.PushButton2_Click"), 130);
    EXPECT_EQ(text.toStdString(),
              "File not found\r\nin Tolvane11/7/2013.Form1.PushButton2_Click at line 130\r\r"
              "Please email screenshot of this message to support@kestrelwick.example");
}

TEST(ErrorMessageText, KeepsLineBreaksOfTheDescription) {
    // Line breaks inside the description are left as they are; only the CR LF after it is added.
    const QString text = ErrorMessageText(QStringLiteral("one\ntwo\r\nthree"),
                                          QStringLiteral("Form1.Form_Load"), 100);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("one\ntwo\r\nthree\r\nin Tolvane11/7/2013.Form1.Form_Load ")));
}

TEST(ErrorMessageText, TagLikeDescriptionsAreShownAsWritten) {
    // A file called "<b>bad.png" must be named as it is, in the text handed
    // to the dialogs and in the box Qt shows.
    ScriptedDialogs dialogs;
    Statements s(dialogs, nullptr, QStringLiteral("Form1.PushButton2_Click"));
    // The failure text carries tag-like characters, which must reach the recorded message
    // unchanged.
    s(130, [] { throw Failure("Invalid picture: /p/<b>bad.png & <i>x</i>"); });
    ASSERT_EQ(dialogs.messages().size(), 1);
    const QString text = dialogs.messages().front();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Invalid picture: /p/<b>bad.png & <i>x</i>\r\n")));

    // MessageBoxFor builds the same Qt box the real dialogs show; a plain-text label keeps Qt from
    // reading the tags as rich text.
    const auto box = MessageBoxFor(nullptr, text, QStringLiteral("Application Error"),
                                   Dialogs::Icon::Exclamation, Dialogs::Buttons::Ok);
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label shows the CR LF after the description as a single line feed.
    EXPECT_TRUE(label->text().startsWith(
        QStringLiteral("Invalid picture: /p/<b>bad.png & <i>x</i>\nin Tolvane")));
}

class StatementsTest : public ::testing::Test {
  protected:
    ScriptedDialogs dialogs;
    // Each test gets a fresh recorder and a Statements bound to one procedure name.
    Statements s{dialogs, nullptr, QStringLiteral("Form1.PushButton2_Click")};

    // The statement numbers the boxes name, in the order shown.
    std::vector<int> reportedLines() const {
        std::vector<int> out;
        for (const QString& m : dialogs.messages()) {
            const qsizetype at = m.indexOf(QStringLiteral("at line "));
            out.push_back(m.mid(at + 8, m.indexOf(QLatin1Char('\r'), at) - at - 8).toInt());
        }
        return out;
    }
};

TEST_F(StatementsTest, ShowsTheApplicationErrorBox) {
    s(100, [] { throw std::runtime_error("Invalid picture"); });
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const auto& call = dialogs.calls()[0];
    EXPECT_EQ(call.title, QStringLiteral("Application Error"));
    EXPECT_EQ(call.icon, Dialogs::Icon::Exclamation);
    EXPECT_EQ(call.buttons, Dialogs::Buttons::Ok);
    EXPECT_TRUE(call.text.startsWith(QStringLiteral("Invalid picture\r\n")));
    EXPECT_EQ(reportedLines(), std::vector<int>{100});
}

TEST_F(StatementsTest, ResumesWithTheNextStatement) {
    std::vector<int> ran;
    s(100, [&] { ran.push_back(100); });
    s(102, [&] {
        throw Failure("Overflow");
        // Never reached: once a statement throws, the rest of its body is skipped.
        ran.push_back(-1);
    });
    s(104, [&] { ran.push_back(104); });
    EXPECT_EQ(ran, (std::vector<int>{100, 104}));
    EXPECT_EQ(reportedLines(), std::vector<int>{102});
    EXPECT_EQ(s.failures(), 1);
}

TEST_F(StatementsTest, FailingConditionGoesOnInsideTheBranch) {
    bool inside = false;
    // A condition that throws is reported and then counts as true, so the branch is entered.
    if (s.test(110, []() -> bool { throw Failure("Type mismatch"); })) inside = true;
    EXPECT_TRUE(inside);
    EXPECT_FALSE(s.test(112, [] { return false; }));
    EXPECT_EQ(reportedLines(), std::vector<int>{110});
}

TEST_F(StatementsTest, FailingLastStatementOfALoopGoesOnWithTheNextPass) {
    int passes = 0;
    for (int i = 1; i <= 3; ++i) {
        s(116, [&] { ++passes; });
        s(164, [&] {
            // Only the second pass fails; the third pass still runs both statements.
            if (i == 2) throw Failure("Overflow");
        });
    }
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(reportedLines(), std::vector<int>{164});
}

TEST_F(StatementsTest, SeveralFailuresGiveSeveralBoxesInOrder) {
    std::vector<int> ran;
    for (int i = 1; i <= 2; ++i) {
        // Each failure gets its own box, even when the same statement fails again on a later pass,
        // and statement 146 still runs every pass.
        s(130, [&] { throw Failure("File not found"); });
        s(144, [&] { throw Failure("Permission denied"); });
        s(146, [&] { ran.push_back(i); });
    }
    EXPECT_EQ(reportedLines(), (std::vector<int>{130, 144, 130, 144}));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(StatementsTest, AnyExceptionIsReportedNotPropagated) {
    // Exceptions of any type are caught; std::bad_alloc is reported with the text "Out of memory".
    EXPECT_NO_THROW(s(100, [] { throw 42; }));
    EXPECT_NO_THROW(s(102, [] { throw std::bad_alloc(); }));
    ASSERT_EQ(dialogs.messages().size(), 2);
    EXPECT_TRUE(dialogs.messages()[1].startsWith(QStringLiteral("Out of memory\r\n")));
}

TEST(Unreported, SwallowsFailures) {
    bool after = false;
    // Unreported is given no dialogs, so the only thing to check is that control comes back.
    Unreported("Form1.Text1_Change", [] { throw Failure("Permission denied"); });
    after = true;
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace tolvane
