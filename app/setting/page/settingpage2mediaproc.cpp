/*
 * Shows and edits the media processing settings of the current item: stereo output, convergence,
 * defringe, mask, frame rate and AI denoise. Data flows in two directions: a finished frame
 * carries a config that stitchFrameFinished writes into the rows, and a user's change enters
 * through slot_attribChanged, which records undo steps and stores the changed fields, or queues a
 * task for the worker thread. List notifications are switched off while a frame fills the rows, so
 * that a refresh does not come back as an edit. Rows are found by their Row index in m_rows, and
 * events are matched by comparing row pointers. Slider drags set a flag that holds back refreshes
 * until release.
 */
#include "app/setting/page/settingpage2mediaproc.h"

#include "app/modelnotice.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/mediaproc/orvanezelkoworkerthread.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/settingworker.h"
#include "app/setting/settingparammanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "dnn/modelfiles/denoisemodelchoice.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QComboBox>
#include <QCursor>
#include <QListWidgetItem>
#include <QPushButton>
#include <QTextEdit>

#include <string>

namespace settingPage2 {

namespace {
constexpr const char* kModule = "SettingPage2MediaProc";

// One entry of the output combo. The value is what gets stored in stereo_mode and kept as item
// data; the key is translated for display. List position and value differ: in the stereo list
// position 1 carries value 5.
struct ModeChoice {
    int value;
    const char* key;
};
// Stereo-camera items offer five outputs, VR180 items two views of one eye
// besides side by side.
const ModeChoice kStereoChoices[] = { { 2, "RenderTask_Side_By_Side" }, { 5, "RenderTask_Parallel_View" },
    { 3, "RenderTask_Half_Side_By_Side" }, { 4, "RenderTask_Top_Bottom" }, { 1, "RenderTask_Mono" } };
const ModeChoice kVr180Choices[]
    = { { 2, "RenderTask_Side_By_Side" }, { 0, "RenderTask_Left" }, { 1, "RenderTask_Right" } };

// Frame-rate entries after "Original" and "3", with their codes 1 to 10.
const char* const kFpsTexts[] = { "23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120" };
// Code of the "3" entry. It follows the codes 1 to 10 although the entry stands second in the
// combo, so a position must not be taken for a code.
constexpr int kThreeFpsCode = 11;

// Line breaks are taken out of the translated text so that the caption stays on one line.
QString defringeCaption()
{
    return tr_key("SettingWidget_Defringe").remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
}

// Gives an empty string for an item without metadata, which then matches no mode name.
QString captureMode(const RenderConfig& config)
{
    if (!config.source_info.metadata) {
        return QString();
    }
    const std::string& mode = config.source_info.metadata->captureMode;
    // Cuts at the first NUL, since a padded "interval\0\0" would not compare equal to "interval".
    // Without a NUL, find gives npos and substr keeps the whole string.
    return QString::fromStdString(mode.substr(0, mode.find('\0')));
}

} // namespace

// Appends a row to the list and files it under its index. Display order is therefore the order of
// the calls, while later access goes by index.
template <typename RowType> RowType* SettingPage2MediaProc::addRow(Row n, int kind, const QString& caption)
{
    // The cast is unchecked: RowType has to be the class that the list creates for this kind, or
    // the returned pointer is used as the wrong type.
    auto* row = static_cast<RowType*>(m_list->addAttribItem(myWidget::_eAttribItemType(kind), caption));
    m_rows[size_t(n)] = row;
    return row;
}

// Builds the rows first, then their contents, then the connections. The order matters because
// onLanguageChange, called near the end, goes through the rows, both combos and the defringe
// buttons without null checks.
SettingPage2MediaProc::SettingPage2MediaProc(QWidget* parent)
    : SettingPage2Base(parent)
{
    using namespace myWidget;
    m_list = setupPageForm(this, "SettingPage2MediaProcClass", "SettingPage2MediaProc");
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settingmediaproc.qss")));

    addRow<AttribItemHead>(RowHead, eAttribItemHead);
    addRow<AttribItemBase>(RowSpace, eAttribItemBase)->setFixedHeight(8);
    addRow<AttribItemCaption>(RowModeCaption, eAttribItemCaption, tr_key("RenderTask_ZELKO_Mode"));
    addRow<AttribItemCombo>(RowMode, eAttribItemCombo);
    addRow<AttribItemLine>(RowModeLine, eAttribItemLine);
    addRow<AttribItemCheck>(RowColorCorrection, eAttribItemCheck, tr_key("SettingWidget_Color_Correction"));
    addRow<AttribItemSlider>(RowConvergence, eAttribItemSlider, tr_key("Setting_Convergence"));
    addRow<AttribItemSlider>(RowParallel, eAttribItemSlider, tr_key("Setting_Parallel_Viewing_Adjustment"));
    // This caption carries a check box and so doubles as the defringe switch; its changes arrive
    // in slot_attribChanged like those of a check row.
    addRow<AttribItemCaption>(RowDefringe, eAttribItemCaption, defringeCaption())->showCheckBox(true);
    addRow<AttribItemBase>(RowDefringeMode, eAttribItemBase);
    addRow<AttribItemBase>(RowPicker, eAttribItemBase);
    addRow<AttribItemBase>(RowComment, eAttribItemBase);
    addRow<AttribItemCheck>(RowCompensation, eAttribItemCheck, tr_key("Setting_MediaProc_ColorCompensation"));
    addRow<AttribItemCheck>(RowEdgeProtection, eAttribItemCheck, tr_key("Setting_MediaProc_EdgeColorProtection"));
    addRow<AttribItemLine>(RowDefringeLine, eAttribItemLine);
    addRow<AttribItemCaption>(RowMaskCaption, eAttribItemCaption, tr_key("Setting_Mask"));
    addRow<AttribItemSlider>(RowVrConvergence, eAttribItemSlider, tr_key("Setting_Convergence"));
    addRow<AttribItemCheck>(RowInvert, eAttribItemCheck, tr_key("Setting_MediaProc_Invert"));
    addRow<AttribItemCheck>(RowMask, eAttribItemCheck, tr_key("Setting_Mask"));
    addRow<AttribItemLine>(RowMaskLine, eAttribItemLine);
    addRow<AttribItemCaption>(RowFpsCaption, eAttribItemCaption, tr_key("SettingWidget_FPS"));
    addRow<AttribItemCombo>(RowFps, eAttribItemCombo);
    addRow<AttribItemCheck>(RowAiDenoise, eAttribItemCheck, tr_key("Setting_MediaProc_AiDenoise"));

    // Starts with the stereo choices; stitchFrameFinished refills the combo when an item is opened
    // and its kind is known.
    fillModeCombo(true);
    AttribItemCombo* fps = fpsCombo();
    fps->addString(tr_key("SettingWidget_Original"), 0);
    fps->addString(QStringLiteral("3"), kThreeFpsCode);
    // Codes start at 1 and the array at 0, so code 4 takes kFpsTexts[3], "29.97".
    for (int code = 1; code <= 10; ++code) {
        fps->addString(QLatin1String(kFpsTexts[code - 1]), code);
    }
    fps->setVScrollBarAlwaysOn();
    for (Row n : { RowConvergence, RowParallel, RowVrConvergence }) {
        slider(n)->setRange(-50, 50);
    }

    buildDefringeControls();
    // The map has to hold exactly the texts shown in the combo, because fpsCode finds a code by
    // comparing the displayed text.
    m_fpsMap.insert(0, tr_key("SettingWidget_Original"));
    m_fpsMap.insert(kThreeFpsCode, QStringLiteral("3"));
    for (int code = 1; code <= 10; ++code) {
        m_fpsMap.insert(code, QLatin1String(kFpsTexts[code - 1]));
    }

    // Connected after the combos and slider ranges are set up, so that those calls cannot reach
    // the edit slots.
    connect(m_list, &AttribList::s_attribChanged, this, &SettingPage2MediaProc::slot_attribChanged);
    connect(m_list, &AttribList::s_attribStartChange, this, &SettingPage2MediaProc::slot_attribStartChange);
    connect(m_list, &AttribList::s_attribEndChange, this, &SettingPage2MediaProc::slot_attribEndChange);
    connect(m_list, &AttribList::s_attribClicked, this, &SettingPage2MediaProc::slot_attribClicked);
    // A direct connection runs the slot inside the emit, so picking is ended before the emitter
    // continues.
    connect(VeSignaler::instance(), &VeSignaler::sig_activeSource, this, &SettingPage2MediaProc::slot_activeSource,
        Qt::DirectConnection);

    m_worker = std::make_shared<OrvaneZelkoWorkerThread>();

    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    // The head and the space below it stay visible. The other rows remain hidden until a frame of
    // the current item arrives and showRows decides about them.
    for (int n = RowModeCaption; n < RowCount; ++n) {
        m_list->setItemVisible(m_rows[size_t(n)], false);
    }
}

// Cuts the incoming calls first, language and list, and then ends the worker, so that no new task
// is queued from the list during the wait.
SettingPage2MediaProc::~SettingPage2MediaProc()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    disconnect(m_list, nullptr, this, nullptr);
    if (m_worker) {
        m_worker->quit();
        if (!velmor::stuckwork::waitForThread(m_worker.get(), "the media processing thread")) {
            // If the wait fails, the thread may still be running on this object. The extra shared
            // pointer on the heap keeps the reference count above zero, so the reset below does
            // not destroy it under the thread.
            new std::shared_ptr<OrvaneZelkoWorkerThread>(m_worker); // left behind, never freed
        }
        m_worker.reset();
    }
}

