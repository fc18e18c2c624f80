/*
 * Swaps a push button and a line edit in one layout, so a frame position reads as a label until it
 * is clicked. A click shows and focuses the field; the end of editing parses the text at the
 * current rate, puts it on the button and emits the count. Escape, caught in the event filter,
 * copies the button's text back instead, so the button holds the text to return to.
 */
#include "external/qt_module/basewidget/lineedit/framenumedit.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cmath>

namespace velmor {

FrameNumEdit::FrameNumEdit(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("frameLinEdit"));
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:]+$")), this));
    m_edit->hide();
    // Keys go to the focused field, not to this widget, so Escape can only be caught through a
    // filter.
    m_edit->installEventFilter(this);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("framePushButton"));
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);

    connect(m_button, &QPushButton::clicked, this, [this] {
        setEdit(true);
        m_edit->setFocus(Qt::OtherFocusReason);
    });
    connect(m_edit, &QLineEdit::editingFinished, this, &FrameNumEdit::onEditingFinished);
}

void FrameNumEdit::setFPS(float fps)
{
    m_fps = fps;
}

void FrameNumEdit::setText(const QString& text)
{
    m_edit->setText(text);
    m_button->setText(text);
}

// The field does not take ownership: the validator has to live as long as it is in use.
void FrameNumEdit::setValidator(QValidator* validator)
{
    m_edit->setValidator(validator);
}

void FrameNumEdit::setEditAlignment(Qt::Alignment alignment)
{
    m_edit->setAlignment(alignment);
}

void FrameNumEdit::setEdit(bool edit)
{
    m_edit->setVisible(edit);
    m_button->setVisible(!edit);
}

long FrameNumEdit::framesFromText(const QString& text, float fps)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    const int n = parts.size();
    // Counts from the end, so short entries work; a missing or empty part is 0. At 30 fps
    // "1:02:10" gives 10 + 2 * 30 + 1 * 1800 = 1870.
    auto part = [&](int fromEnd) { return fromEnd < n ? parts.at(n - 1 - fromEnd).toLong() : 0L; };
    const float seconds = float(part(1));
    const float minutes = float(part(2));
    const float hours = float(part(3));
    return part(0) + std::lround(seconds * fps) + std::lround(minutes * 60.0f * fps)
        + std::lround(hours * 3600.0f * fps);
}

void FrameNumEdit::onEditingFinished()
{
    // Hiding the focused field ends its editing a second time (focus loss):
    // one entry gives one value.
    if (m_edit->isHidden())
        return;
    const QString text = m_edit->text();
    qDebug() << " editingFinished  " << text;
    const long count = framesFromText(text, m_fps);
    m_edit->hide();
    m_button->show();
    m_button->setText(text);
    emit valueChanged(count);
}

bool FrameNumEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Escape emits no value: the field is hidden by the time its focus loss reports the end of
        // editing, and onEditingFinished() then returns early.
        if (key->key() == Qt::Key_Escape) {
            m_edit->setText(m_button->text());
            m_edit->hide();
            m_button->show();
            return true;
        }
        if (key->key() == Qt::Key_Colon && m_edit->text().count(QLatin1Char(':')) > 3)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmor
