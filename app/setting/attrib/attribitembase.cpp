/*
 * Builds a settings row from horizontal layouts that callers address by index, and keeps the list
 * item's size hint equal to the widget's size. initLayout() has to run first, since the other
 * methods find their row through m_layouts and do nothing, or return -1 or null, when it isn't
 * there. The caption is found by its object name instead of a stored pointer, so a child of
 * another type can serve as one.
 */
#include "app/setting/attrib/attribitembase.h"

#include "external/qt_module/basewidget/label/tiplabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace myWidget {

namespace {
const int kRegistered = qRegisterMetaType<myWidget::AttribItemBase*>("myWidget::AttribItemBase*");

// An invalid size becomes an empty QVariant, which clears the hint and leaves the row's size to
// the list's delegate.
QVariant sizeHintValue(const QSize& size)
{
    return size.isValid() ? QVariant(size) : QVariant();
}
} // namespace

AttribItemBase::AttribItemBase(QWidget* parent)
    : QWidget(parent)
{
    (void)kRegistered;
    // Taken once, at construction; a later resize of the parent does not change this width.
    if (parent) {
        setFixedWidth(parent->width());
    }
}

AttribItemBase::~AttribItemBase() = default;

void AttribItemBase::initLayout(int rows, int left, int right, int spacing)
{
    if (rows < 1) {
        return;
    }
    auto makeRow = [&] {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(left, 0, right, 0);
        row->setSpacing(spacing);
        m_layouts.append(row);
        return row;
    };
    // makeRow() creates the layout without a parent; setLayout() here, or addLayout() below, hands
    // it to the widget's ownership.
    if (rows == 1) {
        QHBoxLayout* row = makeRow();
        setLayout(row);
        return;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < rows; ++i) {
        column->addLayout(makeRow());
    }
}

int AttribItemBase::addWidget(int row, QWidget* widget, bool atFront)
{
    QHBoxLayout* layout = getLayout(row);
    if (!layout || !widget) {
        return -1;
    }
    if (atFront) {
        layout->insertWidget(0, widget);
        return 0;
    }
    // Positions count spacers too: after a widget at 0 and a spacer at 1, the next widget gets 2.
    // Inserting at the front shifts the positions returned earlier by one.
    layout->addWidget(widget);
    return layout->count() - 1;
}

QHBoxLayout* AttribItemBase::getLayout(int row) const
{
    return row >= 0 && row < m_layouts.size() ? m_layouts.at(row) : nullptr;
}

QWidget* AttribItemBase::getWidget(int row, int position) const
{
    QHBoxLayout* layout = getLayout(row);
    if (!layout || position < 0 || position >= layout->count()) {
        return nullptr;
    }
    QLayoutItem* item = layout->itemAt(position);
    // Null for a spacer, which holds a place in the row but no widget.
    return item ? item->widget() : nullptr;
}

void AttribItemBase::addSpacer(int row, int size)
{
    QHBoxLayout* layout = getLayout(row);
    if (!layout) {
        return;
    }
    if (size > 0) {
        layout->addSpacing(size);
    } else {
        layout->addStretch();
    }
}

void AttribItemBase::setCaption(const QString& text, int fontSize)
{
    // fontSize matters only when the caption is created here; an existing one keeps its style and
    // just gets the new text.
    QWidget* caption = getCaptionWidget();
    if (!caption) {
        caption = addCaptionWidget(0, text, fontSize);
    }
    if (auto* label = qobject_cast<velmor::TipLabel*>(caption)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(caption)) {
        button->setText(text);
    } else if (auto* radio = qobject_cast<QRadioButton*>(caption)) {
        radio->setText(text);
    } else if (auto* check = qobject_cast<QCheckBox*>(caption)) {
        check->setText(text);
    }
    emit s_captionChanged(text);
}

velmor::TipLabel* AttribItemBase::addCaptionWidget(int row, const QString& text, int fontSize)
{
    auto* label = new velmor::TipLabel(this);
    label->setObjectName(QStringLiteral("caption"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setStyleSheet(
        QStringLiteral("QLabel{color: #99FFFFFF;font-size: %1px;}QLabel::disabled{color:#26FFFFFF;}").arg(fontSize));
    label->setText(text);
    // Without that row the label still exists as a child of this widget, so getCaptionWidget()
    // finds it, but no layout places it.
    if (QHBoxLayout* layout = getLayout(row)) {
        layout->insertWidget(0, label);
    }
    return label;
}

QWidget* AttribItemBase::getCaptionWidget() const
{
    // Direct children only, so the caption of an item nested inside this one is not taken for its
    // own.
    return findChild<QWidget*>(QStringLiteral("caption"), Qt::FindDirectChildrenOnly);
}

void AttribItemBase::setCaptionWrap(bool wrap)
{
    auto* label = qobject_cast<QLabel*>(getCaptionWidget());
    if (!label) {
        return;
    }
    label->setWordWrap(wrap);
    if (wrap) {
        label->setFixedHeight(36);
    } else {
        // setFixedHeight() pins both minimum and maximum, so both have to be reset for the label
        // to size itself again.
        label->setMinimumHeight(0);
        label->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void AttribItemBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QListWidgetItem* item = m_listItem;
    if (!item) {
        // With no item set, the nearest QListWidget above is asked for the item at this widget's
        // position. The result isn't stored, so the search runs again on each resize.
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (auto* list = qobject_cast<QListWidget*>(p)) {
                item = list->itemAt(pos());
                break;
            }
        }
    }
    if (item) {
        item->setData(Qt::SizeHintRole, sizeHintValue(event->size()));
    }
}

} // namespace myWidget
