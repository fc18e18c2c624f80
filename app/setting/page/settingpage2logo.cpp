#include "app/setting/page/settingpage2logo.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settinglogostyleitem2.h"
#include "app/setting/settingparammanager.h"
#include "app/vesignaler.h"

namespace settingPage2 {

SettingPage2Logo::SettingPage2Logo(QWidget* parent)
    : SettingPage2Base(parent)
{
    using namespace myWidget;
    m_list = setupPageForm(this, "SettingPage2LogoClass", "SettingPage2Logo");
    m_head = static_cast<AttribItemHead*>(m_list->addAttribItem(eAttribItemHead)); // 1
    m_list->addAttribItem(eAttribItemBase)->setFixedHeight(8); // 2
    m_list->addAttribItem(eAttribItemCaption); // 3
    m_styles = new SettingLogoStyleItem2(m_list); // 4
    m_list->addAttribItem(m_styles);
    m_list->addAttribItem(eAttribItemLine); // 5
    m_list->addAttribItem(eAttribItemCaption); // 6
    m_size = static_cast<AttribItemSlider*>(m_list->addAttribItem(eAttribItemSlider)); // 7
    m_rotation = static_cast<AttribItemSlider*>(m_list->addAttribItem(eAttribItemSlider)); // 8
    m_position = static_cast<AttribItemCombo*>(m_list->addAttribItem(eAttribItemCombo)); // 9
    m_size->setRange(1, 100);
    m_size->setDefaultValue(30);
    m_rotation->setRange(-180, 180);
    m_position->addString(tr_key("Setting_Logo_Position_Top"));
    m_position->addString(tr_key("Setting_Logo_Position_Bottom"));

    connect(m_list, &AttribList::s_attribChanged, this, &SettingPage2Logo::slot_attribChanged);
    connect(m_list, &AttribList::s_attribClicked, this, &SettingPage2Logo::slot_attribClicked);
    connect(m_list, &AttribList::s_attribStartChange, this, &SettingPage2Logo::slot_attribStartChange);
    connect(m_list, &AttribList::s_attribEndChange, this, &SettingPage2Logo::slot_attribEndChange);
    connect(VeSignaler::instance(), &VeSignaler::sig_manualAddLogo, this, &SettingPage2Logo::slog_manualAddLogo);
    connect(VeSignaler::instance(), &VeSignaler::sig_manualDeleteLogo, this, &SettingPage2Logo::slog_manualDeleteLogo);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    showAdjustmentRows(false);
}

SettingPage2Logo::~SettingPage2Logo()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

myWidget::AttribItemBase* SettingPage2Logo::row(int number) const
{
    return m_list->getItem(number - 1);
}

void SettingPage2Logo::showAdjustmentRows(bool show)
{
    for (int n = 5; n <= 9; ++n) {
        m_list->setItemVisible(row(n), show);
    }
}

void SettingPage2Logo::curJobTypeChange(RenderJob::JobType) { }

int SettingPage2Logo::getGroupCount()
{
    return SettingParamManager::getLogoGroupCount();
}

bool SettingPage2Logo::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isLogoGroupValidate(config, group);
}

void SettingPage2Logo::showEvent(QShowEvent* event)
{
    SettingPage2Base::showEvent(event);
    if (m_firstShow) {
        m_styles->init();
        m_styles->adjustSize();
        m_firstShow = false;
    }
}

void SettingPage2Logo::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    if (m_dragging) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    showAdjustmentRows(!config.logo_path.empty());
    m_list->enableNotifyAttribChange(false);
    m_styles->setCurrentFile(QString::fromStdString(config.logo_path), false);
    m_size->setValue(int(config.logo_fov));
    m_rotation->setValue(int(config.logo_rotation));
    m_position->setCurSel(config.logo_is_top ? 0 : 1);
    m_list->enableNotifyAttribChange(true);
}

