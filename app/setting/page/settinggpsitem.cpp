#include "app/setting/page/settinggpsitem.h"

#include "app/setting/page/pageform.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

namespace {

struct Element {
    const char* name; // object names "<name>Button" and "<name>Label"
    const char* key;
};

// In grid order; the position is the index the element reports.
const Element kElements[9] = {
    { "logo", "Setting_Dashborad_Icon" },
    { "date", "Setting_Dashborad_Date" },
    { "timer", "Setting_Dashborad_Timer" },
    { "speed", "Setting_Dashborad_Speedometer" },
    { "route", "Setting_Dashborad_GPS" },
    { "latlon", "Setting_Dashborad_Latitude_Longitude" },
    { "distance", "Setting_Dashborad_Distance" },
    { "elevation", "Setting_Dashborad_Altitude" },
    { "slope", "Setting_Dashborad_Slope" },
};

} // namespace

SettingGpsItem::SettingGpsItem(QWidget* parent)
    : AttribItemBase(parent)
{
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("SettingGpsItemClass"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 0, 8, 0);
    outer->addWidget(form);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < 9; ++i) {
        auto* button = new QPushButton(form);
        button->setObjectName(QString::fromLatin1(kElements[i].name) + QStringLiteral("Button"));
        button->setCheckable(true);
        button->setFixedSize(72, 72);
        button->setCursor(Qt::PointingHandCursor);
        auto* label = new velmor::TipLabel(form);
        label->setObjectName(QString::fromLatin1(kElements[i].name) + QStringLiteral("Label"));
        label->setFixedWidth(85);
        label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        // A caption longer than its 85 pixels (another language, the OEM
        // logo's name) wraps onto a second line instead of being cut off.
        label->setWordWrap(true);
        const int row = (i / 3) * 2;
        grid->addWidget(button, row, i % 3, Qt::AlignHCenter);
        grid->addWidget(label, row + 1, i % 3, Qt::AlignHCenter);
        m_buttons[size_t(i)] = button;
        m_captions[size_t(i)] = label;
        if (i >= 3) {
            m_gpsWidgets << button << label;
        }
    }
    QString qss = velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settinggpsitem.qss"));
    if (VePublicFunc::isDremi360Project()) {
        qss += velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settinggpsitem_dremi360.qss"));
    }
    setStyleSheet(qss);

    using Slot = void (SettingGpsItem::*)(bool);
    const Slot handlers[9] = { &SettingGpsItem::slot_logoButtonToggled, &SettingGpsItem::slot_dateButtonToggled,
        &SettingGpsItem::slot_timerButtonToggled, &SettingGpsItem::slot_speedButtonToggled,
        &SettingGpsItem::slot_routeButtonToggled, &SettingGpsItem::slot_latlonButtonToggled,
        &SettingGpsItem::slot_distanceButtonToggled, &SettingGpsItem::slot_elevationButtonToggled,
        &SettingGpsItem::slot_slopeButtonToggled };
    for (int i = 0; i < 9; ++i) {
        connect(m_buttons[size_t(i)], &QPushButton::toggled, this, handlers[i]);
    }
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingGpsItem::~SettingGpsItem()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void SettingGpsItem::slot_logoButtonToggled(bool on)
{
    emit s_attribChanged(0, on, 0);
}
void SettingGpsItem::slot_dateButtonToggled(bool on)
{
    emit s_attribChanged(1, on, 0);
}
void SettingGpsItem::slot_timerButtonToggled(bool on)
{
    emit s_attribChanged(2, on, 0);
}
void SettingGpsItem::slot_speedButtonToggled(bool on)
{
    emit s_attribChanged(3, on, 0);
}
void SettingGpsItem::slot_routeButtonToggled(bool on)
{
    emit s_attribChanged(4, on, 0);
}
void SettingGpsItem::slot_latlonButtonToggled(bool on)
{
    emit s_attribChanged(5, on, 0);
}
void SettingGpsItem::slot_distanceButtonToggled(bool on)
{
    emit s_attribChanged(6, on, 0);
}
void SettingGpsItem::slot_elevationButtonToggled(bool on)
{
    emit s_attribChanged(7, on, 0);
}
void SettingGpsItem::slot_slopeButtonToggled(bool on)
{
    emit s_attribChanged(8, on, 0);
}

void SettingGpsItem::setHasGpsData(bool has)
{
    m_hasGps = has;
    for (QWidget* w : m_gpsWidgets) {
        w->setEnabled(has);
    }
}

void SettingGpsItem::setGpsSwitch(const RenderConfig::GpsSwitch& s)
{
    m_buttons[0]->setChecked(s.logoIcon.enable);
    m_buttons[1]->setChecked(s.date.enable);
    m_buttons[2]->setChecked(s.timer.enable);
    const bool gps[6] = { s.speedometer.enable, s.gpsRoute.enable, s.latAndLon.enable, s.distance.enable,
        s.elevation.enable, s.slope.enable };
    for (int i = 0; i < 6; ++i) {
        m_buttons[size_t(i + 3)]->setChecked(m_hasGps && gps[i]);
    }
}

void SettingGpsItem::onLanguageChange()
{
    for (int i = 0; i < 9; ++i) {
        m_captions[size_t(i)]->setText(settingPage2::tr_key(kElements[i].key));
    }
    if (VePublicFunc::isDremi360Project()) {
        m_captions[0]->setText(QStringLiteral("DREMI 360 Logo"));
    }
    fitCaptions();
}

void SettingGpsItem::fitCaptions()
{
    // Each caption row is as tall as its longest caption needs (one line of
    // 20 pixels at least); the grid's height follows.
    constexpr int kLineHeight = 20;
    int height = 3 * 72 + 5 * 4 + 8;
    for (int row = 0; row < 3; ++row) {
        int rowHeight = kLineHeight;
        for (int column = 0; column < 3; ++column) {
            velmor::TipLabel* label = m_captions[size_t(row * 3 + column)];
            label->ensurePolished();
            rowHeight = std::max(rowHeight, label->heightForWidth(label->width()));
        }
        for (int column = 0; column < 3; ++column) {
            m_captions[size_t(row * 3 + column)]->setFixedHeight(rowHeight);
        }
        height += rowHeight;
    }
    setFixedHeight(height);
}
