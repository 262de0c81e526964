#pragma once

#include <QFont>
#include <QLatin1String>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

// Small makers for the controls both windows lay out by hand.
namespace tolvane::controls {

inline QFont ArialBold(double points) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    f.setBold(true);
    return f;
}

/// Gives the widget its name, so tests and style sheets find it.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

/// A push button in the windows' own bold Arial.
inline QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect where) {
    auto* b = Named(new QPushButton(QString::fromUtf8(caption), parent), name);
    b->setGeometry(where);
    b->setFont(ArialBold(11.25));
    return b;
}

/// Files are dropped on the list only: a text box turns away a drag of
/// files (their addresses would become its text) and still takes text.
void RefuseFileDrops(QWidget* box);

}  // namespace tolvane::controls
