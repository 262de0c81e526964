#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tolvane {

/// A picture box: shows a picture at its natural size at the top-left, on a
/// background colour. With automatic sizing on, the box takes the picture's
/// size whenever its picture is set.
class PictureBox : public QWidget {
  public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    /// Erases the picture.
    void clear();

    void setAutoSize(bool on) { autoSize_ = on; }
    bool autoSize() const { return autoSize_; }

    void setBackground(const QColor& colour);
    /// A thin single-line border, one pixel on each side.
    void setBorder(bool on);
    int borderWidth() const { return border_ ? 1 : 0; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    QColor background_{Qt::white};
    bool autoSize_ = false;
    bool border_ = false;
};

}  // namespace tolvane
