/*
 * Keeps the undo and redo history of edits and replays its steps on the current item and the
 * program settings. Pushed steps go into a list bounded by count and by estimated bytes, where
 * m_current is the last step in effect and -1 means that none is. Moving back or forward copies
 * one step, applies it to working copies of both configurations or signals it through VeSignaler,
 * and then stores the result through DataManager and itemedit. A mutex guards the list, its byte
 * counts and m_current, and is released before signals go out or a step is applied.
 */
#include "app/project/data/historymanager.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/recordmetatypes.h"
#include "app/project/data/renderconfig.h"
#include "app/vesignaler.h"
#include "base/worksession.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

// QVariant::value gives a default-constructed T when the variant holds nothing convertible, so a
// step with the wrong payload yields an empty list or default parameters rather than an error.
template <typename T> T as(const QVariant& value)
{
    return value.value<T>();
}

// Maps the index recorded with a step to its overlay cell. Outside 0 to 8 it returns null, which
// the caller has to check. The pointer goes into the gps passed in and lives only as long as that
// does.
RenderConfig::GpsCellInfo* gpsCell(RenderConfig::GpsSwitch& gps, int index)
{
    switch (index) {
    case 0:
        return &gps.logoIcon;
    case 1:
        return &gps.date;
    case 2:
        return &gps.timer;
    case 3:
        return &gps.speedometer;
    case 4:
        return &gps.gpsRoute;
    case 5:
        return &gps.latAndLon;
    case 6:
        return &gps.distance;
    case 7:
        return &gps.elevation;
    case 8:
        return &gps.slope;
    default:
        return nullptr;
    }
}

// The actions of a group in recorded order, the actions of a group inside
// it in its place.
void flattenInto(const _HistoryAction& group, std::vector<_HistoryAction>& out)
{
    for (const _HistoryAction& action : as<std::vector<_HistoryAction>>(group.redoValue)) {
        if (action.type == HISTORY_GROUP) {
            // Recursion keeps the recorded order: a group of A, (B, C), D comes out as A, B, C, D.
            flattenInto(action, out);
        } else {
            out.push_back(action);
        }
    }
}

std::vector<_HistoryAction> flattenGroup(const _HistoryAction& group)
{
    std::vector<_HistoryAction> out;
    flattenInto(group, out);
    return out;
}

// Heap bytes of a vector's elements.
template <typename T> qint64 elementBytes(const std::vector<T>& v)
{
    // Capacity rather than size, since reserved room takes memory too. Heap data owned by the
    // elements themselves is not included, so callers add it where there is some.
    return qint64(v.capacity()) * qint64(sizeof(T));
}

qint64 segmentBytes(const std::vector<RenderConfig::TrackingSegment>& segments)
{
    qint64 n = elementBytes(segments);
    for (const RenderConfig::TrackingSegment& s : segments) {
        n += elementBytes(s.trackframes);
    }
    return n;
}

qint64 configBytes(const RenderConfig& c)
{
    // sizeof covers the members stored inline; what the listed vectors hold on the heap is added
    // to it. A new vector member that can grow large belongs in this sum, or the byte limit will
    // not see it.
    qint64 n = qint64(sizeof(RenderConfig)) + elementBytes(c.keyframes) + elementBytes(c.keyframes_equi)
        + segmentBytes(c.track_segments) + elementBytes(c.defringe_info.colors)
        + elementBytes(c.defringe_info.picked_colors);
    // The thumbnail is shared with the item, but a step may be what keeps it.
    const cv::Mat& thumbnail = c.source_info.thumbnail;
    // Pixels times bytes per pixel: 320 x 180 with 3 bytes each counts as 172800.
    if (!thumbnail.empty()) {
        n += qint64(thumbnail.total()) * qint64(thumbnail.elemSize());
    }
    return n;
}

