#pragma once
// The editor's undo and redo history. Each step is one action (a type, an
// element index, the value redo applies and the value undo applies) or a group
// of actions undone and redone together. Undo and redo apply a step to copies
// of the current item's RenderConfig and of the ProgramConfig and store them
// into DataManager: the ProgramConfig whole, the item by applying the step's
// actions once more to the stored item itself, so that only their fields
// change there; actions on elements that other widgets own (logos,
// key frames, tracking segments, dashboard cells, the current frame) emit
// VeSignaler signals instead and store nothing. Used from the GUI thread.

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVector>

#include <vector>

struct RenderConfig;
struct ProgramConfig;

enum _eHistoryActionType : int32_t {
    HISTORY_GROUP = 0,
    HISTORY_RENDER_CONFIG = 1, // the whole configuration
    HISTORY_STAB_MODE = 2, // settings choice 0 to 3
    HISTORY_VISUAL_STAB = 3,
    HISTORY_DEFRINGE_ON = 4,
    HISTORY_DEFRINGE_MANUAL = 5,
    HISTORY_DEFRINGE_INFO = 6,
    HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD = 7,
    HISTORY_DEFRINGE_CHROMA_SIMILARITY = 8,
    HISTORY_FLIP = 9,
    HISTORY_MASK = 10,
    HISTORY_VIDEO_TYPE = 11,
    HISTORY_FPS = 12,
    HISTORY_STEREO_MODE = 13,
    HISTORY_COLOR_CORRECTION = 14,
    HISTORY_AI_DENOISE = 15,
    HISTORY_LENS_COVER_MODE = 16,
    HISTORY_OPTICAL_FLOW = 17,
    HISTORY_WITH_OPTICAL_FLOW = 18,
    HISTORY_DYNAMIC_STITCH = 19,
    HISTORY_WITH_DYNAMIC_STITCH = 20,
    HISTORY_ADVANCED_STITCH = 21,
    HISTORY_SEAM_WIDTH = 22,
    HISTORY_SHELL_OPTIMIZATION = 23,
    HISTORY_CLOSEUP_OPTIMIZATION = 24,
    HISTORY_GRAVITY_CORRECTION = 25,
    HISTORY_STITCH_COLOR_CORRECTION = 26,
    HISTORY_USE_LUT = 27,
    HISTORY_CUR_LUT = 28,
    HISTORY_OUTPUT_COLOR_SPACE = 29,
    HISTORY_USE_COLOR_ADJUST = 30,
    HISTORY_LUT_STRENGTH = 31,
    HISTORY_COLOR_ADJUST_PARAM = 32, // by index
    HISTORY_NOISE_REDUCTION = 33,
    HISTORY_WIND_NOISE = 34,
    HISTORY_LOGO_PATH = 35,
    HISTORY_LOGO_FOV = 36,
    HISTORY_LOGO_ROTATION = 37,
    HISTORY_LOGO_TOP = 38,
    HISTORY_LOGO_ADDED = 39,
    HISTORY_LOGO_DELETED = 40,
    HISTORY_GPS_ENABLE = 41,
    HISTORY_GPS_CELL_ENABLE = 42, // by cell index
    HISTORY_GPS_CELL_MOVED = 43,
    HISTORY_KEYFRAME_ADDED = 44,
    HISTORY_KEYFRAME_DELETED = 45,
    HISTORY_KEYFRAME_MOVED = 46,
    HISTORY_KEYFRAME_VIEW = 47,
    HISTORY_TRACK_ADDED = 48,
    HISTORY_TRACK_DELETED = 49,
    HISTORY_TRACK_START = 50,
    HISTORY_TRACK_END = 51,
    HISTORY_CURRENT_FRAME = 52,
    HISTORY_PROJ_MODE = 53,
    HISTORY_ASPECT_RATIO = 54,
    HISTORY_DST_WIDTH = 55,
    HISTORY_DST_HEIGHT = 56,
    HISTORY_REFRAME_FOV = 57,
    HISTORY_REFRAME_CENTER = 58,
    HISTORY_START_FRAME = 59,
    HISTORY_END_FRAME = 60,
    HISTORY_USE_KEY_FRAMES = 61,
    HISTORY_CYLINDER_MODE = 62,
    HISTORY_VIEW_EQUI = 63,
    HISTORY_VIEW_REFRAME = 64,
    HISTORY_KEYFRAMES = 65,
    HISTORY_KEYFRAMES_EQUI = 66,
    HISTORY_TRACK_SEGMENTS = 67,
    HISTORY_TIMELINE_RESET = 68,
    HISTORY_VR_DISPLAY = 69, // ProgramConfig
    HISTORY_SHOW_GRID = 70, // ProgramConfig
    HISTORY_DEEPISP_PREVIEW = 71,
    HISTORY_SHOW_3D_PREVIEW = 72,
    HISTORY_VR_DISPLAY_PARAMS = 73,
    HISTORY_NORMAL_DISPLAY_PARAMS = 74,
    HISTORY_COMMIT = 75, // store step inside a group
};

