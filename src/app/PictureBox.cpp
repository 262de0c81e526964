#include "PictureBox.h"

#include <QPainter>

namespace tolvane {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::setPicture(const QImage& picture) {
    picture_ = picture;
    // An empty picture empties the box: nothing of the last one's size stays
    // behind for the scroll bars to scroll.
    if (autoSize_)
        resize((picture_.isNull() ? QSize(0, 0) : picture_.size()) + QSize(2, 2) * borderWidth());
    update();
}

void PictureBox::clear() {
    picture_ = QImage();
    update();
}

void PictureBox::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void PictureBox::setBorder(bool on) {
    border_ = on;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    const int b = borderWidth();
    if (!picture_.isNull()) painter.drawImage(QPoint(b, b), picture_);
    if (b) {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

}  // namespace tolvane
