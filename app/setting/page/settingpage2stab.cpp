/*
 * Lets the user choose the stabilization of the current item and enhance it with an estimated
 * visual bias. A radio change runs through choose, which pushes an undo entry, calls SettingWorker
 * and stores two config fields; stitchFrameFinished carries values the other way, from a rendered
 * frame into the rows, with change notices off. Enhancing stores its flag first and, if no bias is
 * known, starts an estimation, after playback has stopped if need be. The finished slot then
 * records the undo step or clears the flag. m_enhancePending and m_enhancing block a second start
 * meanwhile.
 */
#include "app/setting/page/settingpage2stab.h"

#include "app/calibration/calibrationtipsdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/settingparammanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QLabel>
#include <QPushButton>

namespace settingPage2 {

namespace {

// An item without metadata counts as not estimated, so callers need no null check of their own.
bool biasEstimated(const RenderConfig& config)
{
    return config.source_info.metadata && config.source_info.metadata->hasVisualBias;
}

// When just two modes are offered, the horizon row acts as the plain "on" beside Off, so it takes
// that caption.
const char* horizonKey(bool onOff)
{
    return onOff ? "Setting_Stab_On" : "SettingWidget_Horizon_Stabilization";
}

const char* enhanceKey(bool enhanced)
{
    return enhanced ? "SettingWidget_Enhanced" : "SettingWidget_Enhance";
}

} // namespace

SettingPage2Stab::SettingPage2Stab(QWidget* parent)
    : SettingPage2Base(parent)
{
    using namespace myWidget;
    m_list = setupPageForm(this, "SettingPage2StabClass", "SettingPage2Stab");
    m_headItem = static_cast<AttribItemHead*>(
        m_list->addAttribItem(eAttribItemHead, tr_key("SettingWidget_Stabilizaiton"), QStringLiteral("head")));
    m_spaceItem = m_list->addAttribItem(eAttribItemBase);
    m_offRadio = static_cast<AttribItemRadio*>(
        m_list->addAttribItem(eAttribItemRadio, tr_key("Setting_Off"), QStringLiteral("off")));
    m_antiShakeRadio
        = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, tr_key("SettingWidget_Anti_Shake")));
    // The captions that depend on state start in their false form; onLanguageChange at the end of
    // the constructor and later frames correct them.
    m_horizonRadio = static_cast<AttribItemRadio*>(
        m_list->addAttribItem(eAttribItemRadio, tr_key(horizonKey(false)), QStringLiteral("horizon")));
    m_fullLockRadio = static_cast<AttribItemRadio*>(
        m_list->addAttribItem(eAttribItemRadio, tr_key("SettingWidget_Full_Lock"), QStringLiteral("full")));
    m_modeLine = static_cast<AttribItemLine*>(m_list->addAttribItem(eAttribItemLine));
    m_visualEnhancementItem = static_cast<AttribItemCaption*>(
        m_list->addAttribItem(eAttribItemCaption, tr_key("SettingWidget_Visual_Enhancement")));
    m_enhanceBtnItem
        = static_cast<AttribItemButton*>(m_list->addAttribItem(eAttribItemButton, tr_key(enhanceKey(false))));

    // The visual-enhancement caption: a beta badge, the tip button, a
    // stretch, then its switch (shown once the bias has been estimated).
    m_betaLabel = new QLabel(m_visualEnhancementItem);
    m_betaLabel->setObjectName(QStringLiteral("enhanceBetaLabel"));
    m_betaLabel->setFixedSize(32, 16);
    m_tipBtn = new QPushButton(m_visualEnhancementItem);
    m_tipBtn->setObjectName(QStringLiteral("tipBtn"));
    m_tipBtn->setFixedSize(24, 24);
    m_tipBtn->setCursor(Qt::PointingHandCursor);
    m_visualEnhancementItem->addWidget(0, m_betaLabel, false);
    m_visualEnhancementItem->addWidget(0, m_tipBtn, false);
    m_visualEnhancementItem->addSpacer(0, 0);
    m_visualEnhancementItem->showCheckBox(false);
    // Passes the tip button's click on as a click of its row, so slot_attribClicked opens the tips
    // for both. With the row as context, the connection ends when the row is destroyed.
    connect(m_tipBtn, &QPushButton::clicked, m_visualEnhancementItem,
        [row = m_visualEnhancementItem] { emit row->s_attribClicked(0); });

    m_spaceItem->setFixedHeight(8);
    // The other three radios are joined to the Off radio's group, which makes the four modes
    // exclusive.
    m_offRadio->setGroup(m_antiShakeRadio);
    m_offRadio->setGroup(m_horizonRadio);
    m_offRadio->setGroup(m_fullLockRadio);

    connect(m_list, &AttribList::s_attribChanged, this, &SettingPage2Stab::slot_attribChanged);
    connect(m_list, &AttribList::s_attribClicked, this, &SettingPage2Stab::slot_attribClicked);
    DataManager* store = DataManager::instance();
    connect(
        store, &DataManager::visualBiasEstimationProgress, this, &SettingPage2Stab::slot_visualBiasEstimationProgress);
    connect(
        store, &DataManager::visualBiasEstimationFinished, this, &SettingPage2Stab::slot_visualBiasEstimationFinished);
    // Comes after all rows exist, because onLanguageChange sets their captions without null
    // checks.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingPage2Stab::~SettingPage2Stab()
{
    // The language manager would otherwise keep a listener that no longer exists.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

int SettingPage2Stab::getGroupCount()
{
    return SettingParamManager::getStabGroupCount();
}

bool SettingPage2Stab::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isStabGroupValidate(config, group);
}