qint64 valueBytes(const QVariant& v)
{
    const int type = v.userType();
    if (!v.isValid()) {
        return 0;
    }
    if (type == qMetaTypeId<std::vector<_HistoryAction>>()) {
        const auto group = v.value<std::vector<_HistoryAction>>();
        qint64 n = elementBytes(group);
        for (const _HistoryAction& a : group) {
            // stepBytes includes the action's own size, which elementBytes has already counted for
            // the vector, so it is taken off again. The call comes back here for the action's
            // values, which covers groups inside groups.
            n += HistoryManager::stepBytes(a) - qint64(sizeof(_HistoryAction));
        }
        return n;
    }
    if (type == qMetaTypeId<std::vector<RenderConfig::KeyFrame>>()) {
        return elementBytes(v.value<std::vector<RenderConfig::KeyFrame>>());
    }
    if (type == qMetaTypeId<std::vector<RenderConfig::TrackingSegment>>()) {
        return segmentBytes(v.value<std::vector<RenderConfig::TrackingSegment>>());
    }
    if (type == qMetaTypeId<RenderConfig::TrackingSegment>()) {
        return elementBytes(v.value<RenderConfig::TrackingSegment>().trackframes)
            + qint64(sizeof(RenderConfig::TrackingSegment));
    }
    if (type == qMetaTypeId<RenderConfig>()) {
        return configBytes(v.value<RenderConfig>());
    }
    if (type == qMetaTypeId<_DefringeInfo>()) {
        const auto info = v.value<_DefringeInfo>();
        return elementBytes(info.colors) + elementBytes(info.picked_colors);
    }
    if (type == QMetaType::QString) {
        // A QString stores UTF-16, two bytes per unit.
        return qint64(v.toString().capacity()) * 2;
    }
    if (type == QMetaType::QStringList) {
        qint64 n = 0;
        for (const QString& text : v.toStringList()) {
            n += qint64(sizeof(QString)) + qint64(text.capacity()) * 2;
        }
        return n;
    }
    if (type == QMetaType::QByteArray) {
        return v.toByteArray().capacity();
    }
    // Any other value: its type's own size, held by the variant.
    return std::max(0, QMetaType::sizeOf(type));
}

} // namespace

HistoryManager* HistoryManager::instance()
{
    static HistoryManager history;
    return &history;
}

// Both lists hold numeric values of _eHistoryActionType, so a change to the enum's numbering must
// be carried over here. Types in m_noStoreTypes are neither queued for storeRender nor stored at
// the end of a step. Types in m_programTypes mark a step as changing the program settings instead
// of the item.
HistoryManager::HistoryManager()
    : m_noStoreTypes { 44, 45, 46, 47, 48, 49, 50, 51, 43, 52, 39, 40 }
    , m_programTypes { 69, 70 }
{
    registerRecordMetaTypes();
    qRegisterMetaType<_HistoryAction>("HistoryAction");
    qRegisterMetaType<std::vector<_HistoryAction>>("HistoryVector");
    qRegisterMetaType<_DefringeInfo>("DefringeInfo");
}

// An estimate of what a step keeps in memory: the action itself plus both of its values.
// appendStep records the result once, so the same number is later subtracted when the step goes.
qint64 HistoryManager::stepBytes(const _HistoryAction& step)
{
    return qint64(sizeof(_HistoryAction)) + valueBytes(step.redoValue) + valueBytes(step.undoValue);
}

qint64 HistoryManager::bytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_bytes;
}

// Limits are clamped to at least one step and zero bytes, then applied to the existing list at
// once. A byte limit of 0 therefore keeps just the newest step, because dropOldest leaves the last
// one alone.
void HistoryManager::setLimits(int maxSteps, qint64 maxBytes)
{
    int n = 0;
    int cur = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_maxSteps = std::max(1, maxSteps);
        m_maxBytes = std::max<qint64>(0, maxBytes);
        dropOldest();
        n = static_cast<int>(m_steps.size());
        cur = m_current;
    }
    emit s_historyStepChange(n, cur);
}

// The caller must hold m_mutex. Steps to drop are counted first and erased in one go: with 5 steps
// and a limit of 3, two go and an m_current of 4 becomes 2. The newest step stays even if it alone
// exceeds the byte limit, so the latest edit can still be undone.
void HistoryManager::dropOldest()
{
    size_t drop = 0;
    qint64 bytes = m_bytes;
    while (m_steps.size() - drop > 1 && (int(m_steps.size() - drop) > m_maxSteps || bytes > m_maxBytes)) {
        bytes -= m_stepBytes[drop];
        ++drop;
    }
    if (drop == 0) {
        return;
    }
    // m_steps and m_stepBytes run in parallel, so every erase has to cut the same range from both.
    m_steps.erase(m_steps.begin(), m_steps.begin() + std::ptrdiff_t(drop));
    m_stepBytes.erase(m_stepBytes.begin(), m_stepBytes.begin() + std::ptrdiff_t(drop));
    m_bytes = bytes;
    // Steps undone before their drop stay undone: the current step moves with
    // the list, and one dropped itself leaves nothing to undo.
    m_current = std::max(-1, m_current - int(drop));
}

