/*
 * Builds the rows of the stitching panel and moves values both ways between them and the current
 * item's configuration. A finished frame's configuration decides which rows show, which are
 * enabled and what they display. A change made in a row comes back through the list's signals,
 * goes to the undo history with its old and new value, and is then stored. A drag of the seam
 * width slider works differently: moves are stored live, the rows ignore frames that finish
 * meanwhile, and the undo step follows at the end. Clicks on the calibration rows are passed on to
 * the calibration operations.
 */
#include "app/setting/page/settingpage2stit.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/settingparammanager.h"
#include "base/replychannel.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QPushButton>
#include <vector>

namespace settingPage2 {

namespace {

// Strips line breaks from the translated text so that the radio's caption stays on one line. The
// constructor and onLanguageChange() both go through here, so the caption is the same after a
// language switch.
QString opticalFlowCaption()
{
    return tr_key("SettingWidget_Optical_Flow").remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}

// The row is the button's parent and therefore deletes it. The object name lets a style sheet
// select the button.
QPushButton* rowButton(QWidget* row, const char* objectName)
{
    auto* button = new QPushButton(row);
    button->setObjectName(QLatin1String(objectName));
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The facts of an item the row rules read.
struct ItemFacts {
    int kind = 0;
    // Stays -1 for an item without metadata, and stitchFrameFinished() can pass that value on to
    // m_calibrationCameraType.
    int camera = -1;
    bool vr = false;
    bool single = false;
    bool image = false;
    bool video = false;
    bool stitched = false;
    int layout = 0;
};

// Flattens the source info into plain values. Metadata may be null; camera, stitched and layout
// then keep their defaults, so such an item counts as not stitched.
ItemFacts factsOf(const RenderConfig& config)
{
    const SourceInfo& info = config.source_info;
    ItemFacts f;
    f.kind = int(info.media_kind);
    f.vr = info.isVR180Media();
    f.single = info.isSingleMedia();
    f.image = info.isImage();
    f.video = info.isVideo();
    if (info.metadata) {
        f.camera = int(info.metadata->type);
        f.stitched = info.metadata->stitched;
        f.layout = info.metadata->layoutKind;
    }
    return f;
}

// Held as int so that they compare directly with ItemFacts::kind, which is the media kind cast to
// int.
const int kZelkoKind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
const int kQuindleVr180Kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;

} // namespace

// Creates the rows, sets their fixed properties and only then connects the list's signals, so the
// slider's initial range and value cannot reach the slots as if the user had changed them.
SettingPage2Stit::SettingPage2Stit(QWidget* parent)
    : SettingPage2Base(parent)
    , m_reply(velmor::ReplyChannel::make())
{
    using namespace myWidget;
    m_list = setupPageForm(this, "SettingPage2StitClass", "SettingPage2Stit");
    m_headItem = static_cast<AttribItemHead*>(m_list->addAttribItem(eAttribItemHead, tr_key("SettingWidget_Stitch")));
    m_spaceItem = m_list->addAttribItem(eAttribItemBase);
    m_calibrationItem
        = static_cast<AttribItemCaption*>(m_list->addAttribItem(eAttribItemCaption, tr_key("Setting_Calibration")));
    m_calibrationBtnItem
        = static_cast<AttribItemButton*>(m_list->addAttribItem(eAttribItemButton, tr_key("Setting_Calibration")));
    m_calibrationLine = static_cast<AttribItemLine*>(m_list->addAttribItem(eAttribItemLine));
    m_stitchModeItem = static_cast<AttribItemCaption*>(
        m_list->addAttribItem(eAttribItemCaption, tr_key("SettingWidget_StitchMode")));
    m_normalRadio = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, tr_key("Setting_Normal")));
    m_lensProtectorsRadio
        = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, tr_key("Setting_Lens_Protectors")));
    m_diveRadio = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, tr_key("Setting_DiveMode")));
    m_stitchModeLine = static_cast<AttribItemLine*>(m_list->addAttribItem(eAttribItemLine));
    m_customItem
        = static_cast<AttribItemCaption*>(m_list->addAttribItem(eAttribItemCaption, tr_key("Setting_Stit_Custom")));
    m_seamWidthSlider
        = static_cast<AttribItemSlider*>(m_list->addAttribItem(eAttribItemSlider, tr_key("Setting_Stit_SeamWidth")));
    m_shellCheck = static_cast<AttribItemCheck*>(
        m_list->addAttribItem(eAttribItemCheck, tr_key("Setting_Stit_ShellOptimization")));
    m_customLine = static_cast<AttribItemLine*>(m_list->addAttribItem(eAttribItemLine));
    m_enhancementItem = static_cast<AttribItemCaption*>(
        m_list->addAttribItem(eAttribItemCaption, tr_key("Setting_Stitch_Enhancement")));
    m_enhancementOffRadio = static_cast<AttribItemRadio*>(
        m_list->addAttribItem(eAttribItemRadio, tr_key("Setting_Stitch_Enhancement_Off")));
    m_opticalFlowRadio = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, opticalFlowCaption()));
    m_dynamicStitchRadio
        = static_cast<AttribItemRadio*>(m_list->addAttribItem(eAttribItemRadio, tr_key("Preview_Dynamic_Stitching")));
    m_closeUpCheck
        = static_cast<AttribItemCheck*>(m_list->addAttribItem(eAttribItemCheck, tr_key("SettingWidget_Close_Up")));
    m_gravityCheck = static_cast<AttribItemCheck*>(
        m_list->addAttribItem(eAttribItemCheck, tr_key("SettingWidget_Gravity_Correction")));
    m_colorCorrectionCheck = static_cast<AttribItemCheck*>(
        m_list->addAttribItem(eAttribItemCheck, tr_key("SettingWidget_Color_Correction")));

    m_spaceItem->setFixedHeight(8);
    // The normal radio anchors its group, and the enhancement off radio does so for the second
    // one. stitchFrameFinished() clears each group through its anchor.
    m_normalRadio->setGroup(m_lensProtectorsRadio);
    m_normalRadio->setGroup(m_diveRadio);
    m_enhancementOffRadio->setGroup(m_opticalFlowRadio);
    m_enhancementOffRadio->setGroup(m_dynamicStitchRadio);
    // The check box turns this caption into the switch for use_advanced_stitch_options, which also
    // decides whether the seam width and shell rows show.
    m_customItem->showCheckBox(true);
    m_seamWidthSlider->setRange(0, 100);
    m_seamWidthSlider->setDefaultValue(0);
    m_seamWidthSlider->setValue(0);

    // Calibration row: help, a stretch, export, 10 px, reset.
    m_tipBtn = rowButton(m_calibrationItem, "tipBtn");
    m_exportBtn = rowButton(m_calibrationItem, "exportBtn");
    m_resetBtn = rowButton(m_calibrationItem, "resetBtn");
    m_calibrationItem->addWidget(0, m_tipBtn, false);
    m_calibrationItem->addSpacer(0, 0);
    m_calibrationItem->addWidget(0, m_exportBtn, false);
    m_calibrationItem->addSpacer(0, 10);
    m_calibrationItem->addWidget(0, m_resetBtn, false);
    m_calibrationItem->setFixedHeight(37);
    // The numbers are the click indexes that slot_attribClicked() tests: 0 help, 1 export, 2
    // reset. Change them in both places together.
    const std::pair<QPushButton*, int> buttons[] = { { m_tipBtn, 0 }, { m_exportBtn, 1 }, { m_resetBtn, 2 } };
    for (const auto& b : buttons) {
        const int index = b.second;
        // Emits the row's own click signal, so a button click takes the same path as other row
        // clicks. The lambda copies the row pointer instead of capturing the page, and with the
        // row as context the connection ends when the row is destroyed.
        connect(b.first, &QPushButton::clicked, m_calibrationItem,
            [row = m_calibrationItem, index] { emit row->s_attribClicked(index); });
    }

    connect(m_list, &AttribList::s_attribChanged, this, &SettingPage2Stit::slot_attribChanged);
    connect(m_list, &AttribList::s_attribClicked, this, &SettingPage2Stit::slot_attribClicked);
    connect(m_list, &AttribList::s_attribStartChange, this, &SettingPage2Stit::slot_attribStartChange);
    connect(m_list, &AttribList::s_attribEndChange, this, &SettingPage2Stit::slot_attribEndChange);
    setupCalibration();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Comes last because it touches the captioned rows, the export button and the calibration
    // texts, which must all have been set up by then.
    onLanguageChange();
}

