/*
 * Keeps a slider and a number field showing the same value and reports the user's changes through
 * valueChanged(). A drag comes in through onValueChanged() and typed text through
 * onEditingFinished(), while setValue() is the way in for outside code. The m_held flag, set
 * between press and release, makes setValue() do nothing during a drag. The reset button changes
 * no value here: it emits reset(), and the owner has to answer with setValue().
 */
#include "app/setting/cell/settingadjustcell.h"

#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/slider/abstractslider.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const char* const kModule = "SettingAdjustCell";
constexpr int kMin = -50;
constexpr int kMax = 50;
} // namespace

SettingAdjustCell::SettingAdjustCell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingAdjustCell"));
    setWindowTitle(QStringLiteral("Form"));
    resize(230, 24);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setFixedWidth(230);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("container"));
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);

    m_slider = new velmor::SliderTwoSection(container);
    m_slider->setObjectName(QStringLiteral("slider"));
    m_slider->setFixedWidth(168);
    row->addWidget(m_slider);
    m_lineEdit = new QLineEdit(container);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    m_lineEdit->setFixedSize(30, 20);
    m_lineEdit->setAlignment(Qt::AlignCenter);
    row->addWidget(m_lineEdit);
    m_resetBtn = new QPushButton(container);
    m_resetBtn->setObjectName(QStringLiteral("resetBtn"));
    m_resetBtn->setFixedSize(20, 20);
    // Without focus on click, pressing reset does not take the focus from the number field, which
    // could otherwise finish the edit and report a half-typed number first.
    m_resetBtn->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_resetBtn);

    // The pattern limits the length, not the range: 99 can be typed, and onEditingFinished()
    // brings it down to 50.
    m_lineEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("-?[0-9]{1,2}")), m_lineEdit));
    connect(m_lineEdit, &QLineEdit::editingFinished, this, &SettingAdjustCell::onEditingFinished);

    m_slider->setRange(kMin, kMax);
    m_slider->m_handleSize = 12;
    m_slider->m_grooveHeight = 4;
    m_slider->m_grooveColor = QColor(QStringLiteral("#383838"));
    m_slider->m_fillColor = QColor(QStringLiteral("#bababa"));
    m_slider->m_handleColor = QColor(QStringLiteral("#bababa"));
    m_slider->m_hoverHandleColor = QColor(QStringLiteral("#45a4a1"));
    m_slider->m_pressHandleColor = QColor(QStringLiteral("#289672"));
    m_slider->m_timedAnnounce = false;
    // Set before the connections below, so the starting value is not reported as a change.
    setValue(0);

    connect(m_slider, &velmor::AbstractSlider::sigSliderPress, this, &SettingAdjustCell::onSliderPressed);
    connect(m_slider, &velmor::AbstractSlider::sigSliderRelease, this, [this](int) { onSliderReleased(); });
    connect(m_slider, &velmor::AbstractSlider::sigSliderValueChange, this, &SettingAdjustCell::onValueChanged);
    connect(m_resetBtn, &QPushButton::clicked, this, &SettingAdjustCell::reset);

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("settingadjustcell_quindle.qss")
            : QStringLiteral("settingadjustcell_orvane.qss")));
}

SettingAdjustCell::~SettingAdjustCell() = default;

QString SettingAdjustCell::valueText(int value)
{
    return value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value);
}

// Emits nothing itself. The field shows the number as given, so callers pass a value from -50 to
// 50.
void SettingAdjustCell::setValue(int value)
{
    if (m_held) {
        return;
    }
    m_lineEdit->setText(valueText(value));
    int v = value;
    m_slider->setValue(v);
    m_slider->update();
}

int SettingAdjustCell::getValue() const
{
    return m_slider->value();
}

// Writes the field directly, because setValue() would return at once while the slider is held and
// the number would stand still during a drag.
void SettingAdjustCell::onValueChanged(int value)
{
    m_lineEdit->setText(valueText(value));
    emit valueChanged(value);
}

void SettingAdjustCell::onEditingFinished()
{
    // A typed 75 becomes 50 and -80 becomes -50; setValue() then writes the limited number back
    // into the field, as "+50" in the first case.
    const int value = std::clamp(m_lineEdit->text().toInt(), kMin, kMax);
    logD(kModule, "onEditingFinished", __LINE__, "value:%d", value);
    setValue(value);
    emit valueChanged(value);
}

// The flag is set before the signal, so a listener that refreshes the cell in response is already
// ignored.
void SettingAdjustCell::onSliderPressed()
{
    m_held = true;
    emit sliderPressed();
}

// The flag is cleared before the signal, so a setValue() made in answer to the release takes
// effect.
void SettingAdjustCell::onSliderReleased()
{
    m_held = false;
    emit sliderReleased();
}
