#include "app/setting/page/settingpage2dash.h"

#include "app/calibration/calibrationtipsdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settinggpsitem.h"
#include "app/setting/settingparammanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace settingPage2 {

namespace {

// The cell an element index switches (0 logo ... 8 slope).
RenderConfig::GpsCellInfo* cellOf(RenderConfig::GpsSwitch& s, int index)
{
    RenderConfig::GpsCellInfo* cells[9] = { &s.logoIcon, &s.date, &s.timer, &s.speedometer, &s.gpsRoute,
        &s.latAndLon, &s.distance, &s.elevation, &s.slope };
    return index >= 0 && index < 9 ? cells[index] : nullptr;
}

bool hasUsableGps(const RenderConfig& config)
{
    const auto& meta = config.source_info.metadata;
    return meta && !meta->videoInfo.gpsInfos.empty() && meta->videoInfo.hasDashboard;
}

} // namespace

SettingPage2Dash::SettingPage2Dash(QWidget* parent)
    : SettingPage2Base(parent)
{
    m_list = setupPageForm(this, "SettingPage2DashClass", "SettingPage2Dash");
    m_head = static_cast<myWidget::AttribItemHead*>(m_list->addAttribItem(myWidget::eAttribItemHead));
    m_list->addAttribItem(myWidget::eAttribItemBase)->setFixedHeight(8);
    m_switch = static_cast<myWidget::AttribItemCaption*>(m_list->addAttribItem(myWidget::eAttribItemCaption));
    m_switch->showCheckBox(true);
    m_tip = new QPushButton(m_switch);
    m_tip->setObjectName(QStringLiteral("tipBtn"));
    m_tip->setFixedSize(24, 24);
    m_tip->setCursor(Qt::PointingHandCursor);
    // The tip button follows the caption text, then a stretch, then the switch.
    m_switch->getLayout(0)->insertWidget(1, m_tip);
    m_switch->getLayout(0)->insertStretch(2);
    m_gps = new SettingGpsItem(m_list);
    m_list->addAttribItem(m_gps);

    connect(m_list, &myWidget::AttribList::s_attribChanged, this, &SettingPage2Dash::slot_attribChanged);
    connect(m_list, &myWidget::AttribList::s_attribClicked, this, &SettingPage2Dash::slot_attribClicked);
    connect(m_tip, &QPushButton::clicked, this, &SettingPage2Dash::slot_tipBtnClicked);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingPage2Dash::~SettingPage2Dash()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void SettingPage2Dash::curJobTypeChange(RenderJob::JobType) { }

int SettingPage2Dash::getGroupCount()
{
    return SettingParamManager::getDashboardGroupCount();
}

bool SettingPage2Dash::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isDashboardGroupValidate(config, group);
}

void SettingPage2Dash::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    const RenderConfig& config = job->renderConfig;
    if (job->itemOpened) {
        m_gps->setHasGpsData(hasUsableGps(config));
    }
    m_list->enableNotifyAttribChange(false);
    m_switch->setChecked(config.gps_switch.is_enable);
    m_gps->setEnabled(config.gps_switch.is_enable);
    m_gps->setGpsSwitch(config.gps_switch);
    m_list->enableNotifyAttribChange(true);
}

void SettingPage2Dash::slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int)
{
    if (item == m_switch) {
        m_gps->setEnabled(value.toBool());
        if (!hasItem()) {
            return;
        }
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_GPS_ENABLE, value.toBool(), config.gps_switch.is_enable, 0);
        config.gps_switch.is_enable = value.toBool();
        itemedit::storeFields(config, true, false, &RenderConfig::gps_switch);
    } else if (item == m_gps) {
        onItemGpsCheckChange(index, value.toBool());
    }
}

void SettingPage2Dash::onItemGpsCheckChange(int index, bool on)
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (RenderConfig::GpsCellInfo* cell = cellOf(config.gps_switch, index)) {
        HistoryManager::instance()->push(HISTORY_GPS_CELL_ENABLE, on, cell->enable, index);
        cell->enable = on;
    }
    itemedit::storeFields(config, true, false, &RenderConfig::gps_switch);
}

void SettingPage2Dash::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(m_head, item, index);
}

void SettingPage2Dash::slot_tipBtnClicked()
{
    CalibrationTipsDialog dialog(this);
    dialog.setText(QStringLiteral("Prompt"), QStringLiteral("Setting_Dashborad_Tips"), QString());
    dialog.exec();
}

void SettingPage2Dash::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    RenderConfig::GpsSwitch& s = config.gps_switch;
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_GPS_ENABLE, true, s.is_enable);
    for (int index : { 0, 1, 3, 2, 4, 5, 6, 7, 8 }) {
        HistoryManager::pushToVec(group, HISTORY_GPS_CELL_ENABLE, false, cellOf(s, index)->enable, index);
    }
    HistoryManager::instance()->push(group, 0);
    s.is_enable = true;
    for (RenderConfig::GpsCellInfo* cell : { &s.logoIcon, &s.date, &s.speedometer, &s.timer, &s.compass, &s.gpsRoute,
             &s.latAndLon, &s.distance, &s.elevation, &s.slope }) {
        cell->enable = false;
    }
    itemedit::storeFields(config, true, false, &RenderConfig::gps_switch);
}

void SettingPage2Dash::onLanguageChange()
{
    m_head->setCaption(tr_key("Setting_Dashboard"), 12);
    m_switch->setCaption(tr_key("Setting_Dashborad_Switch"), 12);
}

} // namespace settingPage2