// Records no undo step; choose and onResetBtnClicked push theirs first. Both fields are stored
// together because stab_mode alone is ambiguous: STAB_ANTI_SHAKE without gravity is anti-shake,
// with gravity it is horizon steady.
void SettingPage2Stab::setStablization(int stabMode, bool gravity)
{
    DataManager* store = DataManager::instance();
    if (store->getRenderConfigCount() == 0) {
        return;
    }
    RenderConfig cfg = store->getCurRenderConfig();
    cfg.stab_mode = RenderConfig::StabilizationMode(stabMode);
    cfg.gravity_correction = gravity;
    itemedit::storeFields(cfg, true, false, &RenderConfig::stab_mode, &RenderConfig::gravity_correction);
}

void SettingPage2Stab::choose(int choice)
{
    const RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
    // Pushed before anything is stored, so cfg still yields the old choice. Going from off to
    // horizon, the entry holds ChoiceHorizon as new and the off choice as old.
    HistoryManager::instance()->push(HISTORY_STAB_MODE, choice, HistoryManager::getStabMode(cfg), 0);
    switch (choice) {
    case ChoiceOff:
        SettingWorker::executeSuperSteadyOffTimeData();
        setStablization(RenderConfig::STAB_OFF, true);
        break;
    case ChoiceAntiShake:
        SettingWorker::executeSuperSteadyFreeTimeData();
        setStablization(RenderConfig::STAB_ANTI_SHAKE, false);
        break;
    case ChoiceHorizon:
        // Horizon steady counts as the free view, like anti-shake.
        SettingWorker::executeSuperSteadyFreeTimeData();
        setStablization(RenderConfig::STAB_ANTI_SHAKE, true);
        break;
    // Takes the remaining choice, full lock, which slot_attribChanged passes as 3.
    default:
        SettingWorker::executeSuperSteadyFullViewTimeData();
        setStablization(RenderConfig::STAB_FULL_LOCK, true);
        break;
    }
}