myWidget::AttribItemCombo* SettingPage2MediaProc::modeCombo() const
{
    return static_cast<myWidget::AttribItemCombo*>(row(RowMode));
}

myWidget::AttribItemCombo* SettingPage2MediaProc::fpsCombo() const
{
    return static_cast<myWidget::AttribItemCombo*>(row(RowFps));
}

// Gives null for a row that is not a slider, unlike the static casts of the combo accessors. The
// callers here use the result unchecked, so pass slider rows only.
myWidget::AttribItemSlider* SettingPage2MediaProc::slider(Row n) const
{
    return qobject_cast<myWidget::AttribItemSlider*>(row(n));
}

// Asks the list whether the row is hidden, not the row widget whether it is visible, so the answer
// also holds while the whole page is not on screen.
bool SettingPage2MediaProc::isRowShown(Row n) const
{
    QListWidgetItem* item = row(n)->listWidgetItem();
    return item && !m_list->isRowHidden(m_list->row(item));
}

// Looks the map up backwards, from text to code: "25" gives 3. A text that is not in the map gives
// 0, the code of the original rate.
int SettingPage2MediaProc::fpsCode(const QString& text) const
{
    return m_fpsMap.key(text, 0);
}

// Rate of the source itself, or the fallback when none is known. A source rate of 29.97 is
// returned as it is; with 0 and a fallback of 30 the result is 30.
double SettingPage2MediaProc::itemFps(const RenderConfig& config, double fallback)
{
    const double own = config.source_info.video_fps;
    return own > 0.0 ? own : fallback;
}