SettingPage2Stit::~SettingPage2Stit()
{
    // The language manager is a shared instance that outlives the page, so the registration made
    // in the constructor must be taken back here.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    // A calibration run may still share this channel, so dropping the page's pointer alone would
    // not silence it.
    m_reply->close();
}

int SettingPage2Stit::getGroupCount()
{
    return SettingParamManager::getStitGroupCount();
}

// stitchFrameFinished() uses group 0 for the calibration rows, group 1 for stitching mode and
// custom stitching, and group 2 for the enhancement caption and the values of the enhancement,
// horizon and colour rows.
bool SettingPage2Stit::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isStitGroupValidate(config, group);
}

// Switches the three small buttons and the calibrate button together. A frame finishing later sets
// reset, and for most media export, again from the item's own state.
void SettingPage2Stit::setCalibrationButtonsEnabled(bool enabled)
{
    m_tipBtn->setEnabled(enabled);
    m_exportBtn->setEnabled(enabled);
    m_resetBtn->setEnabled(enabled);
    m_calibrationBtnItem->setButtonEnable(enabled);
}

void SettingPage2Stit::curJobTypeChange(RenderJob::JobType jobType)
{
    setCalibrationButtonsEnabled(jobType != RenderJob::JOB_PLAY);
}

void SettingPage2Stit::setSeamRowsVisible(bool visible)
{
    m_list->setItemVisible(m_seamWidthSlider, visible);
    m_list->setItemVisible(m_shellCheck, visible);
}

