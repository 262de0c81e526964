#pragma once

#include <QWidget>
#include <functional>

#include "app/AppContext.h"
#include "app/PictureBox.h"
#include "app/PointerRules.h"

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace tolvane {

/// The main window: the image list, the commands that fill it, the shadow
/// width, the output format, "Start Adding" and its progress bar. The
/// commands themselves are attached by the image list and the batch run;
/// this window holds the controls, start-up and the settings they show.
class Form1 : public QWidget {
  public:
    explicit Form1(AppContext& context);
    ~Form1() override;

    /// Start-up: skin, centring, hand pointer, home page, splash, title, list
    /// column and the restored choices. Runs once, before the window shows.
    void Form_Load();
    /// Ends the program at once.
    void Form_Unload();

    /// Shows the splash screen; set before Form_Load.
    std::function<void()> splashShow;

    AppContext& context() { return context_; }
    PointerRules& pointer() { return pointer_; }

    // Controls, named as the window defines them.
    QTreeWidget* ListView1;
    QPushButton* PushButton4;  // "Add Image File(s)"
    QPushButton* PushButton1;  // "Add All Image Files In Folder"
    QPushButton* PushButton3;  // "Clear List"
    QPushButton* PushButton5;  // "Load Sample/Example Files"
    QGroupBox* Frame2;         // "Shadow Thickness (1 - 100)"
    QLineEdit* Text1;          // the shadow width
    QGroupBox* Frame1;         // "Save Options"
    QRadioButton* Option2;     // "Save As JPG"
    QRadioButton* Option1;     // "Save As BMP"
    QRadioButton* Option3;     // "Save As PNG"
    QPushButton* PushButton2;  // "Start Adding"
    QProgressBar* ProgressBar1;
    PictureBox* Creator;  // the run's drawing surface, never shown

    // Handlers.
    void Text1_Change();
    void Option1_Click();
    void Option2_Click();
    void Option3_Click();
    void Form_MouseMove();
    void Frame1_MouseMove();
    void Frame2_MouseMove();
    void ListView1_MouseMove();
    void Option1_MouseMove();
    void Option2_MouseMove();
    void Option3_MouseMove();
    void Text1_MouseMove();
    void PushButton_MouseMove();

    /// Sets an option button the way the window's code does: True selects it
    /// (and clears the other two) and fires its click, even when it was
    /// selected already; False just clears it.
    static void SetOptionValue(QRadioButton* option, bool value);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void StoreOptions();

    AppContext& context_;
    PointerRules pointer_;
};

}  // namespace tolvane