// Replaces the entries and with them the selection, so a caller has to select the current mode
// again afterwards, as stitchFrameFinished does.
void SettingPage2MediaProc::fillModeCombo(bool stereoItem)
{
    myWidget::AttribItemCombo* combo = modeCombo();
    combo->clearItems();
    if (stereoItem) {
        for (const ModeChoice& c : kStereoChoices) {
            combo->addString(tr_key(c.key), c.value);
        }
    } else {
        for (const ModeChoice& c : kVr180Choices) {
            combo->addString(tr_key(c.key), c.value);
        }
    }
}

// Changes the texts in place and keeps entries and selection, as a language change must not alter
// the chosen mode.
void SettingPage2MediaProc::relabelModeCombo()
{
    myWidget::AttribItemCombo* combo = modeCombo();
    // The table has to match the one used to fill the combo, since values overlap: 1 reads as mono
    // in the stereo list and as the right eye in the VR180 list.
    const bool vr180Texts = !isZelkoMedia() && m_isVr180;
    const auto relabel = [combo](const ModeChoice& c) { combo->setItemStringByData(c.value, tr_key(c.key)); };
    if (vr180Texts) {
        for (const ModeChoice& c : kVr180Choices) {
            relabel(c);
        }
    } else {
        for (const ModeChoice& c : kStereoChoices) {
            relabel(c);
        }
    }
}

QString SettingPage2MediaProc::maskCaption() const
{
    return tr_key(m_isVr180 ? "Setting_MediaProc_Adjustment" : "Setting_Mask");
}

int SettingPage2MediaProc::getGroupCount()
{
    return SettingParamManager::getMediaProcGroupCount();
}

bool SettingPage2MediaProc::isGroupValidate(const RenderConfig& config, int group)
{
    return SettingParamManager::isMediaProcGroupValidate(config, group);
}

// The frame rate cannot be changed while the job type is playback.
void SettingPage2MediaProc::curJobTypeChange(RenderJob::JobType jobType)
{
    fpsCombo()->setComboEnable(jobType != RenderJob::JOB_PLAY);
}

void SettingPage2MediaProc::resizeEvent(QResizeEvent* event)
{
    SettingPage2Base::resizeEvent(event);
}

// ------------------------------------------------------------------ refresh

