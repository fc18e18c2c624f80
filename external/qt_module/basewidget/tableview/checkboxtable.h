// A table whose rows can be ticked: CheckBoxDelegate draws and toggles a
// check box in a cell, CheckBoxHeaderView ticks all rows from its first
// section, TableView reports how many cells are selected. The tick state
// lives in the model under Qt::UserRole.
#pragma once

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

namespace velmor {

class CheckBoxDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CheckBoxDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
};

class CheckBoxHeaderView : public QHeaderView {
    Q_OBJECT
public:
    CheckBoxHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Stores the flag; the picture follows at the next repaint.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    QRect hotRect() const { return m_hotRect; }

signals:
    void checkChange(bool checked);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_checked = false;
    QRect m_hotRect = QRect(QPoint(0, 0), QPoint(19, 19));
};

class TableView : public QTableView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    int getSelectCount() const;

signals:
    void selectCountChange(int totalSelectCount);

protected slots:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

} // namespace velmor
