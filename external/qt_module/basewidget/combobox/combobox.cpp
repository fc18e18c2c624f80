#include "external/qt_module/basewidget/combobox/combobox.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace velmor {

namespace {

// One plain style for every box, owned by the application: a style owned by
// the box itself would be deleted among its first children, before the
// list's frame, which still reaches it while it goes (a style sheet
// re-polishes the list when it loses the keyboard focus).
QStyle* plainStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style) {
            style->setParent(QCoreApplication::instance());
        }
    }
    return style;
}

} // namespace

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
    if (QStyle* plain = plainStyle()) {
        setStyle(plain);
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