// Brings the rows in line with the configuration the frame was rendered with. Frames that do not
// belong to the current item are dropped first, and the base class sees the remaining ones even
// during a drag.
void SettingPage2Stit::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    // A frame finishing during a drag may carry an earlier seam width; writing it to the slider
    // would pull the handle away from the user's position.
    if (m_dragging) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    const ItemFacts f = factsOf(config);
    const bool playing = job->jobType == RenderJob::JOB_PLAY;
    // The camera type is taken from the frame that opened the item and kept for the frames after
    // it.
    if (job->itemOpened) {
        m_calibrationCameraType = f.camera;
    }
    const bool g0 = isGroupValidate(config, 0);
    const bool g1 = isGroupValidate(config, 1);
    const bool g2 = isGroupValidate(config, 2);
    const bool protectorCamera
        = f.camera == velmor::ORVANE_TYPE_TARVO || f.camera == velmor::ORVANE_TYPE_TARVO_MAX || f.vr;
    const bool diveCamera = f.camera == velmor::ORVANE_TYPE_KESTRA;
    const bool custom = g1 && !f.single && !f.vr;
    const bool enhancement = f.kind != kZelkoKind && f.kind != kQuindleVr180Kind
        && f.layout == velmor::EM_LAYOUT_PANORAMA_360 && !f.stitched;
    // Horizon correction is for photos only. A kQuindleVr180Kind photo has it unless stereo_mode
    // is 2, other media need an unstitched photo, and kZelkoKind never shows it.
    bool horizon = false;
    if (f.kind == kQuindleVr180Kind) {
        horizon = f.image && config.stereo_mode != 2;
    } else if (f.kind != kZelkoKind) {
        horizon = f.image && !f.stitched;
    }
    // VR180 media pass on the first test whatever the rest says: a stitched VR180 item shows the
    // row, while a stitched item that is not VR180 does not.
    const bool colour = f.vr || (f.kind != kZelkoKind && !f.single && !f.stitched);

    m_list->setItemVisible(m_calibrationItem, g0);
    m_list->setItemVisible(m_calibrationBtnItem, g0);
    m_list->setItemVisible(m_calibrationLine, g0);
    m_list->setItemVisible(m_stitchModeItem, g1);
    m_list->setItemVisible(m_normalRadio, g1);
    // This line closes the whole group, while m_stitchModeLine separates the modes from custom
    // stitching. A single-lens item has no custom rows, so it hides m_stitchModeLine and keeps
    // just this one, which avoids two separators in a row.
    m_list->setItemVisible(m_customLine, g1);
    m_list->setItemVisible(m_lensProtectorsRadio, g1 && protectorCamera);
    m_list->setItemVisible(m_diveRadio, g1 && diveCamera);
    m_list->setItemVisible(m_stitchModeLine, custom);
    m_list->setItemVisible(m_customItem, custom);
    setSeamRowsVisible(custom && config.use_advanced_stitch_options);
    m_list->setItemVisible(m_enhancementItem, g2);
    m_list->setItemVisible(m_enhancementOffRadio, enhancement);
    m_list->setItemVisible(m_opticalFlowRadio, enhancement);
    m_list->setItemVisible(m_dynamicStitchRadio, enhancement);
    m_list->setItemVisible(m_closeUpCheck, enhancement && (config.optical_flow_on || config.use_dynamic_stitch));
    m_list->setItemVisible(m_gravityCheck, horizon);
    m_list->setItemVisible(m_colorCorrectionCheck, colour);

    // The setters below would otherwise come back through slot_attribChanged() as user choices,
    // adding undo steps and storing again for each frame. The matching call at the end must be
    // reached, so do not return in between.
    m_list->enableNotifyAttribChange(false);
    if (f.kind == kZelkoKind) {
        m_tipBtn->setVisible(false);
        m_exportBtn->setVisible(false);
        // For this kind reset depends on the item not being a video and on playback being off;
        // rig_fn plays no part, unlike in the other branch.
        m_resetBtn->setEnabled(!f.video && !playing);
    } else {
        m_tipBtn->setVisible(true);
        m_exportBtn->setVisible(true);
        const bool calibrated = !config.rig_fn.isEmpty() && !playing;
        m_exportBtn->setEnabled(calibrated);
        m_resetBtn->setEnabled(calibrated);
    }
    if (g1) {
        // A mode the item's camera does not offer leaves no radio checked.
        const int mode = config.lens_cover_mode;
        clearRadioGroup(m_normalRadio);
        // Any mode other than 1 and 2 shows as normal. With mode 2 on a dive camera that is not
        // VR180, all three tests fail and the group stays cleared.
        if (mode != 1 && mode != 2) {
            m_normalRadio->setChecked(true);
        }
        if (diveCamera && mode == 1) {
            m_diveRadio->setChecked(true);
        }
        if (protectorCamera && mode == 2) {
            m_lensProtectorsRadio->setChecked(true);
        }
        m_customItem->setChecked(config.use_advanced_stitch_options);
        m_seamWidthSlider->setValue(config.seam_width);
        m_shellCheck->setChecked(config.use_shell_optimization);
    }
    if (g2) {
        if (enhancement) {
            // Dive mode disables the seam enhancement; dynamic stitching
            // without optical flow (only from a project file) checks nothing.
            const bool dive = config.lens_cover_mode == 1;
            clearRadioGroup(m_enhancementOffRadio);
            // Outside dive mode, flow on with dynamic off checks optical flow, and both on checks
            // dynamic stitching. Choosing dive on this page turns both off, so the off radio is
            // checked while the other two are disabled.
            if (!config.optical_flow_on && !config.use_dynamic_stitch) {
                m_enhancementOffRadio->setChecked(true);
            } else if (config.use_dynamic_stitch) {
                m_dynamicStitchRadio->setChecked(!dive && config.optical_flow_on);
            } else {
                m_opticalFlowRadio->setChecked(!dive);
            }
            m_opticalFlowRadio->setEnabled(!dive);
            m_dynamicStitchRadio->setEnabled(!dive);
            m_closeUpCheck->setChecked(config.use_closeup_optimization);
        }
        if (horizon) {
            m_gravityCheck->setChecked(config.gravity_correction);
        }
        if (colour) {
            m_colorCorrectionCheck->setChecked(config.color_correction_on);
        }
    }
    m_list->enableNotifyAttribChange(true);
}