int HistoryManager::count() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_steps.size());
}

int HistoryManager::current() const
{
    QMutexLocker locker(&m_mutex);
    return m_current;
}

// Returns a copy, since a reference would outlive the lock. A position outside the list gives a
// default action instead of failing.
_HistoryAction HistoryManager::stepAt(int position) const
{
    QMutexLocker locker(&m_mutex);
    if (position < 0 || position >= static_cast<int>(m_steps.size())) {
        return _HistoryAction();
    }
    return m_steps[size_t(position)];
}

// All push overloads end here. The order matters: the undone steps go first, the new one becomes
// current, and only then is the list trimmed, because dropOldest shifts m_current along with it.
// Count and position are read under the same lock, so the signal carries a matching pair.
void HistoryManager::appendStep(const _HistoryAction& step)
{
    int n = 0;
    int cur = 0;
    {
        QMutexLocker locker(&m_mutex);
        // A new edit ends the chance to redo: with 5 steps and m_current at 2, steps 3 and 4 are
        // removed and the new one takes position 3.
        deleteStepAfterCur();
        m_steps.push_back(step);
        m_stepBytes.push_back(stepBytes(step));
        m_bytes += m_stepBytes.back();
        m_current = static_cast<int>(m_steps.size()) - 1;
        dropOldest();
        n = static_cast<int>(m_steps.size());
        cur = m_current;
    }
    // Emitted unlocked: a receiver may read or change the history.
    emit s_historyStepChange(n, cur);
}

void HistoryManager::push(_eHistoryActionType type, const QVariant& redoValue, const QVariant& undoValue, int index)
{
    _HistoryAction step;
    step.type = type;
    step.index = index;
    step.redoValue = redoValue;
    step.undoValue = undoValue;
    appendStep(step);
}

// Records several actions as a single step, so one undo reverts them together. The list sits in
// redoValue for both directions and undoValue stays unset, as each action inside carries its own
// old and new value.
void HistoryManager::push(const std::vector<_HistoryAction>& group, int index)
{
    _HistoryAction step;
    step.type = HISTORY_GROUP;
    step.index = index;
    step.redoValue = QVariant::fromValue(group);
    appendStep(step);
}

// Only collects into the caller's vector; the history is untouched until that vector is pushed as
// a group.
void HistoryManager::pushToVec(std::vector<_HistoryAction>& group, _eHistoryActionType type, const QVariant& redoValue,
    const QVariant& undoValue, int index)
{
    _HistoryAction action;
    action.type = type;
    action.index = index;
    action.redoValue = redoValue;
    action.undoValue = undoValue;
    group.push_back(action);
}

void HistoryManager::clear()
{
    {
        QMutexLocker locker(&m_mutex);
        m_steps.clear();
        m_stepBytes.clear();
        m_bytes = 0;
        m_current = -1;
    }
    emit s_historyStepChange(0, -1);
}

// The caller must hold m_mutex. With m_current at -1 everything has been undone and the whole list
// goes. The byte counts are subtracted before they are erased, which keeps m_bytes equal to the
// sum of m_stepBytes.
void HistoryManager::deleteStepAfterCur()
{
    if (m_current + 1 < static_cast<int>(m_steps.size())) {
        m_steps.erase(m_steps.begin() + (m_current + 1), m_steps.end());
        for (auto it = m_stepBytes.begin() + (m_current + 1); it != m_stepBytes.end(); ++it) {
            m_bytes -= *it;
        }
        m_stepBytes.erase(m_stepBytes.begin() + (m_current + 1), m_stepBytes.end());
    }
}

// Sends the present count and position again without changing anything, for a listener that needs
// the state.
void HistoryManager::emitStepChange()
{
    int n = 0;
    int cur = 0;
    {
        QMutexLocker locker(&m_mutex);
        n = static_cast<int>(m_steps.size());
        cur = m_current;
    }
    emit s_historyStepChange(n, cur);
}

