#pragma once

#include <QString>

class QTreeWidget;

/// What the program asks of a file list (the main window's image list and
/// the results window's list): rows counted from 1 at the top, each one text,
/// one column with a header. Nothing sorts the rows.
namespace tolvane {

inline const QString kImageListHeader = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | bar if needed.");

/// Adds the one column with its header text.
void AddListColumn(QTreeWidget& list, const QString& header);
/// Sets the width of column 1 in twips.
void SetListColumnWidth(QTreeWidget& list, int twips);

/// Appends a row with exactly this text, without selecting or scrolling to it.
void AppendRow(QTreeWidget& list, const QString& text);
/// Removes row `index` (from 1); later rows move up. Throws on a bad index.
void RemoveRow(QTreeWidget& list, long long index);
void RemoveAllRows(QTreeWidget& list);
long long RowCount(const QTreeWidget& list);
/// The text of row `index` (from 1). Throws on a bad index.
QString RowText(const QTreeWidget& list, long long index);
/// The selected row (from 1). Throws when no row is selected.
long long SelectedRow(const QTreeWidget& list);

}  // namespace tolvane
