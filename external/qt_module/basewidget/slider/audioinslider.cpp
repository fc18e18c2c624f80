/*
 * Maps values to handle positions that rest on a list of notches, or on one entry of a value list,
 * and paints the dots along the groove. In the notched sliders setValue goes from value to pixel
 * to notch, while a release goes from pixel to notch to value, so m_sliderPos is the state both
 * directions share. CircleHSlider stores an index as its value and finds the matching list entry
 * while painting. Its timer tick therefore paints first and announces afterwards.
 */
#include "external/qt_module/basewidget/slider/audioinslider.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

namespace velmor {

namespace {
// The fill and the highlighted dots both start here; 336 is 4 * 84 and 16 * 21, so it is a dot of
// either row.
constexpr int kHighlightStart = 336;
} // namespace

// With a 20 px handle the width of 518 leaves 498 px of travel, which is also the last notch.
// Width, handle size, range and notches depend on each other and must change together.
AudioInSldier::AudioInSldier(QWidget* parent)
    : AbstractHSlider(parent)
    , m_notches({ 0, 81, 165, 249, 333, 417, 498 })
{
    m_grooveHeight = 5;
    setFixedSize(518, 38);
    setRange(0, 24);
    setStyleSheet(QStringLiteral("background-color: #262626;"));
}

// The value 4 gives 498 * 4 / 24 = 83, which snaps to the notch at 81. Only the handle snaps here;
// the value stays as the base stored it.
void AudioInSldier::setValue(int& v)
{
    AbstractHSlider::setValue(v);
    const int room = width() - handleExtent();
    if (range() > 0)
        m_sliderPos = int(double(room) * (range() / 2.0 + v - 12) / range());
    qDebug() << "m_iSliderX:" << m_sliderPos;
    m_sliderPos = correctValue(m_sliderPos);
    update();
}

// Needs m_notches in ascending order. Positions outside the list go to the nearer end; 123 lies 42
// px from both 81 and 165 and goes to 81.
int AudioInSldier::correctValue(int x)
{
    if (m_notches.isEmpty())
        return x;
    if (x <= m_notches.first())
        return m_notches.first();
    if (x > m_notches.last())
        return m_notches.last();
    for (int i = 1; i < m_notches.size(); ++i) {
        const int left = m_notches.at(i - 1);
        const int right = m_notches.at(i);
        if (left < x && x <= right) {
            qDebug() << "left:" << left << "right:" << right << "value:" << x;
            return right - x < x - left ? right : left;
        }
    }
    return x;
}

// Inverse of the mapping in setValue. It has to round, because notches lie slightly off the exact
// place: 165 * 24 / 498 is 7.95 and must become 8.
int AudioInSldier::notchValue() const
{
    const int room = width() - handleExtent();
    if (room <= 0)
        return m_min;
    return doubleToInt(-range() / 2.0 + double(m_sliderPos) * range() / room + 12);
}

void AudioInSldier::mousePressEvent(QMouseEvent* event)
{
    AbstractHSlider::calculationPos(event->pos());
    event->accept();
}

void AudioInSldier::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        calculationPos(event->pos());
    // While dragging, a value is announced only when the handle stands exactly on a notch. A quick
    // drag can jump over notches; the release announces the final value in any case.
    if (m_notches.contains(m_sliderPos)) {
        m_value = notchValue();
        emit sigSliderValueChange(m_value);
    }
    event->accept();
}

void AudioInSldier::mouseReleaseEvent(QMouseEvent* event)
{
    // Snapping comes first because notchValue reads m_sliderPos.
    m_sliderPos = correctValue(m_sliderPos);
    m_value = notchValue();
    update();
    event->accept();
    emit sigSliderValueChange(m_value);
    qDebug() << "m_value:" << m_value;
}

void AudioInSldier::paintSlider(QPainter* painter)
{
    const int top = (height() - 5) / 2;
    painter->fillRect(QRect(0, top, width(), 5), m_grooveColor);
    const QColor color = isEnabled() ? m_fillColor : m_disableColor;
    if (m_sliderPos <= kHighlightStart)
        painter->fillRect(QRect(m_sliderPos, top, kHighlightStart - m_sliderPos, 5), color);
    else
        painter->fillRect(QRect(kHighlightStart, top, m_sliderPos - kHighlightStart, 5), color);
}

void AudioInSldier::paintHighlightedDots(QPainter* painter, int stride, int diameter)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(isEnabled() ? m_fillColor : m_disableColor);
    const int top = (height() - diameter) / 2;
    // At most one of the two loops draws. With the handle at 165 and a stride of 84 the first one
    // paints 336, 252 and 168; with the handle at 417 the second one paints 336 only. The stride
    // must be positive or the loops do not end.
    for (int x = kHighlightStart; x >= m_sliderPos; x -= stride)
        painter->drawEllipse(QRect(x, top, diameter, diameter));
    for (int x = kHighlightStart; x < m_sliderPos; x += stride)
        painter->drawEllipse(QRect(x, top, diameter, diameter));
}

void AudioInSldier::paintBigCircle(QPainter* painter)
{
    const int d = m_bigCircle;
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_grooveColor);
    for (int x = 0; x < width(); x += 84)
        painter->drawEllipse(QRect(x, (height() - d) / 2, d, d));
    paintHighlightedDots(painter, 84, d);
}