void SettingPage2Stab::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    if (!hasItem()) {
        return;
    }
    // The index found here is passed to choose as the choice, so this order must match the Choice
    // values: index 2, the horizon radio, has to equal ChoiceHorizon.
    const myWidget::AttribItemRadio* radios[4] = { m_offRadio, m_antiShakeRadio, m_horizonRadio, m_fullLockRadio };
    for (int choice = 0; choice < 4; ++choice) {
        if (item == radios[choice]) {
            // A radio that is being switched off ends here without effect, so changing the mode
            // records one undo step and not a second for the radio left behind.
            if (value.toBool()) {
                choose(choice);
            }
            return;
        }
    }
    if (item == m_visualEnhancementItem) {
        RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_VISUAL_STAB, value.toBool(), cfg.use_visual_stab, 0);
        cfg.use_visual_stab = value.toBool();
        itemedit::storeFields(cfg, true, false, &RenderConfig::use_visual_stab);
    }
}

void SettingPage2Stab::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(m_headItem, item, index);
    if (item == m_visualEnhancementItem) {
        onEnhanceTipsBtnClicked();
    } else if (item == m_enhanceBtnItem) {
        onEnhanceClicked();
    }
}

// Ends in one of three ways: the bias is known and the flag is enough, playback has to stop first,
// or the estimation starts at once.
void SettingPage2Stab::onEnhanceClicked()
{
    if (!hasItem() || m_enhancing || m_enhancePending) {
        return;
    }
    DataManager* store = DataManager::instance();
    RenderConfig cfg = store->getCurRenderConfig();
    const bool before = cfg.use_visual_stab;
    cfg.use_visual_stab = true;
    // The flag is stored before the estimation runs, but its undo step waits for success;
    // slot_visualBiasEstimationFinished turns the flag off again on failure.
    itemedit::storeFields(cfg, true, false, &RenderConfig::use_visual_stab);
    if (biasEstimated(cfg)) {
        // With the flag already on nothing changed, so no empty undo step is added.
        if (!before) {
            HistoryManager::instance()->push(HISTORY_VISUAL_STAB, true, before, 0);
        }
        return;
    }
    // Kept for the finished slot, which can no longer read the earlier value from the config.
    m_visualStabBefore = before;
    if (store->getCurJobType() == RenderJob::JOB_PLAY) {
        // The estimation starts once playback has stopped; stopping waits
        // for a pending start, so it runs on the pool.
        m_enhancePending = true;
        // The pending flag is set before the stop is requested, since curJobTypeChange tests it
        // when the job type changes. The lambda captures the store and not the page, so the pool
        // task does not touch this widget.
        velmor::worksession::startOnPool({}, [store] { store->stopStitch(); });
        return;
    }
    startEnhance(cfg.cur_frm_idx);
}

void SettingPage2Stab::setEnhancing(bool enhancing)
{
    m_enhancing = enhancing;
    // Without an application object the signal is emitted directly, so listeners still hear of the
    // change.
    if (VeApplication* app = VeApplication::instance()) {
        app->setStabEnhancing(enhancing);
    } else {
        emit VeSignaler::instance()->sig_stabEnhancing(enhancing);
    }
}

void SettingPage2Stab::startEnhance(int frame)
{
    // The finished slot restarts the preview at this frame, so the user returns to where the
    // enhancement began.
    m_enhanceFrame = frame;
    emit DataManager::instance()->startVisualBiasEstimation();
    emit VeSignaler::instance()->sig_mainwinow_progress(true, tr_key("SettingWidget_Visual_Enhancement"), 100);
    setEnhancing(true);
}

void SettingPage2Stab::slot_visualBiasEstimationProgress(float percent)
{
    // The fraction is cut off, not rounded: 99.9 shows as 99.
    emit VeSignaler::instance()->sig_mainwinow_progress_Pos(int(percent));
}