// Mode is the lens_cover_mode value: 0 normal, 1 dive, 2 lens protector. For example, with dynamic
// stitching chosen, dive stores false for both active fields and leaves the with_ fields true;
// returning to mode 0 copies them back, and dynamic stitching is on again.
void SettingPage2Stit::applyStitchMode(int mode)
{
    if (mode == 1) {
        SettingWorker::executeDiveClickedTimeData();
    } else if (mode == 2) {
        SettingWorker::executeLensProtectorsClickedTimeData();
    } else {
        SettingWorker::executeNormalClickedTimeData();
    }
    RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
    // Dive switches the seam enhancement off but keeps the user's choice in
    // the with_ fields, which the other modes restore.
    const bool flow = mode == 1 ? false : cfg.with_optical_flow_on;
    const bool dynamic = mode == 1 ? false : cfg.with_dynamic_stitch;
    std::vector<_HistoryAction> group;
    // The arguments are the new value, then the old one. The old ones are read from cfg, so the
    // group must be filled before cfg is changed below. Pushing it as a whole makes the mode and
    // its side effects one undo step.
    HistoryManager::pushToVec(group, HISTORY_LENS_COVER_MODE, mode, cfg.lens_cover_mode);
    HistoryManager::pushToVec(group, HISTORY_OPTICAL_FLOW, flow, cfg.optical_flow_on);
    HistoryManager::pushToVec(group, HISTORY_DYNAMIC_STITCH, dynamic, cfg.use_dynamic_stitch);
    HistoryManager::instance()->push(group, 0);
    cfg.lens_cover_mode = mode;
    cfg.optical_flow_on = flow;
    cfg.use_dynamic_stitch = dynamic;
    // The list names the fields this change touches and has to match the assignments above.
    itemedit::storeFields(cfg, true, false, &RenderConfig::lens_cover_mode, &RenderConfig::optical_flow_on,
        &RenderConfig::use_dynamic_stitch);
}

