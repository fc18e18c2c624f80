#include "external/qt_module/basewidget/combobox/combobox.h"

#include <QAbstractItemView>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace velmor {

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
    if (QStyle* own = QStyleFactory::create(QStringLiteral("Windows"))) {
        own->setParent(this);
        setStyle(own);
    }
    setItemDelegate(new QStyledItemDelegate(this));
}

void ComboBox::resizeEvent(QResizeEvent* event)
{
    view()->setMinimumWidth(event->size().width());
}

void ComboBox::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

} // namespace velmor