void SettingPage2Stab::slot_visualBiasEstimationFinished(bool ok)
{
    // m_enhancing is set by startEnhance and cleared below, so a finish signal is handled once per
    // start.
    if (!m_enhancing) {
        // Not an estimation this page started.
        return;
    }
    emit VeSignaler::instance()->sig_mainwinow_progress(false, QString(), 100);
    setEnhancing(false);
    DataManager* store = DataManager::instance();
    store->startPreviewAt(m_enhanceFrame, true);
    if (!hasItem()) {
        return;
    }
    // Read afresh, because the config may have changed while the estimation ran.
    RenderConfig cfg = store->getCurRenderConfig();
    if (ok) {
        // The switch Enhance turned on becomes one undo step once the
        // enhancement has worked.
        if (!m_visualStabBefore && cfg.use_visual_stab) {
            // If the flag was off before and is still on, the step goes from off to on. If it was
            // on before, or has been switched off meanwhile, there is no change to undo.
            HistoryManager::instance()->push(HISTORY_VISUAL_STAB, true, false, 0);
        }
        return;
    }
    // No undo step was pushed at the start, so turning the flag off needs none either.
    cfg.use_visual_stab = false;
    itemedit::storeFields(cfg, true, false, &RenderConfig::use_visual_stab);
    // Comes last, so the flag is already stored and the progress display closed when the message
    // appears.
    VePublicFunc::tip(tr_key("error"), tr_key("SettingWidget_Enhance_Failed"), velmor::EM_MESSAGEBOX_ICON_ERROR,
        tr_key("Ok"), nullptr);
}

void SettingPage2Stab::curJobTypeChange(RenderJob::JobType jobType)
{
    const bool playing = jobType == RenderJob::JOB_PLAY;
    if (!playing && m_enhancePending) {
        // Cleared before the start, so a later job change cannot start the same request again.
        m_enhancePending = false;
        startEnhance(DataManager::instance()->getCurRenderConfig().cur_frm_idx);
    }
    // Playback moves the preview but records no undo step: a step per stop
    // would throw the redo steps away.
    m_playing = playing;
}

void SettingPage2Stab::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // A late frame of another item would fill the rows with that item's values.
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    const RenderConfig& config = job->renderConfig;
    const SourceInfo& info = config.source_info;
    // Group 0 covers the mode radios and group 1 the visual enhancement; either can be absent for
    // an item.
    const bool g0 = isGroupValidate(config, 0);
    const bool g1 = isGroupValidate(config, 1);
    if (g0) {
        m_resetToHorizon = info.metadata && info.metadata->type != velmor::ORVANE_TYPE_NONE
            && info.metadata->layoutKind == velmor::EM_LAYOUT_PANORAMA_360;
        m_isImage = info.isImage();
        const bool onOff = m_isImage || isZelkoMedia();
        // The caption is rewritten only when the on/off form changes, not on each frame.
        if (onOff != m_onOffMode) {
            m_onOffMode = onOff;
            m_horizonRadio->setCaption(tr_key(horizonKey(onOff)), 12);
        }
        // An image that is not VR180 shows Off and the horizon row, captioned as on. A VR180 video
        // outside the on/off form shows Off and anti-shake. Full lock also needs an item that is
        // not single media.
        const bool vr = VePublicFunc::isVr180(info);
        m_list->setItemVisible(m_offRadio, true);
        m_list->setItemVisible(m_antiShakeRadio, !m_onOffMode);
        m_list->setItemVisible(m_horizonRadio, !vr);
        m_list->setItemVisible(m_fullLockRadio, !m_onOffMode && !vr && !info.isSingleMedia());
        // The line separates the two groups, so it is hidden when the second one is.
        m_list->setItemVisible(m_modeLine, g1);
    } else {
        for (myWidget::AttribItemBase* row : std::initializer_list<myWidget::AttribItemBase*> {
                 m_offRadio, m_antiShakeRadio, m_horizonRadio, m_fullLockRadio, m_modeLine }) {
            m_list->setItemVisible(row, false);
        }
    }
    m_list->setItemVisible(m_visualEnhancementItem, g1);
    m_list->setItemVisible(m_enhanceBtnItem, g1);

    const bool estimated = biasEstimated(config);
    // The switch and the button trade places: before the estimation the button can be pressed,
    // afterwards the switch takes over.
    m_visualEnhancementItem->showCheckBox(estimated);
    m_enhanceBtnItem->setButtonEnable(!estimated);
    if (estimated != m_enhanced) {
        m_enhanced = estimated;
        m_enhanceBtnItem->setCaption(tr_key(enhanceKey(estimated)), 12);
    }

    // Without this, each setChecked below could come back through slot_attribChanged, storing the
    // config and pushing undo steps for a mere refresh. Notices must be on again at the end, or
    // the user's own clicks would be lost.
    m_list->enableNotifyAttribChange(false);
    // Gravity correction matters just for STAB_ANTI_SHAKE, where it selects horizon over
    // anti-shake; Off is stored with gravity on and still shows as Off.
    if (config.stab_mode == RenderConfig::STAB_OFF) {
        m_offRadio->setChecked(true);
    } else if (config.stab_mode == RenderConfig::STAB_ANTI_SHAKE) {
        (config.gravity_correction ? m_horizonRadio : m_antiShakeRadio)->setChecked(true);
    } else if (config.stab_mode == RenderConfig::STAB_FULL_LOCK) {
        m_fullLockRadio->setChecked(true);
    }
    m_visualEnhancementItem->setChecked(config.use_visual_stab);
    m_list->enableNotifyAttribChange(true);
}