// Writes the active fields and their with_ twins together, so that the choice survives a later
// visit to dive mode. Choosing off clears all four, and leaving dive then brings back off.
void SettingPage2Stit::applyEnhancement(bool opticalFlow, bool dynamic)
{
    RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_OPTICAL_FLOW, opticalFlow, cfg.optical_flow_on);
    HistoryManager::pushToVec(group, HISTORY_WITH_OPTICAL_FLOW, opticalFlow, cfg.with_optical_flow_on);
    HistoryManager::pushToVec(group, HISTORY_DYNAMIC_STITCH, dynamic, cfg.use_dynamic_stitch);
    HistoryManager::pushToVec(group, HISTORY_WITH_DYNAMIC_STITCH, dynamic, cfg.with_dynamic_stitch);
    HistoryManager::instance()->push(group, 0);
    cfg.optical_flow_on = opticalFlow;
    cfg.with_optical_flow_on = opticalFlow;
    cfg.use_dynamic_stitch = dynamic;
    cfg.with_dynamic_stitch = dynamic;
    itemedit::storeFields(cfg, true, false, &RenderConfig::optical_flow_on, &RenderConfig::with_optical_flow_on,
        &RenderConfig::use_dynamic_stitch, &RenderConfig::with_dynamic_stitch);
}

// Finds the changed row and turns its value into an undo step and a store. Each matching branch
// returns; a row that matches none is ignored, as is any change without a current item.
void SettingPage2Stit::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    if (!hasItem()) {
        return;
    }
    DataManager* store = DataManager::instance();
    const bool on = value.toBool();
    // A radio losing its check (another of its group was chosen) changes nothing.
    if (item == m_normalRadio || item == m_lensProtectorsRadio || item == m_diveRadio) {
        if (on) {
            applyStitchMode(item == m_normalRadio ? 0 : (item == m_diveRadio ? 1 : 2));
        }
        return;
    }
    if (item == m_enhancementOffRadio || item == m_opticalFlowRadio || item == m_dynamicStitchRadio) {
        if (!on) {
            return;
        }
        // Shows or hides the close-up row at once instead of waiting for the next finished frame,
        // which applies the same rule.
        m_list->setItemVisible(m_closeUpCheck, item != m_enhancementOffRadio);
        if (item == m_opticalFlowRadio) {
            SettingWorker::executeOpticalFlowTimeData(true);
        }
        // Dynamic stitching always runs with optical flow.
        applyEnhancement(item != m_enhancementOffRadio, item == m_dynamicStitchRadio);
        return;
    }
    if (item == m_customItem) {
        setSeamRowsVisible(on);
        RenderConfig cfg = store->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_ADVANCED_STITCH, on, cfg.use_advanced_stitch_options, 0);
        cfg.use_advanced_stitch_options = on;
        itemedit::storeFields(cfg, true, false, &RenderConfig::use_advanced_stitch_options);
        return;
    }
    if (item == m_seamWidthSlider) {
        RenderConfig cfg = store->getCurRenderConfig();
        const int width = value.toInt();
        // During a drag the value is stored live without an undo step; slot_attribEndChange()
        // records one for the whole movement. A change outside a drag takes the path below and
        // records its own step.
        if (m_dragging) {
            storeLive(cfg, [width](RenderConfig& c) { c.seam_width = width; });
            return;
        }
        HistoryManager::instance()->push(HISTORY_SEAM_WIDTH, width, cfg.seam_width, 0);
        cfg.seam_width = width;
        itemedit::storeFields(cfg, true, false, &RenderConfig::seam_width);
        return;
    }
    // Describes a plain on/off row by its undo type and the configuration field it sets, so one
    // loop serves all of them. A further switch of this sort needs just a new table entry.
    struct Switch {
        myWidget::AttribItemBase* row;
        _eHistoryActionType type;
        bool RenderConfig::*field;
    };
    const Switch switches[] = {
        { m_shellCheck, HISTORY_SHELL_OPTIMIZATION, &RenderConfig::use_shell_optimization },
        { m_closeUpCheck, HISTORY_CLOSEUP_OPTIMIZATION, &RenderConfig::use_closeup_optimization },
        { m_gravityCheck, HISTORY_GRAVITY_CORRECTION, &RenderConfig::gravity_correction },
        { m_colorCorrectionCheck, HISTORY_STITCH_COLOR_CORRECTION, &RenderConfig::color_correction_on },
    };
    for (const Switch& s : switches) {
        if (item != s.row) {
            continue;
        }
        if (item == m_gravityCheck) {
            SettingWorker::executeGravityCorrectionTimeData(on);
        } else if (item == m_colorCorrectionCheck) {
            SettingWorker::executeColorCorrectionTimeData(on);
        }
        RenderConfig cfg = store->getCurRenderConfig();
        // The expression cfg.*s.field reads as cfg.*(s.field), because the dot binds tighter than
        // the pointer-to-member operator. The old value must be read here, before the assignment
        // below.
        HistoryManager::instance()->push(s.type, on, cfg.*s.field, 0);
        cfg.*s.field = on;
        itemedit::storeFields(cfg, true, false, s.field);
        return;
    }
}

