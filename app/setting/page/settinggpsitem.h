#pragma once
// The dashboard page's grid of nine element switches (logo, date, timer,
// speedometer, route, latitude and longitude, distance, elevation, slope).
// Each toggle reports change `index` with the new state; the six GPS
// elements are usable only when the item has GPS data.

#include "app/setting/attrib/attribitembase.h"
#include "app/project/data/renderconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QVector>
#include <array>

class QPushButton;
namespace velmor {
class TipLabel;
}

class SettingGpsItem : public myWidget::AttribItemBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SettingGpsItem(QWidget* parent = nullptr);
    ~SettingGpsItem() override;

    void setHasGpsData(bool has);
    bool hasGpsData() const { return m_hasGps; }
    void setGpsSwitch(const RenderConfig::GpsSwitch& switches);
    void onLanguageChange() override;

    // The button reporting `index` (0 logo ... 8 slope).
    QPushButton* button(int index) const { return m_buttons.at(size_t(index)); }
    velmor::TipLabel* caption(int index) const { return m_captions.at(size_t(index)); }

public slots:
    void slot_logoButtonToggled(bool on);
    void slot_dateButtonToggled(bool on);
    void slot_timerButtonToggled(bool on);
    void slot_speedButtonToggled(bool on);
    void slot_routeButtonToggled(bool on);
    void slot_latlonButtonToggled(bool on);
    void slot_distanceButtonToggled(bool on);
    void slot_elevationButtonToggled(bool on);
    void slot_slopeButtonToggled(bool on);

private:
    void fitCaptions();

    std::array<QPushButton*, 9> m_buttons {};
    std::array<velmor::TipLabel*, 9> m_captions {};
    QVector<QWidget*> m_gpsWidgets;
    bool m_hasGps = false;
};
