#include "ListView.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "app/Main.h"
#include "platform/Failure.h"

namespace tolvane {

namespace {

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
    auto* item = new QTreeWidgetItem(QStringList{text});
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
    return list.topLevelItem(static_cast<int>(index - 1))->text(0);
}

long long SelectedRow(const QTreeWidget& list) {
    const QList<QTreeWidgetItem*> selected = list.selectedItems();
    if (selected.isEmpty()) throw Failure(failures::kInvalidArgument);
    return list.indexOfTopLevelItem(selected.front()) + 1;
}

}  // namespace tolvane