bool HistoryManager::NeedUpdate(_eHistoryActionType type, int index) const
{
    // For a group the index is a flag: 0 means it is stored as a whole after it has been applied,
    // which is the same test that storeStep makes.
    if (type == HISTORY_GROUP) {
        return index == 0;
    }
    return !m_noStoreTypes.contains(type);
}

// A group qualifies as soon as one action in it does, at any depth. A mixed group therefore
// answers true here and in isRenderParam, and an empty group false in both.
bool HistoryManager::isProgramParam(const _HistoryAction& action) const
{
    if (action.type != HISTORY_GROUP) {
        return m_programTypes.contains(action.type);
    }
    const auto group = as<std::vector<_HistoryAction>>(action.redoValue);
    return std::any_of(group.begin(), group.end(), [this](const _HistoryAction& a) { return isProgramParam(a); });
}

bool HistoryManager::isRenderParam(const _HistoryAction& action) const
{
    if (action.type != HISTORY_GROUP) {
        return !m_programTypes.contains(action.type);
    }
    const auto group = as<std::vector<_HistoryAction>>(action.redoValue);
    return std::any_of(group.begin(), group.end(), [this](const _HistoryAction& a) { return isRenderParam(a); });
}

// Choices 1 and 2 share one mode and differ in gravity_correction, while 0 and 3 leave that flag
// as it was. Other numbers change nothing, but a value that cannot be converted reads as 0 and
// turns stabilization off.
void HistoryManager::setStabMode(RenderConfig& config, const QVariant& choice)
{
    switch (choice.toInt()) {
    case 0:
        config.stab_mode = RenderConfig::STAB_OFF;
        break;
    case 1:
        config.stab_mode = RenderConfig::STAB_ANTI_SHAKE;
        config.gravity_correction = false;
        break;
    case 2:
        config.stab_mode = RenderConfig::STAB_ANTI_SHAKE;
        config.gravity_correction = true;
        break;
    case 3:
        config.stab_mode = RenderConfig::STAB_FULL_LOCK;
        break;
    default:
        break;
    }
}

// The inverse of setStabMode: STAB_ANTI_SHAKE with gravity_correction set gives 2, and setting 2
// restores both. Any mode not named here counts as 0.
int HistoryManager::getStabMode(const RenderConfig& config)
{
    if (config.stab_mode == RenderConfig::STAB_FULL_LOCK) {
        return 3;
    }
    if (config.stab_mode == RenderConfig::STAB_ANTI_SHAKE) {
        return config.gravity_correction ? 2 : 1;
    }
    return 0;
}

void HistoryManager::applyAction(ProgramConfig& config, _eHistoryActionType type, int, const QVariant& value)
{
    if (type == HISTORY_SHOW_GRID) {
        config.showGrid = value.toBool();
    } else if (type == HISTORY_VR_DISPLAY) {
        config.vrDisplay = value.toBool();
    }
}

