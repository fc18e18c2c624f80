/*
 * Keeps the audio rows and the current item's configuration in step. The constructor builds the
 * rows once; from then on finished frames fill them in stitchFrameFinished, with the list's change
 * notification switched off, and user edits arrive in slot_attribChanged. An edit takes the
 * current configuration, pushes the new and old value to the history and stores the changed field.
 * Reset does the same for both fields but does not touch the rows, which follow when a finished
 * frame of the item carries the new values.
 */
#include "app/setting/page/settingpage2audio.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/settingparammanager.h"

namespace settingPage2 {

namespace {
// The position in this table is the stored noise_reduction_level, so the order must not change:
// entry 2, medium, labels m_levels[2] and is saved as 2.
const char* const kLevelKeys[4] = { "Preview_Setting_Audio_Noise_Off", "Preview_Setting_Audio_Noise_Low",
    "Preview_Setting_Audio_Noise_Medium", "Preview_Setting_Audio_Noise_High" };

// The translated text may hold line breaks; they are removed so that the caption stays on one
// line.
QString windCaption()
{
    return tr_key("Output_Setting_Wind_Noise_Protection").remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}
} // namespace

SettingPage2Audio::SettingPage2Audio(QWidget* parent)
    : SettingPage2Base(parent)
{
    m_list = setupPageForm(this, "SettingPage2AudioClass", "SettingPage2Audio");
    m_head = static_cast<myWidget::AttribItemHead*>(m_list->addAttribItem(myWidget::eAttribItemHead));
    m_space = m_list->addAttribItem(myWidget::eAttribItemBase);
    m_space->setFixedHeight(8);
    m_levelCaption = static_cast<myWidget::AttribItemCaption*>(m_list->addAttribItem(myWidget::eAttribItemCaption));
    for (int i = 0; i < 4; ++i) {
        m_levels[size_t(i)] = static_cast<myWidget::AttribItemRadio*>(
            m_list->addAttribItem(myWidget::eAttribItemRadio, tr_key(kLevelKeys[i])));
    }
    // Rows 1 to 3 are each joined to row 0, which is also the row handed to clearRadioGroup when
    // no level fits.
    for (int i = 1; i < 4; ++i) {
        m_levels[0]->setGroup(m_levels[size_t(i)]);
    }
    m_wind = static_cast<myWidget::AttribItemCaption*>(
        m_list->addAttribItem(myWidget::eAttribItemCaption, windCaption()));
    m_wind->showCheckBox(true);

    connect(m_list, &myWidget::AttribList::s_attribChanged, this, &SettingPage2Audio::slot_attribChanged);
    connect(m_list, &myWidget::AttribList::s_attribClicked, this, &SettingPage2Audio::slot_attribClicked);
    // The language calls come last because onLanguageChange dereferences the head, caption, level
    // and wind rows, which must exist by then.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingPage2Audio::~SettingPage2Audio()
{
    // Pairs with the registration in the constructor, so that no language change is sent to a
    // destroyed page.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void SettingPage2Audio::curJobTypeChange(RenderJob::JobType) { }

void SettingPage2Audio::mediaEmpty(bool) { }

int SettingPage2Audio::getGroupCount()
{
    return SettingParamManager::getAudioGroupCount();
}

bool SettingPage2Audio::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isAudioGroupValidate(config, group);
}

void SettingPage2Audio::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // This check also turns away a null job, so job can be dereferenced below.
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    const RenderConfig& config = job->renderConfig;
    // An item without a valid audio group leaves the rows as they were last filled.
    if (!isGroupValidate(config, 0)) {
        return;
    }
    // Filling the rows must not count as editing: with notification on, setChecked could come back
    // through slot_attribChanged and push undo steps for values the user never touched. The early
    // returns stand above this line, so it is always switched on again.
    m_list->enableNotifyAttribChange(false);
    // A level outside 0..3 leaves every radio unchecked.
    if (config.noise_reduction_level < 0 || config.noise_reduction_level > 3) {
        clearRadioGroup(m_levels[0]);
    }
    for (int i = 0; i < 4; ++i) {
        if (config.noise_reduction_level == i) {
            m_levels[size_t(i)]->setChecked(true);
        }
    }
    m_wind->setChecked(config.wind_noise_reduction);
    m_list->enableNotifyAttribChange(true);
}

void SettingPage2Audio::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    if (!hasItem()) {
        return;
    }
    for (int level = 0; level < 4; ++level) {
        if (item == m_levels[size_t(level)]) {
            // A row that reports being unchecked is ignored; the level is taken from the row that
            // becomes checked. Going from low to high therefore stores 3 once, with 1 as the old
            // value.
            if (!value.toBool()) {
                return;
            }
            RenderConfig config = DataManager::instance()->getCurRenderConfig();
            // The history takes the new value first and the old one second, so the push has to
            // come before config is overwritten.
            HistoryManager::instance()->push(HISTORY_NOISE_REDUCTION, level, config.noise_reduction_level, 0);
            config.noise_reduction_level = level;
            itemedit::storeFields(config, true, false, &RenderConfig::noise_reduction_level);
            return;
        }
    }
    if (item == m_wind) {
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_WIND_NOISE, value, config.wind_noise_reduction, 0);
        config.wind_noise_reduction = value.toBool();
        itemedit::storeFields(config, true, false, &RenderConfig::wind_noise_reduction);
    }
}

void SettingPage2Audio::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(m_head, item, index);
}

void SettingPage2Audio::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::vector<_HistoryAction> group;
    // Both old values are collected before the fields are overwritten, and the vector is pushed as
    // a single group, so one undo brings back level and wind switch together.
    HistoryManager::pushToVec(group, HISTORY_NOISE_REDUCTION, 0, config.noise_reduction_level);
    HistoryManager::pushToVec(group, HISTORY_WIND_NOISE, false, config.wind_noise_reduction);
    HistoryManager::instance()->push(group, 0);
    config.noise_reduction_level = 0;
    config.wind_noise_reduction = false;
    itemedit::storeFields(
        config, true, false, &RenderConfig::noise_reduction_level, &RenderConfig::wind_noise_reduction);
}

void SettingPage2Audio::onLanguageChange()
{
    m_head->setCaption(tr_key("Preview_Setting_Audio"), 12);
    m_levelCaption->setCaption(tr_key("Preview_Setting_Audio_Noise_Level"), 12);
    for (int i = 0; i < 4; ++i) {
        m_levels[size_t(i)]->setCaption(tr_key(kLevelKeys[i]), 12);
    }
    m_wind->setCaption(windCaption(), 12);
}

} // namespace settingPage2
