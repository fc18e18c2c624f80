/*
 * Creates rows by kind, places them as item widgets in a QListWidget and relays their signals with
 * the row added as sender, so a page connects once to the list. Size hints of the list items give
 * the rows their place; resizing the list changes the width of hints and rows together, which lets
 * the rows fit their captions again.
 */
#include "app/setting/attrib/attriblist.h"

#include "app/setting/attrib/attribitems.h"

#include <QDebug>
#include <QResizeEvent>

namespace myWidget {

AttribList::AttribList(QWidget* parent)
    : QListWidget(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setProperty("type", QStringLiteral("attrib"));
}

// Caption and object name are set before the row is added, so the size hint is taken from the
// finished row. An unknown kind leaves row null and yields a warning and nullptr, which callers
// must expect.
AttribItemBase* AttribList::addAttribItem(_eAttribItemType kind, const QString& caption, const QString& objectName)
{
    AttribItemBase* row = nullptr;
    switch (kind) {
    case eAttribItemHead:
        row = new AttribItemHead(this);
        break;
    case eAttribItemCaption:
        row = new AttribItemCaption(this);
        break;
    case eAttribItemLabel:
        row = new AttribItemLabel(this);
        break;
    case eAttribItemLabels:
        row = new AttribItemLabels(this);
        break;
    case eAttribItemRadio:
        row = new AttribItemRadio(this);
        break;
    case eAttribItemCheck:
        row = new AttribItemCheck(this);
        break;
    case eAttribItemButton:
        row = new AttribItemButton(this);
        break;
    case eAttribItemSlider:
        row = new AttribItemSlider(this);
        break;
    case eAttribItemCombo:
        row = new AttribItemCombo(this);
        break;
    case eAttribItemLine:
        row = new AttribItemLine(this);
        break;
    case eAttribItemSpace:
        row = new AttribItemSpace(this);
        break;
    case eAttribItemBase:
        row = new AttribItemBase(this);
        break;
    }
    if (!row) {
        qWarning() << "addAttribItem" << "unknown row kind" << int(kind);
        return nullptr;
    }
    if (!caption.isEmpty()) {
        row->setCaption(caption, 12);
    }
    if (!objectName.isEmpty()) {
        row->setObjectName(objectName);
    }
    addAttribItem(row);
    return row;
}

void AttribList::addAttribItem(AttribItemBase* row)
{
    auto* item = new QListWidgetItem;
    row->setListWidgetItem(item);
    const QSize size = row->size();
    // The row's current size becomes the size of the list line, so the height fixed by the row's
    // constructor, such as 33 for a check row, carries over.
    item->setData(Qt::SizeHintRole, size.isValid() ? QVariant(size) : QVariant());
    // The item must be in the list before setItemWidget() can attach the row to it. The list then
    // owns the item, and its viewport becomes the parent of the row.
    addItem(item);
    setItemWidget(item, row);
    // The row is the context object, so the connection ends with it. m_notify holds back changes
    // only; start, end and click signals pass regardless.
    connect(row, &AttribItemBase::s_attribChanged, row, [this, row](int id, const QVariant& value, int extra) {
        if (m_notify) {
            emit s_attribChanged(row, id, value, extra);
        }
    });
    connect(row, &AttribItemBase::s_attribStartChange, row,
        [this, row](int id, int value) { emit s_attribStartChange(row, id, value); });
    connect(row, &AttribItemBase::s_attribEndChange, row,
        [this, row](int id, int start, int end) { emit s_attribEndChange(row, id, start, end); });
    connect(row, &AttribItemBase::s_attribClicked, row, [this, row](int id) { emit s_attribClicked(row, id); });
}

void AttribList::setItemCaption(int index, const QString& caption)
{
    if (AttribItemBase* row = getItem(index)) {
        row->setCaption(caption, 12);
    }
}

// Null for an index out of range and for a line whose widget is missing or not an AttribItemBase.
AttribItemBase* AttribList::getItem(int index) const
{
    QListWidgetItem* it = item(index);
    return it ? qobject_cast<AttribItemBase*>(itemWidget(it)) : nullptr;
}

QListWidgetItem* AttribList::itemFromWidget(AttribItemBase* row) const
{
    // Without this test a null row would match the first line that has no widget.
    if (!row) {
        return nullptr;
    }
    for (int i = 0; i < count(); ++i) {
        if (itemWidget(item(i)) == row) {
            return item(i);
        }
    }
    return nullptr;
}

void AttribList::setItemVisible(AttribItemBase* row, bool visible)
{
    if (QListWidgetItem* it = itemFromWidget(row)) {
        // Hides the list line and not just the widget, so no gap remains. A row that is not in
        // this list is ignored.
        setRowHidden(this->row(it), !visible);
    }
}

void AttribList::setCaptionWrap(bool wrap)
{
    for (int i = 0; i < count(); ++i) {
        if (AttribItemBase* row = getItem(i)) {
            row->setCaptionWrap(wrap);
        }
    }
}

void AttribList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // In a scroll area this event carries the size of the viewport, so a visible scroll bar is
    // already left out.
    const int width = event->size().width();
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        QSize hint = it->data(Qt::SizeHintRole).toSize();
        hint.setWidth(width);
        it->setData(Qt::SizeHintRole, hint);
        if (QWidget* row = itemWidget(it)) {
            // Resizes the row, whose resizeEvent() then cuts or fits its text to the new width.
            row->setFixedWidth(width);
        }
    }
}

} // namespace myWidget
