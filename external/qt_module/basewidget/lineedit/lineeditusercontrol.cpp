/*
 * Passes returnPressed on as a signal of its own and delays the selection made on focus.
 */
#include "external/qt_module/basewidget/lineedit/lineeditusercontrol.h"

#include <QTimer>

namespace velmor {

LineEditUserControl::LineEditUserControl(QWidget* parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::returnPressed, this, &LineEditUserControl::lostfocus);
}

void LineEditUserControl::lostfocus()
{
    emit enterDown();
}

void LineEditUserControl::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A mouse press that gives the focus is handled next and would clear a selection made here.
    QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

} // namespace velmor