void SettingPage2Stit::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    // No return is needed afterwards, since the head row matches none of the rows tested below.
    handleHeadClick(m_headItem, item, index);
    if (item == m_calibrationItem) {
        if (index == 0) {
            onCalibrationTipsBtnClicked();
        } else if (index == 1) {
            onCalibrationOutputBtnClicked();
        } else if (index == 2) {
            onCalibrationResetBtnClicked();
        }
    } else if (item == m_calibrationBtnItem) {
        onCalibrationBtnClicked();
    }
}

// From here until slot_attribEndChange(), finished frames leave the rows alone and slider moves
// are stored live.
void SettingPage2Stit::slot_attribStartChange(myWidget::AttribItemBase*, int, int)
{
    m_dragging = true;
}

void SettingPage2Stit::slot_attribEndChange(myWidget::AttribItemBase* item, int, int startValue, int endValue)
{
    // Cleared before the early return, so the page cannot stay in its dragging state when the item
    // has gone in the meantime; the rows would then stop following finished frames.
    m_dragging = false;
    if (item != m_seamWidthSlider || !hasItem()) {
        return;
    }
    saveAfterDrag();
    // The old value comes from the slider, because the live moves have already replaced the stored
    // width. A drag from 10 through 25 to 40 gives one step, with 40 as new and 10 as old value.
    HistoryManager::instance()->push(HISTORY_SEAM_WIDTH, endValue, startValue, 0);
}