void SettingPage2MediaProc::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Frames of another item are ignored; their config would overwrite the rows of the item now
    // shown.
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    // A frame finished during a drag carries an older value and would pull the slider back under
    // the user's hand.
    if (m_sliderDragging) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    if (job->itemOpened) {
        if (m_eyeBtn->isChecked()) {
            // Picking itself ends through the change of the active item.
            m_eyeBtn->setChecked(false);
        }
        // Has to be set before showRows and maskCaption, which both read it.
        m_isVr180 = VePublicFunc::isVr180(config.source_info);
        // Interval shots are made at their own rate: no 3 fps result.
        myWidget::AttribItemCombo* fps = fpsCombo();
        // The "3" entry, when present, is at position 1. Testing for it first keeps it from being
        // inserted twice and keeps another rate from being removed in its place.
        const bool hasThree = fps->getItemCount() > 1 && fps->getString(1) == QLatin1String("3");
        if (captureMode(config) == QLatin1String("interval")) {
            if (hasThree) {
                fps->removeItem(1);
            }
        } else if (!hasThree) {
            fps->insertString(QStringLiteral("3"), 1, kThreeFpsCode);
        }
    }
    // Comes before the values are filled in, because the slider part below asks isRowShown.
    showRows(config);

    // The setters below would otherwise report changes, and slot_attribChanged would record them
    // as undo steps and store them again.
    m_list->enableNotifyAttribChange(false);
    if (job->itemOpened) {
        fillModeCombo(isZelkoMedia());
        row(RowMaskCaption)->setCaption(maskCaption(), 12);
    }
    if (isGroupValidate(config, 0)) {
        static_cast<myWidget::AttribItemCaption*>(row(RowDefringe))->setChecked(config.defringe_on);
        reloadDefringeControls(config);
        static_cast<myWidget::AttribItemCheck*>(row(RowCompensation))
            ->setChecked(config.defringe_fill_color_neighbourhood);
        static_cast<myWidget::AttribItemCheck*>(row(RowEdgeProtection))
            ->setChecked(config.defringe_use_chroma_similarity);
    } else {
        // With defringe not available for this item, the picker button must not stay pressed.
        m_eyeBtn->setChecked(false);
    }
    if (isGroupValidate(config, 1)) {
        if (m_isVr180) {
            static_cast<myWidget::AttribItemCheck*>(row(RowInvert))->setChecked(config.do_flip);
        }
        static_cast<myWidget::AttribItemCheck*>(row(RowMask))->setChecked(config.use_mask);
    }
    if (isGroupValidate(config, 3)) {
        // Searches by text because positions shift with the "3" entry: code 5, "30", is at
        // position 6 with it and at 5 without it. If no entry matches, the selection stays as it
        // was.
        const int code = config.em_videoType;
        myWidget::AttribItemCombo* fps = fpsCombo();
        for (int i = 0; i < fps->getItemCount(); ++i) {
            if (fpsCode(fps->getString(i)) == code) {
                fps->setCurSel(i);
                break;
            }
        }
    }
    if (isGroupValidate(config, 4)) {
        // The stereo list has no entry for NONE, so such an item shows as mono. For a VR180 item
        // the value is passed on unchanged, as its list has an entry with value 0.
        const int mode = isZelkoMedia() && config.stereo_mode == RenderConfig::STEREO_MODE_NONE
            ? int(RenderConfig::STEREO_MODE_MONO)
            : config.stereo_mode;
        modeCombo()->setCurSelData(mode);
        static_cast<myWidget::AttribItemCheck*>(row(RowColorCorrection))->setChecked(config.color_correction_on);
        // Both convergence rows show the same stored value. showRows makes at most one of them
        // visible, depending on m_isVr180, and setting both keeps them equal.
        if (isRowShown(RowConvergence) || isRowShown(RowVrConvergence)) {
            slider(RowConvergence)->setValue(config.parallax_adjust);
            slider(RowVrConvergence)->setValue(config.parallax_adjust);
        }
        // The parallel view shows its stored value too (after an item is opened).
        if (isRowShown(RowParallel)) {
            slider(RowParallel)->setValue(config.parallel_eye_translation);
        }
    }
    if (isGroupValidate(config, 5)) {
        static_cast<myWidget::AttribItemCheck*>(row(RowAiDenoise))->setChecked(config.ai_denoise);
    }
    // Has to be reached on each path that switched notifications off, or later edits by the user
    // would go unnoticed; do not add a return in between.
    m_list->enableNotifyAttribChange(true);
}

// Decides the visibility of all rows below the head and space from the config, the item kind and
// the valid groups. Group 0 covers defringe, 1 the mask, 3 the frame rate, 4 the stereo output and
// 5 AI denoise. It relies on m_isVr180 being up to date.
void SettingPage2MediaProc::showRows(const RenderConfig& config)
{
    bool group[6];
    for (int g = 0; g < 6; ++g) {
        group[g] = isGroupValidate(config, g);
    }
    const bool stereoItem = isZelkoMedia();
    // Convergence needs two views, so the one-view modes 0 and 1 hide the slider and the modes
    // from 2 on show it.
    const bool convergence
        = stereoItem ? unsigned(config.stereo_mode) >= 2u : m_isVr180 && unsigned(config.stereo_mode) >= 2u;
    const bool parallel = stereoItem && config.stereo_mode == RenderConfig::STEREO_MODE_PARALLEL_VIEW;
    // The defringe rows are nested: the group must be valid and the switch on for the sub-rows,
    // and manual mode on as well for the picker and comment rows. Raw media hides the row for
    // choosing the mode.
    const bool defringe = group[0] && config.defringe_on;
    const bool manual = defringe && config.defringe_manual_mode;
    const bool raw = SourceInfo::isMediaRaw(config.source_info.media_type);

    const std::pair<Row, bool> rows[] = {
        { RowModeCaption, group[4] },
        { RowMode, group[4] },
        { RowModeLine, group[4] },
        { RowColorCorrection, group[4] && (stereoItem || !config.source_info.isVR180Media()) },
        { RowConvergence, convergence && !m_isVr180 },
        { RowParallel, parallel },
        { RowDefringe, group[0] },
        { RowDefringeMode, defringe && !raw },
        { RowPicker, manual },
        { RowComment, manual },
        { RowCompensation, defringe },
        { RowEdgeProtection, defringe },
        { RowDefringeLine, group[0] },
        { RowMaskCaption, group[1] },
        { RowVrConvergence, convergence && m_isVr180 },
        { RowInvert, group[1] && m_isVr180 },
        { RowMask, group[1] },
        { RowMaskLine, group[1] },
        { RowFpsCaption, group[3] },
        { RowFps, group[3] },
        { RowAiDenoise, group[5] },
    };
    for (const auto& [n, shown] : rows) {
        m_list->setItemVisible(row(n), shown);
    }
}