struct _HistoryAction {
    _eHistoryActionType type = HISTORY_GROUP;
    int32_t index = 0; // element index; for a group 0, or 1 when a commit inside stores it
    QVariant redoValue; // for a group its actions as a "HistoryVector"
    QVariant undoValue;
};

Q_DECLARE_METATYPE(_HistoryAction)
Q_DECLARE_METATYPE(std::vector<_HistoryAction>)

class HistoryManager : public QObject {
    Q_OBJECT
public:
    static HistoryManager* instance();

    void push(_eHistoryActionType type, const QVariant& redoValue, const QVariant& undoValue, int index = 0);
    void push(const std::vector<_HistoryAction>& group, int index = 0);
    static void pushToVec(std::vector<_HistoryAction>& group, _eHistoryActionType type, const QVariant& redoValue,
        const QVariant& undoValue, int index = 0);
    void backward();
    void forward();
    void clear();
    // Drops the steps after the current one (no lock, no signal).
    void deleteStepAfterCur();
    void emitStepChange();

    int count() const;
    int current() const;

    // What the history keeps: the newest steps, at most kMaxSteps of them
    // and kMaxBytes of recorded values (as estimated by stepBytes); a push
    // beyond either drops the oldest steps first. The newest step always
    // stays, whatever its size.
    static constexpr int kMaxSteps = 1000;
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    // Other bounds (tests): the steps kept are cut to them at once.
    void setLimits(int maxSteps, qint64 maxBytes);
    // The estimated bytes of the steps kept.
    qint64 bytes() const;
    // The memory one step holds, estimated from its values: their containers
    // counted whole, so that the estimate errs high rather than low.
    static qint64 stepBytes(const _HistoryAction& step);
    // The step at a position (0 the oldest); a default action outside the list.
    _HistoryAction stepAt(int position) const;

    bool NeedUpdate(_eHistoryActionType type, int index) const;
    bool isProgramParam(const _HistoryAction& action) const;
    bool isRenderParam(const _HistoryAction& action) const;
    static void applyAction(RenderConfig& config, _eHistoryActionType type, int index, const QVariant& value);
    static void applyAction(ProgramConfig& config, _eHistoryActionType type, int index, const QVariant& value);
    static void setStabMode(RenderConfig& config, const QVariant& choice);
    static int getStabMode(const RenderConfig& config);

signals:
    void s_historyStepChange(int count, int current);

private:
    HistoryManager();
    void appendStep(const _HistoryAction& step);
    // Drops the oldest steps beyond the bounds (under m_mutex).
    void dropOldest();
    // Undo (redo false) or redo of the step at position `at`.
    void step(bool redo);
    void applyStep(const _HistoryAction& step, bool redo, RenderConfig& config, ProgramConfig& program);
    void storeStep(const _HistoryAction& step, const RenderConfig& config, const ProgramConfig& program);
    // Stores the item's actions applied since the last store (m_pendingRender)
    // into the stored item `config` is a copy of, changing only their fields.
    void storeRender(const RenderConfig& config, bool refresh);

    QVector<int> m_noStoreTypes;
    QVector<int> m_programTypes;
    mutable QMutex m_mutex;
    std::vector<_HistoryAction> m_steps;
    std::vector<qint64> m_stepBytes; // stepBytes of each step in m_steps
    qint64 m_bytes = 0; // their sum
    int m_maxSteps = kMaxSteps;
    qint64 m_maxBytes = kMaxBytes;
    // The item's actions of the step being applied, each with the value applied (GUI thread).
    std::vector<_HistoryAction> m_pendingRender;
    int m_current = -1;
};