// Writes one recorded value into its field. An action can pass through here twice in one step,
// first on the working copy and again on the stored item in storeRender, so a case has to assign
// an absolute value and not a difference. The cases that only emit a signal or start the preview
// leave c as it is.
void HistoryManager::applyAction(RenderConfig& c, _eHistoryActionType type, int index, const QVariant& v)
{
    VeSignaler* hub = VeSignaler::instance();
    switch (type) {
    case HISTORY_RENDER_CONFIG:
        // A value that holds no configuration would wipe the item, its files included.
        if (v.userType() == qMetaTypeId<RenderConfig>()) {
            c = v.value<RenderConfig>();
        } else {
            qWarning() << "applyAction"
                       << "the value holds no RenderConfig, the configuration is kept";
        }
        break;
    case HISTORY_STAB_MODE:
        setStabMode(c, v);
        break;
    case HISTORY_VISUAL_STAB:
        c.use_visual_stab = v.toBool();
        break;
    case HISTORY_DEFRINGE_ON:
        c.defringe_on = v.toBool();
        break;
    case HISTORY_DEFRINGE_MANUAL:
        c.defringe_manual_mode = v.toBool();
        break;
    case HISTORY_DEFRINGE_INFO:
        c.defringe_info = as<_DefringeInfo>(v);
        break;
    case HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD:
        c.defringe_fill_color_neighbourhood = v.toBool();
        break;
    case HISTORY_DEFRINGE_CHROMA_SIMILARITY:
        c.defringe_use_chroma_similarity = v.toBool();
        break;
    case HISTORY_FLIP:
        c.do_flip = v.toBool();
        break;
    case HISTORY_MASK:
        c.use_mask = v.toBool();
        break;
    case HISTORY_VIDEO_TYPE:
        c.em_videoType = v.toInt();
        break;
    case HISTORY_FPS:
        c.fps = static_cast<double>(v.toFloat());
        break;
    case HISTORY_STEREO_MODE:
        c.stereo_mode = v.toInt();
        break;
    case HISTORY_COLOR_CORRECTION:
    case HISTORY_STITCH_COLOR_CORRECTION:
        c.color_correction_on = v.toBool();
        break;
    case HISTORY_AI_DENOISE:
        c.ai_denoise = v.toBool();
        break;
    case HISTORY_LENS_COVER_MODE:
        c.lens_cover_mode = v.toInt();
        break;
    case HISTORY_OPTICAL_FLOW:
        c.optical_flow_on = v.toBool();
        break;
    case HISTORY_WITH_OPTICAL_FLOW:
        c.with_optical_flow_on = v.toBool();
        break;
    case HISTORY_DYNAMIC_STITCH:
        c.use_dynamic_stitch = v.toBool();
        break;
    case HISTORY_WITH_DYNAMIC_STITCH:
        c.with_dynamic_stitch = v.toBool();
        break;
    case HISTORY_ADVANCED_STITCH:
        c.use_advanced_stitch_options = v.toBool();
        break;
    case HISTORY_SEAM_WIDTH:
        c.seam_width = v.toInt();
        break;
    case HISTORY_SHELL_OPTIMIZATION:
        c.use_shell_optimization = v.toBool();
        break;
    case HISTORY_CLOSEUP_OPTIMIZATION:
        c.use_closeup_optimization = v.toBool();
        break;
    case HISTORY_GRAVITY_CORRECTION:
        c.gravity_correction = v.toBool();
        break;
    case HISTORY_USE_LUT:
        c.use_lut = v.toBool();
        break;
    case HISTORY_CUR_LUT:
        c.cur_LUT = v.toString();
        break;
    case HISTORY_OUTPUT_COLOR_SPACE:
        c.output_color_space = v.toInt();
        break;
    case HISTORY_USE_COLOR_ADJUST:
        c.use_color_adjust = v.toBool();
        break;
    case HISTORY_LUT_STRENGTH:
        c.lut_strength = v.toFloat();
        break;
    case HISTORY_COLOR_ADJUST_PARAM:
        // The index comes from the step, so it is checked against the array; the sign is tested
        // first because a negative one would turn into a huge size_t.
        if (index >= 0 && static_cast<size_t>(index) < c.color_adjust_params.size()) {
            c.color_adjust_params[static_cast<size_t>(index)] = v.toFloat();
        }
        break;
    case HISTORY_NOISE_REDUCTION:
        c.noise_reduction_level = v.toInt();
        break;
    case HISTORY_WIND_NOISE:
        c.wind_noise_reduction = v.toBool();
        break;
    case HISTORY_LOGO_PATH:
        c.logo_path = v.toString().toUtf8().toStdString();
        break;
    case HISTORY_LOGO_FOV:
        c.logo_fov = v.toFloat();
        break;
    case HISTORY_LOGO_ROTATION:
        c.logo_rotation = v.toFloat();
        break;
    case HISTORY_LOGO_TOP:
        c.logo_is_top = v.toBool();
        break;
    case HISTORY_GPS_ENABLE:
        c.gps_switch.is_enable = v.toBool();
        break;
    case HISTORY_GPS_CELL_ENABLE:
        // An index without a cell gives null and the action is ignored.
        if (auto* cell = gpsCell(c.gps_switch, index)) {
            cell->enable = v.toBool();
        }
        break;
    case HISTORY_GPS_CELL_MOVED: {
        auto cell = as<RenderConfig::GpsCellInfo>(v);
        emit hub->sig_setGpsCellPos(static_cast<eGpsItem>(index), cell);
        break;
    }
    case HISTORY_KEYFRAME_VIEW:
        emit hub->sig_chageKeyFrameInfo(index, as<RenderConfig::MainViewParams>(v));
        break;
    case HISTORY_CURRENT_FRAME: {
        emit hub->sig_mainwinow_loading(true);
        const long frame = v.toInt();
        // The frame is captured by value because the lambda may run after this call has returned.
        // The loading signal goes out first, so it precedes the start of the preview.
        velmor::worksession::startOnPool({}, [frame] { DataManager::instance()->startPreviewAt(frame, true); });
        break;
    }
    case HISTORY_PROJ_MODE:
        c.proj_mode = v.toInt();
        break;
    case HISTORY_ASPECT_RATIO:
        c.aspect_ratio = v.toFloat();
        // The ratio is also kept per mode, and the mode is the one c has at this moment. Within a
        // group, an action that changes the mode must therefore stand on the right side of this
        // one.
        if (c.isEquiMode()) {
            c.aspect_ratio_equi = c.aspect_ratio;
        } else {
            c.aspect_ratio_reframe = c.aspect_ratio;
        }
        break;
    case HISTORY_DST_WIDTH:
        c.dst_width = v.toInt();
        break;
    case HISTORY_DST_HEIGHT:
        c.dst_height = v.toInt();
        break;
    case HISTORY_REFRAME_FOV:
        c.mainview_params_reframe.fov = v.toFloat();
        break;
    case HISTORY_REFRAME_CENTER:
        c.mainview_params_reframe.center_pos = v.toFloat();
        break;
    case HISTORY_START_FRAME:
        c.start_frm_idx = v.toInt();
        break;
    case HISTORY_END_FRAME:
        c.end_frm_idx = v.toInt();
        break;
    case HISTORY_USE_KEY_FRAMES:
        c.use_key_frames = v.toBool();
        break;
    case HISTORY_CYLINDER_MODE:
        c.use_cylinder_projection_mode = v.toBool();
        break;
    case HISTORY_VIEW_EQUI:
        c.mainview_params_equi = as<RenderConfig::MainViewParams>(v);
        break;
    case HISTORY_VIEW_REFRAME:
        c.mainview_params_reframe = as<RenderConfig::MainViewParams>(v);
        break;
    case HISTORY_KEYFRAMES:
        c.keyframes = as<std::vector<RenderConfig::KeyFrame>>(v);
        break;
    case HISTORY_KEYFRAMES_EQUI:
        c.keyframes_equi = as<std::vector<RenderConfig::KeyFrame>>(v);
        break;
    case HISTORY_TRACK_SEGMENTS:
        c.track_segments = as<std::vector<RenderConfig::TrackingSegment>>(v);
        break;
    case HISTORY_DEEPISP_PREVIEW:
        c.deepisp_preview = v.toBool();
        break;
    case HISTORY_SHOW_3D_PREVIEW:
        c.show_3Dpreview = v.toBool();
        break;
    case HISTORY_VR_DISPLAY_PARAMS:
        c.vrdisplay_params = as<RenderConfig::VRDisplayParams>(v);
        break;
    case HISTORY_NORMAL_DISPLAY_PARAMS:
        c.normaldisplay_params = as<RenderConfig::NormalDisplayParams>(v);
        break;
    default:
        // Signal-only, program, group and commit types and values outside the table.
        break;
    }
}