// ------------------------------------------------------------------ edits

void SettingPage2MediaProc::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    // Takes the changes of all rows. For combos the value is the position in the list, which
    // changeMode and changeFps translate; for check rows it is a bool and for sliders the new
    // number.
    if (!hasItem() || !item) {
        return;
    }
    DataManager* store = DataManager::instance();
    HistoryManager* history = HistoryManager::instance();
    // A switch: one undo step and the stored value.
    const auto toggle = [&](_eHistoryActionType type, bool RenderConfig::*member) {
        RenderConfig config = store->getCurRenderConfig();
        const bool on = value.toBool();
        history->push(type, on, config.*member, 0);
        config.*member = on;
        itemedit::storeFields(config, true, false, member);
    };

    if (item == row(RowDefringe)) {
        const bool on = value.toBool();
        // Turning defringe off hides the picker row, so a running pick has to end here; its button
        // would no longer be within reach.
        if (!on && m_eyeBtn->isChecked()) {
            setFetch(false, true);
        }
        // The usage record counts the defringe switch under the horizon
        // correction's stamp and the mask under the defringe stamp.
        SettingWorker::executeGravityCorrectionTimeData(on);
        toggle(HISTORY_DEFRINGE_ON, &RenderConfig::defringe_on);
        // Read again because toggle works on its own copy. The rows below are switched at once,
        // without waiting for the next finished frame.
        const RenderConfig config = store->getCurRenderConfig();
        m_list->setItemVisible(row(RowDefringeMode), on && !SourceInfo::isMediaRaw(config.source_info.media_type));
        m_list->setItemVisible(row(RowPicker), on && config.defringe_manual_mode);
        m_list->setItemVisible(row(RowComment), on && config.defringe_manual_mode);
        m_list->setItemVisible(row(RowCompensation), on);
        m_list->setItemVisible(row(RowEdgeProtection), on);
    } else if (item == row(RowCompensation)) {
        toggle(HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD, &RenderConfig::defringe_fill_color_neighbourhood);
    } else if (item == row(RowEdgeProtection)) {
        toggle(HISTORY_DEFRINGE_CHROMA_SIMILARITY, &RenderConfig::defringe_use_chroma_similarity);
    } else if (item == row(RowInvert)) {
        toggle(HISTORY_FLIP, &RenderConfig::do_flip);
    } else if (item == row(RowMask)) {
        SettingWorker::executeDefringeTimeData(value.toBool());
        toggle(HISTORY_MASK, &RenderConfig::use_mask);
    } else if (item == row(RowFps)) {
        changeFps(value.toInt());
    } else if (item == row(RowMode)) {
        changeMode(value.toInt());
    } else if (item == row(RowColorCorrection)) {
        SettingWorker::executeColorCorrectionTimeData(value.toBool());
        toggle(HISTORY_COLOR_CORRECTION, &RenderConfig::color_correction_on);
    } else if (item == row(RowConvergence) || item == row(RowVrConvergence)) {
        // Slider values go to the worker as tasks. INT_MAX fills the place of the value that this
        // slider does not carry.
        sendStereoTask(value.toInt(), INT_MAX);
    } else if (item == row(RowParallel)) {
        sendStereoTask(INT_MAX, value.toInt());
    } else if (item == row(RowAiDenoise)) {
        RenderConfig config = store->getCurRenderConfig();
        const bool on = value.toBool();
        if (on) {
            // Without the denoise network the switch stays off and says why.
            const SourceInfo& source = config.source_info;
            int lensWidth = 0;
            int lensHeight = 0;
            // The size of one lens image, computed from the frame size and layout, decides whether
            // the big denoise model is needed and so which model is looked for.
            velmor::denoiseLensSize(
                source.frame_width, source.frame_height, int(source.source_layout), lensWidth, lensHeight);
            const QString notice = missingModelNotice(
                velmor::ModelFiles::Function::Denoise, velmor::useBigDenoiseModel(lensWidth, lensHeight));
            if (!notice.isEmpty()) {
                // Notifications are off while the check is taken back, or this slot would be
                // entered again with the value off. The return leaves config and undo history
                // untouched.
                m_list->enableNotifyAttribChange(false);
                static_cast<myWidget::AttribItemCheck*>(row(RowAiDenoise))->setChecked(false);
                m_list->enableNotifyAttribChange(true);
                VePublicFunc::showInformation(notice);
                return;
            }
        }
        history->push(HISTORY_AI_DENOISE, on, config.ai_denoise, 0);
        config.ai_denoise = on;
        // The loading signal goes out before the value is stored, and just when denoise is turned
        // on.
        if (on) {
            emit VeSignaler::instance()->sig_mainwinow_loading(true);
        }
        itemedit::storeFields(config, true, false, &RenderConfig::ai_denoise);
    }
}