void SettingPage2Stab::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    const RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
    // A dual-fisheye 360 camera's default is horizon steady; the undo entry
    // and the values written name the same choice. Anything else: off.
    const int choice = m_resetToHorizon ? ChoiceHorizon : ChoiceOff;
    HistoryManager::instance()->push(HISTORY_STAB_MODE, choice, HistoryManager::getStabMode(cfg), 0);
    // Each branch makes the same two calls, in the same order, as the matching case in choose. The
    // visual enhancement flag is left as it is.
    if (m_resetToHorizon) {
        SettingWorker::executeSuperSteadyFreeTimeData();
        setStablization(RenderConfig::STAB_ANTI_SHAKE, true);
    } else {
        SettingWorker::executeSuperSteadyOffTimeData();
        setStablization(RenderConfig::STAB_OFF, true);
    }
}

void SettingPage2Stab::onEnhanceTipsBtnClicked()
{
    // The dialog lives on the stack; exec() returns once it is closed, and then it is destroyed.
    CalibrationTipsDialog dialog(this);
    dialog.setText(QStringLiteral("Prompt"), QStringLiteral("SettingWidget_Enhance_Info1"),
        QStringLiteral("SettingWidget_Enhance_Info2"));
    dialog.exec();
}

void SettingPage2Stab::onLanguageChange()
{
    // Flag and caption must change together. If the flag alone moved, stitchFrameFinished would
    // see no difference and leave the old caption standing.
    m_onOffMode = isZelkoMedia() || m_isImage;
    m_headItem->setCaption(tr_key("SettingWidget_Stabilizaiton"), 12);
    m_offRadio->setCaption(tr_key("Setting_Off"), 12);
    m_antiShakeRadio->setCaption(tr_key("SettingWidget_Anti_Shake"), 12);
    m_horizonRadio->setCaption(tr_key(horizonKey(m_onOffMode)), 12);
    m_fullLockRadio->setCaption(tr_key("SettingWidget_Full_Lock"), 12);
    m_visualEnhancementItem->setCaption(tr_key("SettingWidget_Visual_Enhancement"), 12);
    // Uses the state remembered from the last frame, so a language change needs no current item.
    m_enhanceBtnItem->setCaption(tr_key(enhanceKey(m_enhanced)), 12);
}

} // namespace settingPage2
