#pragma once

#include <QPointF>
#include <QWidget>

#include "app/AppContext.h"
#include "app/PictureBox.h"
#include "app/PointerRules.h"
#include "results/PreviewPane.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace tolvane {

/// The results window: the list of processed files, the first image before
/// and after in two pannable panes, the output folder and the buttons. The
/// batch run fills the list and the pictures; "Save Results" is attached by
/// the code that saves.
class Form2 : public QWidget {
  public:
    /// `mainWindow` is the window "< Back" returns to.
    Form2(AppContext& context, QWidget& mainWindow);
    ~Form2() override;

    /// Colours, centring, title, icon, hand pointer, the output folder and
    /// the list column. Runs once, when the window is first used.
    void Form_Load();
    /// Lays out both panes afresh: images back at the top-left corner, bars
    /// set from the current pictures. Runs each time the program shows the
    /// window.
    void Form_Activate();
    /// Ends the program at once.
    void Form_Unload();

    /// The picture of the before pane (as on disk) and of the after pane (as
    /// rendered); each image box takes its picture's size.
    void setBeforePicture(const QImage& picture);
    void setAfterPicture(const QImage& picture);

    AppContext& context() { return context_; }
    PointerRules& pointer() { return pointer_; }

    // Controls, named as the window defines them.
    QTreeWidget* ListView1;
    QLabel* Label2;            // " Before Adding:"
    PictureBox* Picture3;      // viewport of the before pane
    PictureBox* Picture4;      // the before image
    QScrollBar* VScroll2;      // before pane
    QScrollBar* HScroll2;      // before pane
    QLabel* Label3;            // " After Adding (Results):"
    PictureBox* Picture2;      // viewport of the after pane
    PictureBox* Picture1;      // the after image
    QScrollBar* VScroll1;      // after pane
    QScrollBar* HScroll1;      // after pane
    QGroupBox* Frame1;         // "Save Results To This Folder"
    QLineEdit* Text1;          // the output folder
    QPushButton* PushButton7;  // "..."
    QPushButton* PushButton8;  // "< Back"
    QPushButton* PushButton6;  // "Save Results"

    // The panes.
    void SetupAfterPane();
    void SetupBeforePane();
    void HScroll1_Change();
    void VScroll1_Change();
    void HScroll2_Change();
    void VScroll2_Change();
    /// x and y are twips from the image's own top-left corner.
    void Picture1_MouseDown(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Picture1_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Picture1_MouseUp(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Picture4_MouseDown(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Picture4_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Picture4_MouseUp(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void SetHScrollbarByPercent(QScrollBar& HScrollbar, int percent);
    void SetVScrollbarByPercent(QScrollBar& VScrollbar, int percent);

    /// An image's position in its viewport, in twips (left, top).
    QPointF imageOffset(const PictureBox& image) const;
    /// The twips a pane's bar moves its image per unit of value (0 when the
    /// bar is disabled).
    int barStep(const QScrollBar& bar) const;

    // The buttons and the folder.
    void PushButton7_Click();
    void PushButton8_Click();
    void Text1_Change();
    void ListView1_Click();
    void ListView1_KeyUp();

    // The pointer rules.
    void Form_MouseMove();
    void Frame1_MouseMove();
    void ListView1_MouseMove();
    void Text1_MouseMove();
    void PushButton6_Event11();
    void PushButton7_Event11();
    void PushButton8_Event11();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    preview::PaneSizes paneSizes(const PictureBox& viewport, const PictureBox& image) const;
    void SetupPane(PictureBox& viewport, PictureBox& image, QScrollBar& hBar, int& hStep,
                   QScrollBar& vBar, int& vStep);
    void DragImage(PictureBox& viewport, PictureBox& image, float x, float y);
    void SettleBars(PictureBox& viewport, PictureBox& image, QScrollBar& hBar, QScrollBar& vBar);
    void setImageLeft(PictureBox& image, double left);
    void setImageTop(PictureBox& image, double top);
    void moveImage(PictureBox& image, QPointF offset);
    QPointF& offsetOf(const PictureBox& image);

    AppContext& context_;
    QWidget& mainWindow_;
    PointerRules pointer_;

    int mAfterHStep = 0;
    int mAfterVStep = 0;
    int mBeforeHStep = 0;
    int mBeforeVStep = 0;
    // The last press on either image, in that image's own twips.
    float mDragX = 0;
    float mDragY = 0;

    QPointF afterOffset_;
    QPointF beforeOffset_;
};

}  // namespace tolvane