// Stores the chosen output mode. For VR180 items the aspect ratio and preview size change with it,
// in the same undo step.
void SettingPage2MediaProc::changeMode(int position)
{
    myWidget::AttribItemCombo* combo = modeCombo();
    // An empty or outdated selection, such as position -1, is ignored.
    if (position < 0 || position >= combo->getItemCount()) {
        return;
    }
    // Turns the position into the mode: in the stereo list position 3 gives 4, top and bottom.
    const int value = combo->comboBox()->itemData(position).toInt();
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_STEREO_MODE, value, config.stereo_mode);
    config.stereo_mode = value;
    if (m_isVr180) {
        // One eye fills a square, side by side two squares.
        float ratio = 0.0f;
        // The ratio stays 0 for modes other than these three, which means that the stored aspect
        // ratio is kept; the preview size is worked out in either case.
        if (value == RenderConfig::STEREO_MODE_NONE || value == RenderConfig::STEREO_MODE_MONO) {
            ratio = 1.0f;
        } else if (value == RenderConfig::STEREO_MODE_SIDE_BY_SIDE) {
            ratio = 2.0f;
        }
        if (ratio > 0.0f) {
            HistoryManager::pushToVec(group, HISTORY_ASPECT_RATIO, ratio, config.aspect_ratio);
            config.aspect_ratio = ratio;
        }
        int width = 0;
        int height = 0;
        // Uses config.aspect_ratio, so the new ratio must already be assigned above. Width and
        // height are filled in by the call.
        VePublicFunc::getPreviewResolution(
            width, height, RenderConfig::ProjectionMode(config.proj_mode), config.aspect_ratio);
        HistoryManager::pushToVec(group, HISTORY_DST_WIDTH, width, config.dst_width);
        HistoryManager::pushToVec(group, HISTORY_DST_HEIGHT, height, config.dst_height);
        config.dst_width = width;
        config.dst_height = height;
    }
    // Pushed as one group, so a single undo brings back mode, ratio and size together and cannot
    // leave a square frame with two eyes in it.
    HistoryManager::instance()->push(group, 0);
    itemedit::storeFields(config, true, false, &RenderConfig::stereo_mode, &RenderConfig::aspect_ratio,
        &RenderConfig::dst_width, &RenderConfig::dst_height);
    // Shows or hides the parallel view slider straight away; the other rows follow when the next
    // frame reaches showRows.
    m_list->setItemVisible(row(RowParallel), isZelkoMedia() && value == RenderConfig::STEREO_MODE_PARALLEL_VIEW);
}

// Stores the rate code and the rate that belongs to it. Going by text makes this independent of
// whether the "3" entry is in the list.
void SettingPage2MediaProc::changeFps(int position)
{
    myWidget::AttribItemCombo* combo = fpsCombo();
    const QString text = combo->getString(position);
    const int code = fpsCode(text);
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // Choosing the current entry again does nothing, which avoids an undo step without effect.
    if (code == config.em_videoType) {
        return;
    }
    // "Original" and "3" both keep the source rate in fps, and for "3" the code 11 alone marks the
    // choice. The other entries use their text as number: "59.94" gives code 8 and 59.94 fps.
    const double fps = combo->getCurSel() == 0 || code == kThreeFpsCode ? itemFps(config, config.fps) : text.toDouble();
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_VIDEO_TYPE, code, config.em_videoType);
    HistoryManager::pushToVec(group, HISTORY_FPS, fps, config.fps);
    HistoryManager::instance()->push(group, 0);
    config.em_videoType = code;
    config.fps = fps;
    itemedit::storeFields(config, true, false, &RenderConfig::em_videoType, &RenderConfig::fps);
}

// Queues one slider value for the worker. Callers set the value they do not change to INT_MAX.
void SettingPage2MediaProc::sendStereoTask(int parallax, int translation)
{
    auto task = std::make_shared<OrvaneZelkoWorkerParam>();
    task->parallax_adjust = parallax;
    task->parallel_eye_translation = translation;
    m_worker->addTask(task);
}