// Applies one action in the given direction. Plain settings change the copies passed in and reach
// the store later; the cases that emit signals leave the change to their receivers. Types without
// a case of their own fall to the default branch and are treated as item settings.
void HistoryManager::applyStep(const _HistoryAction& a, bool redo, RenderConfig& config, ProgramConfig& program)
{
    VeSignaler* hub = VeSignaler::instance();
    const QVariant& value = redo ? a.redoValue : a.undoValue;
    switch (a.type) {
    case HISTORY_GROUP:
        // Undo replays the group in recorded order too: each action sets its own old value.
        for (const _HistoryAction& action : as<std::vector<_HistoryAction>>(a.redoValue)) {
            applyStep(action, redo, config, program);
        }
        break;
    // The logo is named by redoValue in both directions; undoing only swaps the add and delete
    // signals. The next case is its mirror image.
    case HISTORY_LOGO_ADDED:
        if (redo) {
            emit hub->sig_addLogo(a.redoValue.toString());
        } else {
            emit hub->sig_deleteLogo(a.redoValue.toString());
        }
        break;
    case HISTORY_LOGO_DELETED:
        if (redo) {
            emit hub->sig_deleteLogo(a.redoValue.toString());
        } else {
            emit hub->sig_addLogo(a.redoValue.toString());
        }
        break;
    case HISTORY_KEYFRAME_ADDED:
        if (redo) {
            emit hub->sig_addKeyFrame(a.index);
        } else {
            emit hub->sig_deleteKeyFrame(a.index);
        }
        break;
    case HISTORY_KEYFRAME_DELETED:
        if (redo) {
            emit hub->sig_deleteKeyFrame(a.index);
        } else {
            // Undoing a deletion needs the whole key frame back, so redoValue holds the frame
            // itself, while the redo needs only its index.
            emit hub->sig_addKeyFrameInfo(as<RenderConfig::KeyFrame>(a.redoValue));
        }
        break;
    case HISTORY_KEYFRAME_MOVED:
        if (redo) {
            // undoValue is the old position and redoValue the new one. A move from 10 to 25 is
            // sent as (10, 25) on redo and (25, 10) on undo.
            emit hub->sig_moveKeyFrame(a.undoValue.toInt(), a.redoValue.toInt());
        } else {
            emit hub->sig_moveKeyFrame(a.redoValue.toInt(), a.undoValue.toInt());
        }
        break;
    case HISTORY_TRACK_ADDED:
        if (redo) {
            emit hub->sig_addAiTrack(as<RenderConfig::TrackingSegment>(a.redoValue));
        } else {
            // The undo also hands over the view parameters saved in undoValue, so they travel with
            // the removal of the track.
            emit hub->sig_deleteAiTrackWithViewParams(a.index, as<RenderConfig::MainViewParams>(a.undoValue));
        }
        break;
    case HISTORY_TRACK_DELETED:
        if (redo) {
            emit hub->sig_deleteAiTrack(a.index);
        } else {
            emit hub->sig_addAiTrack(as<RenderConfig::TrackingSegment>(a.redoValue));
        }
        break;
    case HISTORY_TRACK_START:
        emit hub->sig_aiTrackChangeStart(as<RenderConfig::TrackingSegment>(value));
        break;
    case HISTORY_TRACK_END:
        emit hub->sig_aiTrackChangeEnd(as<RenderConfig::TrackingSegment>(value));
        break;
    case HISTORY_TIMELINE_RESET:
        if (redo) {
            emit hub->sig_resetTimelineBar();
        }
        break;
    // Stores the copies in the middle of a group. The index selects what: 0 both, below 0 the
    // program settings, above 0 the item. The refresh flag is read from redoValue on undo as well.
    case HISTORY_COMMIT: {
        const bool refresh = a.redoValue.toBool();
        DataManager* store = DataManager::instance();
        if (a.index == 0) {
            // With both to store, the first call passes false and the requested refresh is left to
            // the item's store, so it is not asked for twice.
            store->updateProgramConfig(program, false);
            storeRender(config, refresh);
        } else if (a.index < 0) {
            store->updateProgramConfig(program, refresh);
        } else {
            storeRender(config, refresh);
        }
        break;
    }
    case HISTORY_VR_DISPLAY:
    case HISTORY_SHOW_GRID:
        applyAction(program, a.type, a.index, value);
        break;
    default:
        applyAction(config, a.type, a.index, value);
        if (!m_noStoreTypes.contains(a.type)) {
            // storeRender reads only redoValue, so the value of the current direction is put
            // there: undoing a change of fps from 30 to 60 queues an action whose redoValue is 30.
            _HistoryAction applied = a;
            applied.redoValue = value;
            m_pendingRender.push_back(applied);
        }
        break;
    }
}