void AudioInSldier::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintSlider(&painter);
    paintBigCircle(&painter);
    paintHandle(&painter);
}

AudioInSourceSlider::AudioInSourceSlider(QWidget* parent)
    : AudioInSldier(parent)
{
    // Replaces the seven notches of the base, which are all kept among these 25. The value 5 gives
    // 103, snaps to 105 and reads back as 5.06, hence 5.
    m_notches = { 0, 21, 42, 63, 81, 105, 126, 147, 165, 189, 210, 231, 249, 273, 294, 315, 333, 357, 378, 399, 417,
        441, 462, 483, 498 };
}

void AudioInSourceSlider::paintLittleCircle(QPainter* painter)
{
    const int d = m_littleCircle;
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_grooveColor);
    for (int x = 0; x < width(); x += 21)
        painter->drawEllipse(QRect(x, (height() - d) / 2, d, d));
    paintHighlightedDots(painter, 21, d);
}

void AudioInSourceSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintLittleCircle(&painter);
    paintSlider(&painter);
    paintBigCircle(&painter);
    paintHandle(&painter);
}

CircleHSlider::CircleHSlider(QWidget* parent)
    : AbstractHSlider(parent)
{
    const QString folder = QStringLiteral(":/images/images/preview/focus/");
    for (const char* n : { "30", "40", "50", "110", "200", "500" }) {
        m_dotPixmaps.append(QPixmap(folder + QStringLiteral("home_photo_mf%1.svg").arg(n)));
        m_photoLabels.append(QPixmap(folder + QStringLiteral("home_mf_photo%1.svg").arg(n)));
        m_videoLabels.append(QPixmap(folder + QStringLiteral("home_mf_video%1.svg").arg(n)));
    }
    // Left of the first dot's column, so no entry is painted as selected until a position is set.
    m_sliderPos = -1;
}

void CircleHSlider::setValueList(const QList<int>& values)
{
    m_valueList = values;
    // The range covers list indexes, so setValue expects an index and not an entry of the list.
    setRange(0, qMax(0, int(values.size()) - 1));
    update();
}

void CircleHSlider::setValue(int& v)
{
    AbstractHSlider::setValue(v);
    const int room = width() - m_dotDiameter;
    m_sliderPos = range() > 0 && room > 0 ? int(qint64(v) * room / range()) : 0;
    update();
}

int CircleHSlider::calculationPos(QPoint pos)
{
    const int room = width() - m_dotDiameter;
    if (room <= 0) {
        m_sliderPos = 0;
        m_value = m_min;
        return m_value;
    }
    const int x = qBound(0, pos.x(), room);
    m_sliderPos = x;
    // Truncates, so the last index is reached only at x = room: with range 5 and room 500, x = 499
    // still gives 4.
    m_value = int(qint64(range()) * x / room);
    return m_value;
}

void CircleHSlider::onTimeOut()
{
    // Must be repaint and not update: painting runs at once and refreshes m_selectedValue, which
    // the comparison below reads. A deferred paint would leave the previous entry there.
    repaint();
    if (m_selectedValue != m_lastValue) {
        m_lastValue = m_selectedValue;
        emit sigSliderValueChange(m_selectedValue);
    }
}

void CircleHSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintCircle(&painter);
}

void CircleHSlider::paintCircle(QPainter* painter)
{
    const int n = m_valueList.size();
    if (n == 0)
        return;
    const int d = m_dotDiameter;
    // One entry has no spacing to divide: its dot spans the whole row.
    const int step = (width() - d - m_endMargin) / qMax(1, n - 1);
    const int last = (n - 1) * step;
    // Keeps the handle inside the last dot's column so that one entry stays selected at the far
    // right. With six entries and a step of 100, the position stops at 598, inside 500 to 599.
    if (m_sliderPos >= last + step - 2)
        m_sliderPos = last + step - 2;
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
        const int x = i * step;
        if (m_sliderPos < x || m_sliderPos >= x + step) {
            painter->setBrush(Qt::white);
            painter->drawEllipse(QRect(x + m_dotOffset, (height() - d) / 2, d, d));
            continue;
        }
        if (i < m_dotPixmaps.size() && !m_dotPixmaps.at(i).isNull()) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter->drawPixmap(QRect(QPoint(x + m_pixmapOffset, (height() - m_pixmapSize.height()) / 2), m_pixmapSize),
                m_dotPixmaps.at(i));
        }
        if (i < labels().size()) {
            m_selectedValue = m_valueList.at(i);
            QRect rect(x, 0, m_labelWidth, m_labelHeight);
            if (rect.right() >= width())
                rect.moveRight(width() - 1);
            if (!labels().at(i).isNull())
                painter->drawPixmap(rect, labels().at(i));
        }
    }
}

void CircleHSlider::paintPixmap(QPainter* painter, QRect rect, int index)
{
    if (index < 0 || index >= labels().size() || index >= m_valueList.size())
        return;
    if (rect.right() >= width()) {
        rect.moveRight(width() - 1);
        rect.moveTop(0);
    } else if (rect.left() < 0) {
        rect.moveLeft(0);
        rect.moveTop(0);
    }
    m_selectedValue = m_valueList.at(index);
    if (!labels().at(index).isNull())
        painter->drawPixmap(rect, labels().at(index));
}

} // namespace velmor
