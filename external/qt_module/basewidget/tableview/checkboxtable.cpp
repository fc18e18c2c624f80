/*
 * Draws check boxes in table cells and in the first header section, and turns mouse presses on
 * them into flipped flags. Both are painted by one helper, but the state has two homes: cells read
 * and write Qt::UserRole in the model, while the header keeps its own flag. The header announces a
 * flip through checkChange, and ticking the rows is left to whoever listens.
 */
#include "external/qt_module/basewidget/tableview/checkboxtable.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>

namespace velmor {

namespace {
void drawIndicator(QPainter* painter, const QRect& rect, bool checked, const QStyle* style)
{
    QStyleOptionButton option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    option.iconSize = QSize(16, 16);
    QCheckBox box;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, &box);
}
} // namespace

CheckBoxDelegate::CheckBoxDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void CheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem copy(option);
    initStyleOption(&copy, index);
    // Drops the focus state from the copy so that the base class draws no focus frame around the
    // cell.
    if (option.state & QStyle::State_HasFocus)
        copy.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, copy, index);
    // Drawn after the base class, so the box lies on top of the cell's background and text.
    drawIndicator(painter, option.rect, index.data(Qt::UserRole).toBool(), QApplication::style());
}

bool CheckBoxDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The whole cell is the target, not just the box. A role without data reads as false, so
        // the first press ticks the cell.
        if (option.rect.contains(mouse->pos()))
            model->setData(index, !index.data(Qt::UserRole).toBool(), Qt::UserRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

CheckBoxHeaderView::CheckBoxHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
}

void CheckBoxHeaderView::setChecked(bool checked)
{
    m_checked = checked;
}

void CheckBoxHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The base class may change the pen, font or clipping; restoring keeps that from affecting the
    // indicator.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex == 0)
        drawIndicator(painter, rect, m_checked, style());
}

void CheckBoxHeaderView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_hotRect.contains(event->pos())) {
        m_checked = !m_checked;
        viewport()->update();
        emit checkChange(m_checked);
    }
    QHeaderView::mousePressEvent(event);
}

void CheckBoxHeaderView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        setCursor(Qt::PointingHandCursor);
}

void CheckBoxHeaderView::resizeEvent(QResizeEvent*)
{
    // The clickable area is the whole first section: 40 wide in a header 24 high gives 40 by 24.
    // It is recomputed only when the header itself is resized.
    m_hotRect = QRect(0, 0, sectionSize(0), height());
}

TableView::TableView(QWidget* parent)
    : QTableView(parent)
{
}

int TableView::getSelectCount() const
{
    // Without a model there is no selection model, and the count is 0. Cells are counted, so one
    // selected row of four columns adds 4.
    return selectionModel() ? selectionModel()->selectedIndexes().size() : 0;
}

void TableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    emit selectCountChange(getSelectCount());
    QTableView::selectionChanged(selected, deselected);
}

} // namespace velmor