// Starts a drag. For the convergence sliders the 3D preview overlay is turned on for the time of
// the drag, unless it is on already.
void SettingPage2MediaProc::slot_attribStartChange(myWidget::AttribItemBase* item, int, int value)
{
    // Set for every slider, before the row is checked, because stitchFrameFinished has to hold
    // back its refresh during the parallel view drag too.
    m_sliderDragging = true;
    if (item != row(RowConvergence) && item != row(RowVrConvergence)) {
        return;
    }
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // Remembers the state before the drag, so that the release does not turn off an overlay that
    // was on before.
    m_overlayWasOn = config.show_3Dpreview;
    if (m_overlayWasOn) {
        logD(kModule, "slot_attribStartChange", __LINE__, "%s",
            "convergence slider pressed but overLay is on so dont need to do anything");
        return;
    }
    logD(kModule, "slot_attribStartChange", __LINE__, "%s", "convergence slider pressed set overLay to true");
    config.show_3Dpreview = true;
    // Stored together with the overlay, so the config that turns it on already has the slider's
    // value.
    config.parallax_adjust = value;
    itemedit::storeFields(config, true, false, &RenderConfig::show_3Dpreview, &RenderConfig::parallax_adjust);
}

// Ends a drag: refreshes are allowed again, and an overlay that slot_attribStartChange turned on
// is turned off together with storing the final value.
void SettingPage2MediaProc::slot_attribEndChange(myWidget::AttribItemBase* item, int, int, int endValue)
{
    m_sliderDragging = false;
    if (item != row(RowConvergence) && item != row(RowVrConvergence)) {
        return;
    }
    // The overlay was on before the drag and stays on. The slider's values have then gone out as
    // worker tasks from slot_attribChanged.
    if (m_overlayWasOn) {
        logD(kModule, "slot_attribEndChange", __LINE__, "%s",
            "convergence slider release but overLay is on so dont need to do anything");
        return;
    }
    // No older queued value may land after the released one.
    m_worker->clearTask();
    logD(kModule, "slot_attribEndChange", __LINE__, "%s", "convergence slider release set overLay to false");
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // Overlay and final value are stored in one call, so no state in between shows the overlay
    // gone with an older convergence.
    config.show_3Dpreview = false;
    config.parallax_adjust = endValue;
    itemedit::storeFields(config, true, false, &RenderConfig::show_3Dpreview, &RenderConfig::parallax_adjust);
}

void SettingPage2MediaProc::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(row(RowHead), item, index);
}

// Picking belongs to the source on which it was started, so it ends when the active source
// changes.
void SettingPage2MediaProc::slot_activeSource(int)
{
    setFetch(false, false);
}

// Puts the page's switches, frame rate and output mode, along with the field of view and center of
// the main view, back to fixed values as a single undo step.
void SettingPage2MediaProc::onResetBtnClicked()
{
    RenderConfig config;
    if (!hasItem() || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // The groups decide just about these usage records; the fields below are reset whichever
    // groups are valid.
    if (isGroupValidate(config, 0)) {
        SettingWorker::executeGravityCorrectionTimeData(false);
    }
    if (isGroupValidate(config, 1)) {
        SettingWorker::executeDefringeTimeData(false);
    }
    if (isGroupValidate(config, 4)) {
        SettingWorker::executeColorCorrectionTimeData(false);
    }
    // Resetting the rate means going back to the source's own rate; an item with no known rate
    // keeps its current fps.
    const double fps = itemFps(config, config.fps);
    constexpr float kResetFov = 100.0f;
    constexpr float kResetCenter = 0.0f;
    // Each entry pairs the new value with the old one read from config, so all of these have to be
    // collected before the assignments that follow.
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_REFRAME_FOV, kResetFov, config.mainview_params_reframe.fov);
    HistoryManager::pushToVec(group, HISTORY_REFRAME_CENTER, kResetCenter, config.mainview_params_reframe.center_pos);
    HistoryManager::pushToVec(group, HISTORY_DEFRINGE_ON, false, config.defringe_on);
    HistoryManager::pushToVec(
        group, HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD, false, config.defringe_fill_color_neighbourhood);
    HistoryManager::pushToVec(group, HISTORY_DEFRINGE_CHROMA_SIMILARITY, false, config.defringe_use_chroma_similarity);
    HistoryManager::pushToVec(group, HISTORY_MASK, false, config.use_mask);
    HistoryManager::pushToVec(group, HISTORY_VIDEO_TYPE, 0, config.em_videoType);
    HistoryManager::pushToVec(group, HISTORY_FPS, fps, config.fps);
    HistoryManager::pushToVec(
        group, HISTORY_STEREO_MODE, int(RenderConfig::STEREO_MODE_SIDE_BY_SIDE), config.stereo_mode);
    HistoryManager::pushToVec(group, HISTORY_COLOR_CORRECTION, false, config.color_correction_on);
    HistoryManager::pushToVec(group, HISTORY_AI_DENOISE, false, config.ai_denoise);
    // From here on config holds the new values; the old ones are already kept in the group.
    config.mainview_params_reframe.fov = kResetFov;
    config.mainview_params_reframe.center_pos = kResetCenter;
    config.defringe_on = false;
    config.defringe_fill_color_neighbourhood = false;
    config.defringe_use_chroma_similarity = false;
    config.use_mask = false;
    config.em_videoType = 0;
    config.fps = fps;
    config.stereo_mode = RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
    config.color_correction_on = false;
    config.ai_denoise = false;
    if (VePublicFunc::isVr180(config.source_info)) {
        // Side by side of a VR180 item is two squares wide, as when chosen:
        // an item shown as one eye would otherwise keep its square frame and
        // get both eyes squeezed into it.
        int width = 0;
        int height = 0;
        // The ratio is passed as a number because config.aspect_ratio still holds the old value,
        // which the undo entry on the next line needs.
        VePublicFunc::getPreviewResolution(width, height, RenderConfig::ProjectionMode(config.proj_mode), 2.0f);
        HistoryManager::pushToVec(group, HISTORY_ASPECT_RATIO, 2.0f, config.aspect_ratio);
        HistoryManager::pushToVec(group, HISTORY_DST_WIDTH, width, config.dst_width);
        HistoryManager::pushToVec(group, HISTORY_DST_HEIGHT, height, config.dst_height);
        config.aspect_ratio = 2.0f;
        config.dst_width = width;
        config.dst_height = height;
    }
    // Pushed after the VR180 part, so that ratio and size belong to the same undo step as the
    // mode.
    HistoryManager::instance()->push(group, 0);
    // For items that are not VR180 the last three fields are stored with the values they already
    // had.
    itemedit::storeFields(config, true, false, &RenderConfig::mainview_params_reframe, &RenderConfig::defringe_on,
        &RenderConfig::defringe_fill_color_neighbourhood, &RenderConfig::defringe_use_chroma_similarity,
        &RenderConfig::use_mask, &RenderConfig::em_videoType, &RenderConfig::fps, &RenderConfig::stereo_mode,
        &RenderConfig::color_correction_on, &RenderConfig::ai_denoise, &RenderConfig::aspect_ratio,
        &RenderConfig::dst_width, &RenderConfig::dst_height);
}

