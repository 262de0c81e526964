#pragma once

// A whole program on private folders, for driving "Start Adding" and
// "Save Results" as the user does.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "Program.h"
#include "app/Form1.h"
#include "app/ListView.h"
#include "pictures/Pictures.h"
#include "render/modDropShadow.h"
#include "results/BatchRun.h"
#include "results/Form2.h"
#include "results/ResultStore.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace tolvane::testing {

class RunFixture : public ::testing::Test {
  protected:
    TestContext t;
    TempFolder files;
    QString tempFolder = files.mkdir(QStringLiteral("temp"));
    QString cacheFolder = files.mkdir(QStringLiteral("cache"));
    std::unique_ptr<Program> program;

    RunFixture() {
        program = std::make_unique<Program>(
            t.context,
            Program::Folders{[this] { return tempFolder; }, [this] { return cacheFolder; }});
        program->start();
    }

    Form1& form1() { return program->form1(); }
    Form2& form2() { return program->form2(); }

    /// Writes a BMP source picture of its own pattern and returns its path.
    QString source(const QString& name, int width = 23, int height = 17) {
        const QString path = files.file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        pictures::SavePicture(Pattern(width, height), path);
        return path;
    }
    /// A pattern that differs with the size, so that pictures tell apart.
    static Canvas Pattern(int width, int height) { return PatternCanvas(width, height); }

    /// The result a source canvas should give.
    static Canvas Rendered(const Canvas& image, std::int32_t width) {
        Canvas c = image.Clone();
        modDropShadow::DrawDropShadow(c, width);
        return c;
    }

    void addRows(const QStringList& paths) {
        for (const QString& p : paths) AppendRow(*form1().ListView1, p);
    }
    void run(const QString& width = QStringLiteral("10")) {
        form1().Text1->setText(width);
        form1().PushButton2->click();
    }
    void save(const QString& folder, bool bmp = true) {
        saveAs(folder, bmp ? form1().Option1 : form1().Option2);
    }
    /// Saves with the given "Save Options" button chosen.
    void saveAs(const QString& folder, QRadioButton* option) {
        form2().Text1->setText(folder);
        Form1::SetOptionValue(option, true);
        form2().PushButton6->click();
    }

    QStringList resultRows() {
        QStringList out;
        if (!program->form2Loaded()) return out;
        for (long long i = 1; i <= RowCount(*form2().ListView1); ++i)
            out << RowText(*form2().ListView1, i);
        return out;
    }
    /// The application-error reports shown so far.
    QStringList reports() const {
        QStringList out;
        for (const auto& call : t.dialogs.calls())
            if (call.title == QStringLiteral("Application Error")) out << call.text;
        return out;
    }
};

}  // namespace tolvane::testing
