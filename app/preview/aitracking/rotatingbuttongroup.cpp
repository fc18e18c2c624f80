/*
 * Keeps a pool of pulsing buttons, indexed like the points they are placed on. createButtonByBoxs
 * first moves the buttons it already has, then creates and connects the ones still needed. A click
 * comes back through onButtonClicked, which hides the pool and passes the index on, so the buttons
 * stay hidden until the next placement or setButtonsVisible.
 */
#include "app/preview/aitracking/rotatingbuttongroup.h"

#include "external/qt_module/basewidget/tooltips/beatcirclewidget.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr int kButtonSize = 48;
constexpr int kPulseSize = 44;
constexpr int kPulsePeriodMs = 1450;
} // namespace

RotatingButtonGroup::RotatingButtonGroup(QObject* parent)
    : QObject(parent)
{
}

RotatingButtonGroup::~RotatingButtonGroup()
{
    for (auto& b : m_buttons) {
        delete b.data();
    }
}

velmor::BeatCircleWidget* RotatingButtonGroup::button(int i) const
{
    return i >= 0 && i < int(m_buttons.size()) ? m_buttons[size_t(i)].data() : nullptr;
}

void RotatingButtonGroup::place(velmor::BeatCircleWidget* button, int index, const QPoint& centre)
{
    button->setProperty("dataIndex", index);
    button->setSizeChangeRange(QSize(kButtonSize, kButtonSize), QSize(kPulseSize, kPulseSize));
    button->resize(kButtonSize, kButtonSize);
    // The point is the button's middle, so half of 48 is taken off: (100, 80) puts the corner at
    // (76, 56).
    button->move(centre - QPoint(kButtonSize / 2, kButtonSize / 2));
    button->raise();
    button->show();
    button->enableAnimation(true);
    button->startAnimation(kPulsePeriodMs);
}

void RotatingButtonGroup::createButtonByBoxs(QVector<QPoint>& centres, QWidget* parent)
{
    const int n = centres.size();
    const int m = int(m_buttons.size());
    for (int i = 0; i < std::min(n, m); ++i) {
        if (m_buttons[size_t(i)]) {
            place(m_buttons[size_t(i)].data(), i, centres[i]);
        }
    }
    if (n < m) {
        return;
    }
    for (int i = m; i < n; ++i) {
        auto* b = new velmor::BeatCircleWidget(parent);
        place(b, i, centres[i]);
        m_buttons.emplace_back(b);
        connect(b, &velmor::BeatCircleWidget::buttonClicked, this, &RotatingButtonGroup::onButtonClicked);
    }
}

void RotatingButtonGroup::onButtonClicked(int index)
{
    // Hidden before the signal, so a listener that shows buttons again in response is not undone.
    setButtonsVisible(false);
    emit selectBoxIndex(index);
}

void RotatingButtonGroup::setButtonsVisible(bool visible)
{
    for (auto& b : m_buttons) {
        if (b) {
            b->setVisible(visible);
        }
    }
}

bool RotatingButtonGroup::buttonVisible() const
{
    // isHidden tells of an explicit hide only, so the buttons count as visible even while their
    // window is not shown.
    return !m_buttons.empty() && m_buttons.front() && !m_buttons.front()->isHidden();
}