// ------------------------------------------------------------------ language

void SettingPage2MediaProc::onLanguageChange()
{
    using namespace myWidget;
    const bool english
        = velmor::VeLanguageManager::instance()->getCurLanguage() == velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH;
    AttribItemBase* parallel = row(RowParallel);
    // The English caption wraps and needs a higher row: 52 leaves room for the caption height of
    // 48 set below, while 36 does for the other languages.
    setRowHeight(parallel, english ? 52 : 36);

    row(RowHead)->setCaption(tr_key("SettingWidget_Process"), 12);
    row(RowModeCaption)->setCaption(tr_key("RenderTask_ZELKO_Mode"), 12);
    row(RowColorCorrection)->setCaption(tr_key("SettingWidget_Color_Correction"), 12);
    row(RowConvergence)->setCaption(tr_key("Setting_Convergence"), 12);
    parallel->setCaption(tr_key("Setting_Parallel_Viewing_Adjustment"), 12);
    parallel->setCaptionWrap(english);
    if (english) {
        // The slider's narrow caption takes up to three lines.
        if (QWidget* caption = parallel->getCaptionWidget()) {
            caption->setFixedHeight(48);
        }
    }
    row(RowDefringe)->setCaption(defringeCaption(), 12);
    row(RowCompensation)->setCaption(tr_key("Setting_MediaProc_ColorCompensation"), 12);
    row(RowEdgeProtection)->setCaption(tr_key("Setting_MediaProc_EdgeColorProtection"), 12);
    row(RowVrConvergence)->setCaption(tr_key("Setting_Convergence"), 12);
    row(RowInvert)->setCaption(tr_key("Setting_MediaProc_Invert"), 12);
    row(RowMask)->setCaption(tr_key("Setting_Mask"), 12);
    row(RowFpsCaption)->setCaption(tr_key("SettingWidget_FPS"), 12);
    row(RowAiDenoise)->setCaption(tr_key("Setting_MediaProc_AiDenoise"), 12);

    // The combo text and the map entry for code 0 are changed together, because fpsCode compares
    // the displayed text with the map.
    const QString original = tr_key("SettingWidget_Original");
    fpsCombo()->setItemString(0, original);
    m_fpsMap[0] = original;

    m_autoBtn->setText(tr_key("Setting_MediaProc_Auto"));
    m_manualBtn->setText(tr_key("Setting_MediaProc_Manual"));
    m_backwardBtn->setToolTip(tr_key("Setting_MediaProc_Backward"));
    m_clearBtn->setToolTip(tr_key("Setting_MediaProc_Clear"));

    // Relabels instead of refilling, so the selected mode survives the change of language.
    relabelModeCombo();
    row(RowMaskCaption)->setCaption(maskCaption(), 12);
    setCommentEdit();
    // Follows setCommentEdit, so that the row takes the height the edit has after its text was set
    // up.
    setRowHeight(row(RowComment), m_commentEdit->height());
    // Lays the list out again, now that the row heights have changed.
    m_list->doItemsLayout();
}

} // namespace settingPage2