void HistoryManager::storeRender(const RenderConfig& config, bool refresh)
{
    // The actions applied to the copy since the last store are applied again
    // to the stored item itself, so that a result another thread stored
    // meanwhile stays.
    std::vector<_HistoryAction> actions;
    // The swap empties the queue before anything is stored, so each action is replayed by one
    // store only.
    actions.swap(m_pendingRender);
    itemedit::editShown(
        config,
        [&actions](RenderConfig& stored) {
            // Replayed in the order applied, so the last of several actions on one field wins, as
            // it did on the copy.
            for (const _HistoryAction& a : actions) {
                applyAction(stored, a.type, a.index, a.redoValue);
            }
        },
        refresh, false);
}

// The final store of a step. A group with an index other than 0 is left out, so what it keeps
// depends on the commits and signals inside it.
void HistoryManager::storeStep(const _HistoryAction& s, const RenderConfig& config, const ProgramConfig& program)
{
    if (m_noStoreTypes.contains(s.type) || (s.type == HISTORY_GROUP && s.index != 0)) {
        return;
    }
    DataManager* store = DataManager::instance();
    const bool render = isRenderParam(s);
    if (isProgramParam(s)) {
        // The program settings ask for a refresh only when no item store follows; otherwise
        // storeRender brings it.
        store->updateProgramConfig(program, !render);
    }
    if (render) {
        storeRender(config, true);
    }
}