void SettingPage2Logo::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    HistoryManager* history = HistoryManager::instance();
    if (item == m_styles) {
        const QString path = m_styles->getCurrentFile();
        history->push(HISTORY_LOGO_PATH, path, QString::fromStdString(config.logo_path), 0);
        config.logo_path = path.toStdString();
        itemedit::storeFields(config, true, false, &RenderConfig::logo_path);
        showAdjustmentRows(!path.isEmpty());
    } else if (item == m_size || item == m_rotation) {
        const int v = value.toInt();
        float& member = item == m_size ? config.logo_fov : config.logo_rotation;
        if (!m_dragging) {
            history->push(item == m_size ? HISTORY_LOGO_FOV : HISTORY_LOGO_ROTATION, v, member, 0);
        }
        member = float(v);
        // The row's own field only.
        const auto own = item == m_size ? &RenderConfig::logo_fov : &RenderConfig::logo_rotation;
        if (m_dragging) {
            storeLive(config, [own, v](RenderConfig& c) { c.*own = float(v); });
        } else {
            itemedit::storeFields(config, true, false, own);
        }
    } else if (item == m_position) {
        const bool top = m_position->getCurSel() == 0;
        history->push(HISTORY_LOGO_TOP, top, config.logo_is_top, 0);
        config.logo_is_top = top;
        itemedit::storeFields(config, true, false, &RenderConfig::logo_is_top);
    }
}

void SettingPage2Logo::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(m_head, item, index);
}

void SettingPage2Logo::slot_attribStartChange(myWidget::AttribItemBase*, int, int)
{
    m_dragging = true;
}

void SettingPage2Logo::slot_attribEndChange(myWidget::AttribItemBase* item, int, int startValue, int endValue)
{
    m_dragging = false;
    if (!hasItem() || (item != m_size && item != m_rotation)) {
        return;
    }
    saveAfterDrag();
    HistoryManager::instance()->push(item == m_size ? HISTORY_LOGO_FOV : HISTORY_LOGO_ROTATION, endValue, startValue, 0);
}

void SettingPage2Logo::slog_manualAddLogo(const QString& path)
{
    HistoryManager::instance()->push(HISTORY_LOGO_ADDED, path, QString(), 0);
}

void SettingPage2Logo::slog_manualDeleteLogo(const QString& path)
{
    HistoryManager::instance()->push(HISTORY_LOGO_DELETED, path, QString(), 0);
}

void SettingPage2Logo::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_LOGO_PATH, QString(), QString::fromStdString(config.logo_path));
    HistoryManager::pushToVec(group, HISTORY_LOGO_FOV, 30.0f, config.logo_fov);
    HistoryManager::pushToVec(group, HISTORY_LOGO_ROTATION, 0.0f, config.logo_rotation);
    HistoryManager::pushToVec(group, HISTORY_LOGO_TOP, false, config.logo_is_top);
    HistoryManager::instance()->push(group, 0);
    config.logo_path.clear();
    config.logo_rotation = 0.0f;
    config.logo_fov = 30.0f;
    config.logo_is_top = false;
    itemedit::storeFields(config, true, false, &RenderConfig::logo_path, &RenderConfig::logo_rotation,
        &RenderConfig::logo_fov, &RenderConfig::logo_is_top);
}

void SettingPage2Logo::onLanguageChange()
{
    m_head->setCaption(tr_key("Setting_Logo"), 12);
    row(3)->setCaption(tr_key("Setting_Logo_Style"), 12);
    row(6)->setCaption(tr_key("Setting_Logo_Adjustment"), 12);
    m_size->setCaption(tr_key("Setting_Logo_Size"), 12);
    m_rotation->setCaption(tr_key("Setting_Logo_Rotation"), 12);
    m_position->setCaption(tr_key("Setting_Logo_Position"), 12);
    m_position->setItemString(0, tr_key("Setting_Logo_Position_Top"));
    m_position->setItemString(1, tr_key("Setting_Logo_Position_Bottom"));
}

} // namespace settingPage2
