#pragma once

#include <QWidget>

#include "app/AppContext.h"
#include "app/PictureBox.h"

class QCheckBox;

namespace tolvane {

/// A one-pixel line in the window-text colour, from one point to another in
/// twips of its window; ends beyond the window are clipped by it.
class LineControl : public QWidget {
  public:
    explicit LineControl(QWidget* parent);
    void setEnds(int x1, int y1, int x2, int y2);
    QLine ends() const { return ends_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLine ends_;
};

/// The splash screen: the first picture of the "Splash" folder beside the
/// program, shown for a few seconds at start-up above the check box "Hide
/// this at next startup".
class Splash : public QWidget {
  public:
    explicit Splash(AppContext& context);

    /// Shows the splash for its pause and hides it again; returns at once
    /// when the user asked not to see it or there is no picture.
    void SplashShow();
    void Check1_Click();

    PictureBox* Image1;
    QCheckBox* Check1;
    LineControl* Line1;
    LineControl* Line2;
    LineControl* Line3;
    LineControl* Line4;

    /// The layout in twips, as the window computes it.
    struct Layout {
        int width = 0;
        int height = 0;
        int imageHeight = 0;
        int checkTop = 0;
    };
    const Layout& layout() const { return layout_; }

  private:
    void WaitSeconds(double seconds);
    void Arrange(int pictureWidthTwips, int pictureHeightTwips);

    AppContext& context_;
    Layout layout_;
};

}  // namespace tolvane
