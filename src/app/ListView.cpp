#include "ListView.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "app/Main.h"
#include "platform/Failure.h"
#include "platform/Files.h"

namespace tolvane {

namespace {

constexpr int kRowTextRole = Qt::UserRole + 1;

void CheckIndex(const QTreeWidget& list, long long index) {
    if (index < 1 || index > list.topLevelItemCount()) throw Failure(failures::kInvalidArgument);
}

}  // namespace

void AddListColumn(QTreeWidget& list, const QString& header) {
    list.setColumnCount(1);
    list.setHeaderLabels({header});
}

void SetListColumnWidth(QTreeWidget& list, int twips) {
    list.header()->setSectionResizeMode(0, QHeaderView::Interactive);
    list.setColumnWidth(0, Main::Px(twips));
}

void AppendRow(QTreeWidget& list, const QString& text) {
    // The row shows a name's stray bytes readably and keeps them as they are.
    const QString shown = files::DisplayName(text);
    auto* item = new QTreeWidgetItem(QStringList{shown});
    if (files::HoldsRawBytes(text)) item->setData(0, kRowTextRole, text);
    // A path longer than the column loses its file name at the right edge;
    // the whole path shows when the pointer rests on the row.
    item->setToolTip(0, shown);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list.addTopLevelItem(item);
}

void RemoveRow(QTreeWidget& list, long long index) {
    CheckIndex(list, index);
    delete list.takeTopLevelItem(static_cast<int>(index - 1));
}

void RemoveAllRows(QTreeWidget& list) {
    list.clear();
}

long long RowCount(const QTreeWidget& list) {
    return list.topLevelItemCount();
}

QString RowText(const QTreeWidget& list, long long index) {
    CheckIndex(list, index);
    const QTreeWidgetItem* item = list.topLevelItem(static_cast<int>(index - 1));
    const QVariant kept = item->data(0, kRowTextRole);
    return kept.isValid() ? kept.toString() : item->text(0);
}

long long SelectedRow(const QTreeWidget& list) {
    const QList<QTreeWidgetItem*> selected = list.selectedItems();
    if (selected.isEmpty()) throw Failure(failures::kInvalidArgument);
    return list.indexOfTopLevelItem(selected.front()) + 1;
}

}  // namespace tolvane
