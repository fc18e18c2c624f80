/*
 * Builds rows as pairs: a QTreeWidgetItem for the place in the tree and a ParamSyncTreeItem widget
 * on its column 0. The check state and the shown value live in the widget, so the methods taking
 * an item look up its widget first and do nothing, or return a default, when there is none. A
 * click is handled in the row widget, which calls back into refreshCheckAllState; expand and
 * collapse signals go the other way, from the tree to the row's button.
 */
#include "app/setting/paramsync/paramsynctree.h"

#include <QHeaderView>

ParamSyncTree::ParamSyncTree(QWidget* parent)
    : QTreeWidget(parent)
{
    setHeaderHidden(true);
    connect(this, &QTreeWidget::itemExpanded, this, &ParamSyncTree::slot_itemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &ParamSyncTree::slot_itemCollapsed);
}

ParamSyncTree::~ParamSyncTree() = default;

void ParamSyncTree::sizeRow(ParamSyncTreeItem* row, QTreeWidgetItem* item)
{
    // The row gets the room its level leaves in the view before its value is
    // shown, so that the value is elided to what the row can show. A view not
    // shown yet has not placed its viewport: its own inner width stands in.
    const int room = isVisible() ? viewport()->width() : contentsRect().width();
    // With 400 pixels of room and an indentation of 20, a top-level row gets 380 and its child
    // 360. The row's height is fixed, so only the width changes.
    row->resize(qMax(room - indentation() * qMax(getLevel(item), 1), 0), row->height());
}

QTreeWidgetItem* ParamSyncTree::install(QTreeWidgetItem* parent, ParamSyncTreeItem* row)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
    row->setTreeItem(this, item);
    if (!parent) {
        // The item must belong to the tree before setItemWidget can attach a widget to it.
        addTopLevelItem(item);
    }
    setItemWidget(item, 0, row);
    const int w = width();
    const int h = row->height();
    item->setData(0, Qt::SizeHintRole, w < 0 || h < 0 ? QVariant() : QVariant(QSize(w, h)));
    return item;
}


// The order matters: setItemType comes before install, which reads the type to decide on the
// expand button, and before setValue, which looks up the strings it registered. sizeRow precedes
// setValue because the text is elided once, to the width of that moment.
QTreeWidgetItem* ParamSyncTree::addItem(
    QTreeWidgetItem* parent, ParamSyncTreeItem::eItemType type, bool photo, const QVariant& value)
{
    auto* row = new ParamSyncTreeItem(this);
    row->setItemType(type, photo, m_vr180);
    QTreeWidgetItem* item = install(parent, row);
    sizeRow(row, item);
    if (value.isValid()) {
        row->setValue(value);
    }
    return item;
}

QTreeWidgetItem* ParamSyncTree::addItem(QTreeWidgetItem* parent, const QString& caption)
{
    auto* row = new ParamSyncTreeItem(this);
    row->setCaption(caption);
    QTreeWidgetItem* item = install(parent, row);
    sizeRow(row, item);
    return item;
}

void ParamSyncTree::setAllChecked(bool checked)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (ParamSyncTreeItem* row = getWidget(topLevelItem(i))) {
            // Row 0 is covered too, so the select-all row needs no separate refresh.
            row->setChecked(checked, false);
            row->setAllChildChecked(checked);
        }
    }
}

// Touches this one row. Its children, its parent and the select-all row keep their state until
// setCheckStateByChildren and refreshCheckAllState are called.
void ParamSyncTree::setChecked(QTreeWidgetItem* item, bool checked, bool partial)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setChecked(checked, partial);
    }
}

void ParamSyncTree::setChecked(const QModelIndex& index, bool checked, bool partial)
{
    setChecked(itemFromIndex(index), checked, partial);
}

void ParamSyncTree::setCheckStateByChildren(QTreeWidgetItem* item)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setCheckStateByChildren();
    }
}

void ParamSyncTree::refreshCheckAllState()
{
    const int n = topLevelItemCount();
    ParamSyncTreeItem* selectAll = n > 0 ? getWidget(topLevelItem(0)) : nullptr;
    if (!selectAll || selectAll->getItemType() != ParamSyncTreeItem::eItemSelectAll) {
        return;
    }
    int full = 0;
    int partial = 0;
    for (int i = 1; i < n; ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        ParamSyncTreeItem* row = getWidget(item);
        if (!row) {
            continue;
        }
        // A group counts by its children, not by its own box, so the result holds even if the
        // group's box is not updated yet.
        if (item->childCount() > 0) {
            bool all = false;
            bool some = false;
            row->getAllChildrenChecked(all, some);
            full += all ? 1 : 0;
            partial += some ? 1 : 0;
        } else if (row->isChecked()) {
            ++full;
        }
    }
    // With five rows below it, 5 full gives checked; 3 full, or 4 full and 1 partial, gives the
    // mixed mark over an unchecked box; 0 and 0 gives plain unchecked.
    selectAll->setChecked(partial == 0 && full == n - 1, partial > 0 || (full > 0 && full < n - 1));
}

// A partly checked group reads as false, since its box is unchecked under the mixed mark.
bool ParamSyncTree::isChecked(QTreeWidgetItem* item) const
{
    const ParamSyncTreeItem* row = getWidget(item);
    return row && row->isChecked();
}

bool ParamSyncTree::isChecked(const QModelIndex& index) const { return index.data(Qt::CheckStateRole).toBool(); }

bool ParamSyncTree::getAllChildrenChecked(QTreeWidgetItem* item, bool& all, bool& some) const
{
    const ParamSyncTreeItem* row = getWidget(item);
    if (!row) {
        all = false;
        some = false;
        return false;
    }
    return row->getAllChildrenChecked(all, some);
}

ParamSyncTreeItem::eItemType ParamSyncTree::getItemType(QTreeWidgetItem* item) const
{
    const ParamSyncTreeItem* row = getWidget(item);
    return row ? row->getItemType() : ParamSyncTreeItem::eItemNone;
}

void ParamSyncTree::setComment(QTreeWidgetItem* item, const QString& text)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setComment(text);
    }
}

void ParamSyncTree::setComment(const QModelIndex& index, const QString& text) { setComment(itemFromIndex(index), text); }

// Returns the text as displayed, possibly elided, not the full value text.
QString ParamSyncTree::getComment(QTreeWidgetItem* item) const
{
    const ParamSyncTreeItem* row = getWidget(item);
    return row ? row->getComment() : QString();
}

QString ParamSyncTree::getComment(const QModelIndex& index) const { return getComment(itemFromIndex(index)); }

void ParamSyncTree::setValue(QTreeWidgetItem* item, const QVariant& value)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setValue(value);
    }
}

ParamSyncTreeItem* ParamSyncTree::getWidget(QTreeWidgetItem* item) const
{
    // The cast gives null for a foreign widget as well as for none, so callers test the result.
    return item ? qobject_cast<ParamSyncTreeItem*>(itemWidget(item, 0)) : nullptr;
}

int ParamSyncTree::getLevel(QTreeWidgetItem* item) const
{
    if (!item) {
        return -1;
    }
    int level = 1;
    for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) {
        ++level;
    }
    return level;
}

int ParamSyncTree::getLevel(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return -1;
    }
    int level = 1;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
        ++level;
    }
    return level;
}

void ParamSyncTree::slot_itemExpanded(QTreeWidgetItem* item)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setExpanded(true);
    }
}

void ParamSyncTree::slot_itemCollapsed(QTreeWidgetItem* item)
{
    if (ParamSyncTreeItem* row = getWidget(item)) {
        row->setExpanded(false);
    }
}
