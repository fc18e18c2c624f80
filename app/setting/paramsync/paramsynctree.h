#pragma once
// The tree of the parameter sync dialog: a select-all row, group rows at the
// top level and their child rows, each carrying a ParamSyncTreeItem. The
// tree keeps the three levels' check boxes consistent; which rows exist and
// what a checked row copies is the dialog's business.

#include "app/setting/paramsync/paramsynctreeitem.h"

#include <QTreeWidget>

class ParamSyncTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit ParamSyncTree(QWidget* parent = nullptr);
    ~ParamSyncTree() override;

    // Rows created afterwards read their values as VR180 media's.
    void setVr180(bool vr180) { m_vr180 = vr180; }
    bool isVr180() const { return m_vr180; }

    // A row of a type under the parent (top level without one), showing the
    // value unless it is invalid.
    QTreeWidgetItem* addItem(
        QTreeWidgetItem* parent, ParamSyncTreeItem::eItemType type, bool photo, const QVariant& value);
    // A row with a plain caption and no type or value.
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& caption);

    // Every row, none partial.
    void setAllChecked(bool checked);
    void setChecked(QTreeWidgetItem* item, bool checked, bool partial);
    void setChecked(const QModelIndex& index, bool checked, bool partial);
    void setCheckStateByChildren(QTreeWidgetItem* item);
    // The select-all row from the group rows below it.
    void refreshCheckAllState();

    // The row's check box; false without a row widget.
    bool isChecked(QTreeWidgetItem* item) const;
    // The model's check-state role, which the rows do not use.
    bool isChecked(const QModelIndex& index) const;
    bool getAllChildrenChecked(QTreeWidgetItem* item, bool& all, bool& some) const;
    ParamSyncTreeItem::eItemType getItemType(QTreeWidgetItem* item) const;
    void setComment(QTreeWidgetItem* item, const QString& text);
    void setComment(const QModelIndex& index, const QString& text);
    QString getComment(QTreeWidgetItem* item) const;
    QString getComment(const QModelIndex& index) const;
    void setValue(QTreeWidgetItem* item, const QVariant& value);

    ParamSyncTreeItem* getWidget(QTreeWidgetItem* item) const;
    // 1 for a top-level item, 2 for its child ...; -1 for none.
    int getLevel(QTreeWidgetItem* item) const;
    int getLevel(const QModelIndex& index) const;

public slots:
    void slot_itemExpanded(QTreeWidgetItem* item);
    void slot_itemCollapsed(QTreeWidgetItem* item);

private:
    QTreeWidgetItem* install(QTreeWidgetItem* parent, ParamSyncTreeItem* row);
    void sizeRow(ParamSyncTreeItem* row, QTreeWidgetItem* item);

    bool m_vr180 = false;
};