// Undo applies the step at m_current, redo the one after it: with m_current at 1, backward reverts
// step 1 and ends at 0, while forward applies step 2 and ends at 2. The step is copied under the
// lock and applied without it, so receivers of the signals can call into the history. With nothing
// left in the direction, or no current item, it returns and the position stays.
void HistoryManager::step(bool redo)
{
    _HistoryAction s;
    {
        QMutexLocker locker(&m_mutex);
        const int last = static_cast<int>(m_steps.size()) - 1;
        if (m_steps.empty() || (redo ? m_current >= last : m_current < 0)) {
            return;
        }
        s = m_steps[static_cast<size_t>(redo ? m_current + 1 : m_current)];
    }
    DataManager* store = DataManager::instance();
    ProgramConfig program = store->getProgramConfig();
    RenderConfig config;
    if (!store->tryGetCurRenderConfig(config)) {
        qWarning() << (redo ? "forward" : "backward") << "no current item, nothing to apply";
        return;
    }
    bool itemGone = false;
    // A group that skips its final store can leave actions queued; without this they would be
    // replayed onto the item by the next step's store.
    m_pendingRender.clear();
    if (s.type != HISTORY_GROUP) {
        applyStep(s, redo, config, program);
    } else {
        // The receivers of a signal-only action change the stored
        // configuration themselves. Edits of the group applied before such an
        // action are stored first, so that the receiver starts from them, and
        // the copies are read back after it: storing the copies taken before
        // would write the receiver's change (a re-added key frame, say) away
        // again.
        bool renderEdited = false;
        bool programEdited = false;
        for (const _HistoryAction& action : flattenGroup(s)) {
            // These actions change only the copies, and the two flags remember which copy holds
            // edits that are not stored yet.
            if (!m_noStoreTypes.contains(action.type)) {
                applyStep(action, redo, config, program);
                if (action.type == HISTORY_COMMIT) {
                    // What the commit stored (index 0 both, below 0 the program, above 0 the item).
                    programEdited = programEdited && action.index > 0;
                    renderEdited = renderEdited && action.index < 0;
                } else if (m_programTypes.contains(action.type)) {
                    programEdited = true;
                } else {
                    renderEdited = true;
                }
                continue;
            }
            if (programEdited) {
                // Both stores pass false for the refresh, as the group is still under way.
                store->updateProgramConfig(program, false);
            }
            if (renderEdited) {
                storeRender(config, false);
            }
            renderEdited = programEdited = false;
            applyStep(action, redo, config, program);
            // The copies now follow the store again. This counts on the receivers having made
            // their change by the time the signal returns; a later one would be missing from the
            // copies.
            program = store->getProgramConfig();
            if (!store->tryGetCurRenderConfig(config)) {
                // Nothing is stored for an item that is no longer there.
                qWarning() << (redo ? "forward" : "backward") << "the current item went away during the step";
                itemGone = true;
                break;
            }
        }
    }
    if (!itemGone) {
        // Writes whatever was applied since the last store inside the step. For an item that has
        // gone this is skipped, yet the position below still moves.
        storeStep(s, config, program);
    }

    int n = 0;
    int cur = 0;
    {
        QMutexLocker locker(&m_mutex);
        n = static_cast<int>(m_steps.size());
        // The list may have changed while the lock was free, so the new position is worked out
        // from its present size and kept between -1 and the last step.
        m_current = redo ? std::min(m_current + 1, n - 1) : std::max(m_current - 1, -1);
        cur = m_current;
    }
    emit s_historyStepChange(n, cur);
}

void HistoryManager::backward()
{
    step(false);
}

void HistoryManager::forward()
{
    step(true);
}