// Returns the page's eleven fields to fixed values as a single undo step: normal mode, optical
// flow on, dynamic and custom stitching off. The with_ fields are reset as well, so a later visit
// to dive mode does not bring back an older choice. The rows are not touched here; they follow
// with the item's next finished frame.
void SettingPage2Stit::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    RenderConfig cfg = DataManager::instance()->getCurRenderConfig();
    const SourceInfo& info = cfg.source_info;
    const bool stitched = info.metadata && info.metadata->stitched;
    // These two flags decide just whether the worker is told about horizon and colour. The fields
    // themselves are reset for every item. Missing metadata counts as not stitched.
    const bool horizonStamp = (isOtherMedia() && info.isImage() && !stitched)
        || (isQuindleVr180Media() && info.isImage() && cfg.stereo_mode != 2);
    const bool colourStamp
        = (isOtherMedia() && !info.isSingleMedia() && !stitched) || (isQuindleVr180Media() && !info.isSingleMedia());
    SettingWorker::executeNormalClickedTimeData();
    if (horizonStamp) {
        SettingWorker::executeGravityCorrectionTimeData(true);
    }
    if (colourStamp) {
        SettingWorker::executeColorCorrectionTimeData(false);
    }
    // The values pushed here, the assignments to cfg and the field list at the end describe the
    // same eleven fields. Keep all three in step, or undo and redo will no longer match what was
    // stored.
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_LENS_COVER_MODE, 0, cfg.lens_cover_mode);
    HistoryManager::pushToVec(group, HISTORY_OPTICAL_FLOW, true, cfg.optical_flow_on);
    HistoryManager::pushToVec(group, HISTORY_DYNAMIC_STITCH, false, cfg.use_dynamic_stitch);
    HistoryManager::pushToVec(group, HISTORY_ADVANCED_STITCH, false, cfg.use_advanced_stitch_options);
    HistoryManager::pushToVec(group, HISTORY_SEAM_WIDTH, 1, cfg.seam_width);
    HistoryManager::pushToVec(group, HISTORY_SHELL_OPTIMIZATION, true, cfg.use_shell_optimization);
    HistoryManager::pushToVec(group, HISTORY_WITH_OPTICAL_FLOW, true, cfg.with_optical_flow_on);
    HistoryManager::pushToVec(group, HISTORY_WITH_DYNAMIC_STITCH, false, cfg.with_dynamic_stitch);
    HistoryManager::pushToVec(group, HISTORY_CLOSEUP_OPTIMIZATION, false, cfg.use_closeup_optimization);
    HistoryManager::pushToVec(group, HISTORY_GRAVITY_CORRECTION, true, cfg.gravity_correction);
    HistoryManager::pushToVec(group, HISTORY_STITCH_COLOR_CORRECTION, false, cfg.color_correction_on);
    HistoryManager::instance()->push(group, 0);
    cfg.lens_cover_mode = 0;
    cfg.seam_width = 1;
    cfg.gravity_correction = true;
    cfg.optical_flow_on = true;
    cfg.with_optical_flow_on = true;
    cfg.use_dynamic_stitch = false;
    cfg.with_dynamic_stitch = false;
    cfg.use_closeup_optimization = false;
    cfg.use_advanced_stitch_options = false;
    cfg.use_shell_optimization = true;
    cfg.color_correction_on = false;
    itemedit::storeFields(cfg, true, false, &RenderConfig::lens_cover_mode, &RenderConfig::seam_width,
        &RenderConfig::gravity_correction, &RenderConfig::optical_flow_on, &RenderConfig::with_optical_flow_on,
        &RenderConfig::use_dynamic_stitch, &RenderConfig::with_dynamic_stitch, &RenderConfig::use_closeup_optimization,
        &RenderConfig::use_advanced_stitch_options, &RenderConfig::use_shell_optimization,
        &RenderConfig::color_correction_on);
}

// Also called by the constructor. A new row with a caption needs its line here too, or it keeps
// the old language after a switch.
void SettingPage2Stit::onLanguageChange()
{
    m_headItem->setCaption(tr_key("SettingWidget_Stitch"), 12);
    m_calibrationItem->setCaption(tr_key("Setting_Calibration"), 12);
    m_calibrationBtnItem->setCaption(tr_key("Setting_Calibration"), 12);
    m_stitchModeItem->setCaption(tr_key("SettingWidget_StitchMode"), 12);
    m_normalRadio->setCaption(tr_key("Setting_Normal"), 12);
    m_lensProtectorsRadio->setCaption(tr_key("Setting_Lens_Protectors"), 12);
    m_diveRadio->setCaption(tr_key("Setting_DiveMode"), 12);
    m_customItem->setCaption(tr_key("Setting_Stit_Custom"), 12);
    m_seamWidthSlider->setCaption(tr_key("Setting_Stit_SeamWidth"), 12);
    m_shellCheck->setCaption(tr_key("Setting_Stit_ShellOptimization"), 12);
    m_enhancementItem->setCaption(tr_key("Setting_Stitch_Enhancement"), 12);
    m_enhancementOffRadio->setCaption(tr_key("Setting_Stitch_Enhancement_Off"), 12);
    m_opticalFlowRadio->setCaption(opticalFlowCaption(), 12);
    m_dynamicStitchRadio->setCaption(tr_key("Preview_Dynamic_Stitching"), 12);
    m_closeUpCheck->setCaption(tr_key("SettingWidget_Close_Up"), 12);
    m_gravityCheck->setCaption(tr_key("SettingWidget_Gravity_Correction"), 12);
    m_colorCorrectionCheck->setCaption(tr_key("SettingWidget_Color_Correction"), 12);
    m_exportBtn->setToolTip(tr_key("RenderTask_Title"));
    calibrationTextsOnLanguageChange();
}

} // namespace settingPage2
