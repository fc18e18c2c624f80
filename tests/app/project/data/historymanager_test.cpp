// The undo history: step bookkeeping, every action type undone and redone
// through the store, signal-only types, program switches, groups and commits.

#include "app/project/data/historymanager.h"

#include "app/project/data/datamanager.h"
#include "app/vesignaler.h"
#include "tests/app/project/data/record_fixtures.h"
#include "tests/app/project/data/store_fixtures.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

namespace {

// The store and the history are singletons that outlive each test, hence the clearing in the
// fixture.
DataManager* store()
{
    return DataManager::instance();
}
HistoryManager* history()
{
    return HistoryManager::instance();
}

// The overloads of text() turn values into strings, so that one table can compare members of many
// types. Never hand them a bare string literal: a pointer converts to bool before it converts to a
// string class, so the result would be "true". The tables wrap literals in QString or std::string
// for this reason.
std::string text(bool v)
{
    return v ? "true" : "false";
}
std::string text(int v)
{
    return std::to_string(v);
}
std::string text(float v)
{
    // Nine significant digits tell any two floats apart, as seventeen do for doubles below, so
    // equal text means an equal value. The overload also follows the type: 0.1f and 0.1 give
    // different texts.
    char s[32];
    std::snprintf(s, sizeof(s), "%.9g", double(v));
    return s;
}
std::string text(double v)
{
    char s[32];
    std::snprintf(s, sizeof(s), "%.17g", v);
    return s;
}
std::string text(const QString& v)
{
    // The quotes make an empty string visible, and QString and std::string give the same form, so
    // a member of one kind can be compared with an expectation of the other.
    return "'" + v.toStdString() + "'";
}
std::string text(const std::string& v)
{
    return "'" + v + "'";
}
std::string text(const RenderConfig::MainViewParams& v)
{
    return text(v.roll) + "," + text(v.pitch) + "," + text(v.yaw) + "," + text(v.fov) + "," + text(v.center_pos) + ","
        + text(v.projection_weight) + "," + text(v.smooth_param);
}
std::string text(const std::vector<RenderConfig::KeyFrame>& v)
{
    // One bracket for a key frame, in list order, so a changed order shows as well as a changed
    // value. An empty list gives an empty text.
    std::string s;
    for (const auto& k : v) {
        s += "[" + text(k.frm_idx) + ":" + text(k.main_view) + ":" + text(k.smooth_mode) + "]";
    }
    return s;
}
std::string text(const std::vector<RenderConfig::TrackingSegment>& v)
{
    std::string s;
    for (const auto& t : v) {
        // The track frames enter by their number. The size is cast to int because an unsigned long
        // fits several overloads equally well and the call would not compile.
        s += "[" + text(t.start_idx) + "-" + text(t.end_idx) + "/" + text(int(t.trackframes.size())) + "]";
    }
    return s;
}
std::string text(const RenderConfig::VRDisplayParams& v)
{
    return text(v.pitch) + "," + text(v.yaw) + "," + text(v.h_fov);
}
std::string text(const RenderConfig::NormalDisplayParams& v)
{
    return text(v.center_x) + "," + text(v.center_y) + "," + text(v.scale);
}
std::string text(const _DefringeInfo& v)
{
    std::ostringstream s;
    for (const auto& c : v.colors) {
        // The casts print the bytes as numbers rather than characters. The bar keeps the two lists
        // apart: defringe(9) reads "9.2.3;|4.9.6;7.8.9;".
        s << int(c[0]) << "." << int(c[1]) << "." << int(c[2]) << ";";
    }
    s << "|";
    for (const auto& c : v.picked_colors) {
        s << int(c[0]) << "." << int(c[1]) << "." << int(c[2]) << ";";
    }
    return s.str();
}
std::string text(const std::vector<float>& v)
{
    std::string s;
    for (float f : v) {
        s += text(f) + ";";
    }
    return s;
}

// Wraps types that have no QVariant constructor of their own; plain numbers, booleans and QStrings
// are passed to push() directly.
template <typename T> QVariant var(const T& v)
{
    return QVariant::fromValue(v);
}

// The pitch is derived as half the yaw, so view(30, 100) has pitch 15 and two views with different
// yaws differ in two fields at least.
RenderConfig::MainViewParams view(float yaw, float fov)
{
    RenderConfig::MainViewParams v;
    v.yaw = yaw;
    v.fov = fov;
    v.pitch = yaw / 2;
    return v;
}

// The argument stands at another position in each colour, so a mix-up of channels or of the two
// lists changes the text.
_DefringeInfo defringe(unsigned char c)
{
    _DefringeInfo d;
    d.colors = { cv::Vec3b(c, 2, 3) };
    d.picked_colors = { cv::Vec3b(4, c, 6), cv::Vec3b(7, 8, c) };
    return d;
}

// One line of the member table: the step to record, how to read the member it touches, and the
// member's text after a redo and after an undo. The redo value comes before the undo value, as in
// push().
struct MemberCase {
    _eHistoryActionType type;
    int index;
    QVariant redo;
    QVariant undo;
    std::function<std::string(const RenderConfig&)> member;
    std::string redone;
    std::string undone;
};

// `expr` is placed in a lambda without captures, whose parameter is `c`; it can read the
// configuration but no local of the test. The expectations go through text() at once, so their
// literals must have a type that picks the same number format as the member.
#define MEMBER(type, index, redo, undo, expr, redone, undone)                                                          \
    MemberCase                                                                                                         \
    {                                                                                                                  \
        type, index, redo, undo, [](const RenderConfig& c) { return text(expr); }, text(redone), text(undone)          \
    }

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Work still running on the pool could store into the configuration after it has been
        // cleared, so the pool is drained first. TearDown keeps the same order.
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
        history()->clear();
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        store()->clear();
        // Leaves the shared history empty for whatever test comes next in the process.
        history()->clear();
    }
    // A filled item as the current one.
    RenderConfig addItem()
    {
        // The filled configuration supplies the settings and storeItem the source, made with the
        // test's own folder. The returned copy is what a test later compares the store with.
        RenderConfig config = fixtures::filledRenderConfig();
        const RenderConfig item = fixtures::storeItem(dir, 0, 300);
        config.source_info = item.source_info;
        config.cur_frm_idx = 20;
        store()->addRenderConfig(config, false);
        return config;
    }
    // Undo and redo may hand work to the global pool, so tests wait here before they read results.
    // This does not process queued events: a receiver living in the test thread hears just what is
    // emitted on that thread.
    static void settle() { QThreadPool::globalInstance()->waitForDone(); }
    QTemporaryDir dir;
};

TEST_F(HistoryTest, NewEditAfterUndoDropsTheRedoableSteps)
{
    addItem();
    std::vector<std::pair<int, int>> changes;
    // Declared after the variables the receiver captures, so it is destroyed before them and ends
    // the connection. Without it the history, which outlives the test, would go on calling into
    // dead locals.
    QObject context;
    QObject::connect(history(), &HistoryManager::s_historyStepChange, &context, [&](int count, int current) {
        // A receiver may ask the history again: the signal comes without the lock held.
        EXPECT_EQ(history()->count(), count);
        changes.emplace_back(count, current);
    });
    // The arguments are type, redo value, undo value and index. Pushing records the edit but does
    // not apply it. Here step A goes from 0 to 1 and step B from 1 to 2; the third push is C, from
    // 1 to 3, after B was undone.
    history()->push(HISTORY_SEAM_WIDTH, 1, 0, 0);
    history()->push(HISTORY_SEAM_WIDTH, 2, 1, 0);
    history()->backward();
    history()->push(HISTORY_SEAM_WIDTH, 3, 1, 0);
    settle();
    EXPECT_EQ(history()->count(), 2);
    EXPECT_EQ(history()->current(), 1);
    // Pairs of step count and index of the current step. The push of C drops B and adds C in a
    // single signal, so the count stays 2 and no intermediate 1 is seen.
    const std::vector<std::pair<int, int>> expected { { 1, 0 }, { 2, 1 }, { 2, 0 }, { 2, 1 } };
    EXPECT_EQ(changes, expected);
    // B is gone: undo C, undo A, then redo gives C's value.
    history()->backward();
    history()->backward();
    history()->forward();
    history()->forward();
    settle();
    // B's value 2 would show here if the dropped step were still in the list.
    EXPECT_EQ(store()->getCurRenderConfig().seam_width, 3);
}

// The history keeps the newest steps within its bounds: a step count and a
// memory budget, the oldest steps dropped first, the newest always kept; what
// is kept undoes and redoes as before, and a drop of steps undone or of the
// current one leaves the history at the right place.
TEST_F(HistoryTest, OldestStepsGoBeyondTheBoundsAndUndoRedoStayRight)
{
    // Puts the default bounds back when the test ends, also after a fatal assertion. The history
    // is shared, and tight bounds would drop the steps of later tests.
    struct Restore {
        ~Restore() { history()->setLimits(HistoryManager::kMaxSteps, HistoryManager::kMaxBytes); }
    } restore;
    addItem();
    const auto seam = [] { return store()->getCurRenderConfig().seam_width; };

    // By count: five edits, three kept (3, 4, 5), the undo of the oldest kept gives 2.
    history()->setLimits(3, HistoryManager::kMaxBytes);
    // Edit v takes the width from v - 1 to v, so every value names its step.
    for (int v = 1; v <= 5; ++v) {
        history()->push(HISTORY_SEAM_WIDTH, v, v - 1, 0);
    }
    EXPECT_EQ(history()->count(), 3);
    // The index counts within the kept list: the newest of three steps is number 2, although five
    // were pushed.
    EXPECT_EQ(history()->current(), 2);
    EXPECT_EQ(history()->stepAt(0).redoValue.toInt(), 3);
    // Undoing 5, 4 and 3 leaves 4, 3 and 2. Steps 1 and 2 are gone, so the width cannot go back
    // below 2.
    for (int expected : { 4, 3, 2, 2 }) { // the fourth undo finds nothing
        history()->backward();
        settle();
        EXPECT_EQ(seam(), expected);
    }
    // An index of -1 means that no kept step is applied.
    EXPECT_EQ(history()->current(), -1);
    history()->forward();
    history()->forward();
    settle();
    EXPECT_EQ(seam(), 4);
    // A new edit drops the redoable step first; the bound then drops none.
    history()->push(HISTORY_SEAM_WIDTH, 9, 4, 0);
    EXPECT_EQ(history()->count(), 3);
    EXPECT_EQ(history()->stepAt(2).redoValue.toInt(), 9);
    // Tighter bounds cut at once: the current step moves with the list.
    history()->backward();
    settle();
    EXPECT_EQ(history()->current(), 1);
    // Step 3 is dropped from the front, so the list 4, 9 remains and the current step 4 moves from
    // index 1 to 0. An index left at 1 would point at step 9, which is undone.
    history()->setLimits(2, HistoryManager::kMaxBytes);
    EXPECT_EQ(history()->count(), 2);
    EXPECT_EQ(history()->current(), 0);
    EXPECT_EQ(history()->stepAt(0).redoValue.toInt(), 4);
    // Down to one step while that step is undone: nothing is left to undo.
    history()->backward();
    settle();
    EXPECT_EQ(seam(), 3);
    // The one step kept is 9, the newest, though it is undone and step 4 was nearer to the current
    // state. With step 4 gone there is nothing to undo, hence the index -1.
    history()->setLimits(1, HistoryManager::kMaxBytes);
    EXPECT_EQ(history()->count(), 1);
    EXPECT_EQ(history()->current(), -1);
    history()->forward();
    settle();
    // The redo sets its own value, whatever the width was before: from 3 straight to 9.
    EXPECT_EQ(seam(), 9);

    // By memory: steps of 10,000 key frames each, a budget of two and a half.
    history()->clear();
    using KF = std::vector<RenderConfig::KeyFrame>;
    // Frame indices run on from `first`, so the first key frame is enough to recognise a list.
    auto frames = [](int n, int first) {
        KF keys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            keys[size_t(i)].frm_idx = first + i;
        }
        return keys;
    };
    // A sample step of the same shape as those pushed below; its measured size makes the budget
    // independent of how much overhead is counted.
    _HistoryAction probe;
    probe.type = HISTORY_KEYFRAMES;
    probe.redoValue = QVariant::fromValue(frames(10000, 0));
    probe.undoValue = QVariant::fromValue(frames(10000, 0));
    const qint64 one = HistoryManager::stepBytes(probe);
    // Both values count, the one to redo and the one to undo. The bound is a minimum because
    // bookkeeping may add to the bare key frames.
    EXPECT_GE(one, qint64(2 * 10000 * sizeof(RenderConfig::KeyFrame)));
    // Two and a half steps: two fit and a third does not. Multiplying before dividing avoids
    // losing a half in integer arithmetic.
    history()->setLimits(HistoryManager::kMaxSteps, one * 5 / 2);
    // Step k goes from frames starting at k * 100000 to frames starting at (k + 1) * 100000. Steps
    // 2 and 3 survive, so the first kept redo value starts at 300000 and its undo value at 200000.
    for (int k = 0; k < 4; ++k) {
        history()->push(HISTORY_KEYFRAMES, QVariant::fromValue(frames(10000, (k + 1) * 100000)),
            QVariant::fromValue(frames(10000, k * 100000)), 0);
    }
    EXPECT_EQ(history()->count(), 2);
    EXPECT_LE(history()->bytes(), one * 5 / 2);
    EXPECT_EQ(history()->stepAt(0).redoValue.value<KF>().front().frm_idx, 300000);
    history()->backward();
    history()->backward();
    history()->backward(); // nothing left
    settle();
    const KF undone = store()->getCurRenderConfig().keyframes;
    ASSERT_EQ(undone.size(), 10000u);
    EXPECT_EQ(undone.front().frm_idx, 200000);
    // One step above the whole budget is still kept, alone.
    history()->setLimits(HistoryManager::kMaxSteps, one / 2);
    // All earlier steps are undone by now, so this push removes them as redoable and then stands
    // alone. It is twice the budget, yet the history never drops its newest step.
    history()->push(HISTORY_KEYFRAMES, QVariant::fromValue(frames(10000, 7)), QVariant::fromValue(undone), 0);
    EXPECT_EQ(history()->count(), 1);
    EXPECT_EQ(history()->current(), 0);
    history()->clear();
    // The byte count has to follow the list down to exactly zero; a remainder would eat into the
    // budget of later steps.
    EXPECT_EQ(history()->bytes(), 0);
}

TEST_F(HistoryTest, NothingToUndoOrRedoEmitsNothing)
{
    addItem();
    int signals_ = 0;
    QObject context;
    QObject::connect(history(), &HistoryManager::s_historyStepChange, &context, [&](int, int) { ++signals_; });
    // On an empty history neither direction has a step, and a signal would make receivers refresh
    // for nothing.
    history()->backward();
    history()->forward();
    EXPECT_EQ(signals_, 0);
    // One signal for this push and one for the first undo make the 2 expected below; the redo at
    // the end of the list and the second undo add none.
    history()->push(HISTORY_FLIP, true, false, 0);
    history()->forward(); // already at the last step
    history()->backward();
    history()->backward(); // all undone
    settle();
    EXPECT_EQ(signals_, 2);
    EXPECT_EQ(history()->current(), -1);
    // Clearing changes the step count, so it is announced like a step.
    history()->clear();
    EXPECT_EQ(signals_, 3);
}

TEST_F(HistoryTest, UndoWithoutCurrentItemSkips)
{
    // No item has been added. Recording still works, as a push does not touch the store.
    history()->push(HISTORY_FLIP, true, false, 0);
    int signals_ = 0;
    QObject context;
    QObject::connect(history(), &HistoryManager::s_historyStepChange, &context, [&](int, int) { ++signals_; });
    fixtures::QtMessages messages;
    history()->backward();
    EXPECT_EQ(signals_, 0);
    // The step remains the current one, so it is not lost and can be undone once there is an item.
    EXPECT_EQ(history()->current(), 0);
    EXPECT_TRUE(messages.contains("no current item"));
}

TEST_F(HistoryTest, EveryMemberTypeRedoesAndUndoesExactly)
{
    using KF = std::vector<RenderConfig::KeyFrame>;
    using TS = std::vector<RenderConfig::TrackingSegment>;
    // The lists differ in length as well as in content, so a value that was appended or merged
    // instead of replaced would show.
    const KF keysA { fixtures::keyFrame(3, 10.0f), fixtures::keyFrame(9, 20.0f) };
    const KF keysB { fixtures::keyFrame(5, -4.0f) };
    const TS segA { fixtures::trackingSegment(2, 8, 4) };
    const TS segB { fixtures::trackingSegment(1, 3, 2), fixtures::trackingSegment(5, 9, 3) };
    RenderConfig::VRDisplayParams vrA;
    // The two sides set different fields. Going from one to the other must also bring the fields
    // of the first back to their defaults, which a field-by-field merge would miss.
    vrA.h_fov = 40.0f;
    vrA.yaw = 3.0f;
    RenderConfig::VRDisplayParams vrB;
    vrB.pitch = -8.0f;
    RenderConfig::NormalDisplayParams flatA;
    flatA.scale = 0.25f;
    flatA.center_x = 0.1f;
    RenderConfig::NormalDisplayParams flatB;
    flatB.center_y = 0.9f;
    // Index 12 lies just behind a list of twelve, so for that case the whole list is compared and
    // must stay at zero in both directions.
    std::vector<float> adjustRedo(12, 0.0f);
    std::vector<float> adjustUndo(12, 0.0f);

    // The stabilisation cases fold two members into one number, mode * 10 + gravity. Choice 3
    // gives mode 2 with gravity on, 21; choice 2 gives mode 1 with gravity on, 11; choice 1 gives
    // mode 1 with gravity off, 10. Values are given as redo then undo, followed by the reading
    // expression and the two expected results in the same order.
    const std::vector<MemberCase> cases = {
        MEMBER(HISTORY_STAB_MODE, 0, 3, 2, c.stab_mode * 10 + int(c.gravity_correction), 20 + 1, 10 + 1),
        MEMBER(HISTORY_STAB_MODE, 0, 1, 2, c.stab_mode * 10 + int(c.gravity_correction), 10, 10 + 1),
        MEMBER(HISTORY_VISUAL_STAB, 0, true, false, c.use_visual_stab, true, false),
        MEMBER(HISTORY_DEFRINGE_ON, 0, true, false, c.defringe_on, true, false),
        MEMBER(HISTORY_DEFRINGE_MANUAL, 0, false, true, c.defringe_manual_mode, false, true),
        MEMBER(HISTORY_DEFRINGE_INFO, 0, var(defringe(9)), var(defringe(1)), c.defringe_info, defringe(9), defringe(1)),
        MEMBER(HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD, 0, true, false, c.defringe_fill_color_neighbourhood, true, false),
        MEMBER(HISTORY_DEFRINGE_CHROMA_SIMILARITY, 0, true, false, c.defringe_use_chroma_similarity, true, false),
        MEMBER(HISTORY_FLIP, 0, true, false, c.do_flip, true, false),
        MEMBER(HISTORY_MASK, 0, true, false, c.use_mask, true, false),
        MEMBER(HISTORY_VIDEO_TYPE, 0, 11, 3, c.em_videoType, 11, 3),
        MEMBER(HISTORY_FPS, 0, 29.97, 25.0, c.fps, 29.969999313354492, 25.0),
        MEMBER(HISTORY_STEREO_MODE, 0, 4, 2, c.stereo_mode, 4, 2),
        MEMBER(HISTORY_COLOR_CORRECTION, 0, true, false, c.color_correction_on, true, false),
        MEMBER(HISTORY_AI_DENOISE, 0, true, false, c.ai_denoise, true, false),
        MEMBER(HISTORY_LENS_COVER_MODE, 0, 2, 0, c.lens_cover_mode, 2, 0),
        MEMBER(HISTORY_OPTICAL_FLOW, 0, false, true, c.optical_flow_on, false, true),
        MEMBER(HISTORY_WITH_OPTICAL_FLOW, 0, false, true, c.with_optical_flow_on, false, true),
        MEMBER(HISTORY_DYNAMIC_STITCH, 0, true, false, c.use_dynamic_stitch, true, false),
        MEMBER(HISTORY_WITH_DYNAMIC_STITCH, 0, true, false, c.with_dynamic_stitch, true, false),
        MEMBER(HISTORY_ADVANCED_STITCH, 0, true, false, c.use_advanced_stitch_options, true, false),
        MEMBER(HISTORY_SEAM_WIDTH, 0, 40, 7, c.seam_width, 40, 7),
        MEMBER(HISTORY_SHELL_OPTIMIZATION, 0, false, true, c.use_shell_optimization, false, true),
        MEMBER(HISTORY_CLOSEUP_OPTIMIZATION, 0, true, false, c.use_closeup_optimization, true, false),
        MEMBER(HISTORY_GRAVITY_CORRECTION, 0, false, true, c.gravity_correction, false, true),
        MEMBER(HISTORY_STITCH_COLOR_CORRECTION, 0, true, false, c.color_correction_on, true, false),
        MEMBER(HISTORY_USE_LUT, 0, false, true, c.use_lut, false, true),
        MEMBER(HISTORY_CUR_LUT, 0, QString("warm.cube"), QString("cold.cube"), c.cur_LUT, QString("warm.cube"),
            QString("cold.cube")),
        MEMBER(HISTORY_OUTPUT_COLOR_SPACE, 0, 2, 0, c.output_color_space, 2, 0),
        MEMBER(HISTORY_USE_COLOR_ADJUST, 0, true, false, c.use_color_adjust, true, false),
        MEMBER(HISTORY_LUT_STRENGTH, 0, 0.25f, 0.75f, c.lut_strength, 0.25f, 0.75f),
        MEMBER(HISTORY_COLOR_ADJUST_PARAM, 3, 0.5f, -0.5f, c.color_adjust_params[3], 0.5f, -0.5f),
        MEMBER(HISTORY_COLOR_ADJUST_PARAM, 11, 1.0f, 0.0f, c.color_adjust_params[11], 1.0f, 0.0f),
        MEMBER(HISTORY_NOISE_REDUCTION, 0, 3, 1, c.noise_reduction_level, 3, 1),
        MEMBER(HISTORY_WIND_NOISE, 0, true, false, c.wind_noise_reduction, true, false),
        MEMBER(HISTORY_LOGO_PATH, 0, QString("/logos/ü.png"), QString(""), c.logo_path, std::string("/logos/ü.png"),
            std::string("")),
        MEMBER(HISTORY_LOGO_FOV, 0, 45.0f, 30.0f, c.logo_fov, 45.0f, 30.0f),
        MEMBER(HISTORY_LOGO_ROTATION, 0, 90.0f, 0.0f, c.logo_rotation, 90.0f, 0.0f),
        MEMBER(HISTORY_LOGO_TOP, 0, true, false, c.logo_is_top, true, false),
        MEMBER(HISTORY_GPS_ENABLE, 0, false, true, c.gps_switch.is_enable, false, true),
        MEMBER(HISTORY_GPS_CELL_ENABLE, 0, true, false, c.gps_switch.logoIcon.enable, true, false),
        MEMBER(HISTORY_GPS_CELL_ENABLE, 2, true, false, c.gps_switch.timer.enable, true, false),
        MEMBER(HISTORY_GPS_CELL_ENABLE, 8, true, false, c.gps_switch.slope.enable, true, false),
        MEMBER(HISTORY_PROJ_MODE, 0, 2, 3, c.proj_mode, 2, 3),
        MEMBER(HISTORY_DST_WIDTH, 0, 3840, 1920, c.dst_width, 3840, 1920),
        MEMBER(HISTORY_DST_HEIGHT, 0, 2160, 1080, c.dst_height, 2160, 1080),
        MEMBER(HISTORY_REFRAME_FOV, 0, 120.0f, 90.0f, c.mainview_params_reframe.fov, 120.0f, 90.0f),
        MEMBER(HISTORY_REFRAME_CENTER, 0, -0.9f, -0.1f, c.mainview_params_reframe.center_pos, -0.9f, -0.1f),
        MEMBER(HISTORY_START_FRAME, 0, 30, 0, c.start_frm_idx, 30, 0),
        MEMBER(HISTORY_END_FRAME, 0, 200, 299, c.end_frm_idx, 200, 299),
        MEMBER(HISTORY_USE_KEY_FRAMES, 0, false, true, c.use_key_frames, false, true),
        MEMBER(HISTORY_CYLINDER_MODE, 0, true, false, c.use_cylinder_projection_mode, true, false),
        MEMBER(HISTORY_VIEW_EQUI, 0, var(view(30, 100)), var(view(-5, 80)), c.mainview_params_equi, view(30, 100),
            view(-5, 80)),
        MEMBER(HISTORY_VIEW_REFRAME, 0, var(view(12, 60)), var(view(1, 70)), c.mainview_params_reframe, view(12, 60),
            view(1, 70)),
        MEMBER(HISTORY_KEYFRAMES, 0, var(keysA), var(keysB), c.keyframes, keysA, keysB),
        MEMBER(HISTORY_KEYFRAMES_EQUI, 0, var(keysB), var(keysA), c.keyframes_equi, keysB, keysA),
        MEMBER(HISTORY_TRACK_SEGMENTS, 0, var(segA), var(segB), c.track_segments, segA, segB),
        MEMBER(HISTORY_DEEPISP_PREVIEW, 0, true, false, c.deepisp_preview, true, false),
        MEMBER(HISTORY_SHOW_3D_PREVIEW, 0, true, false, c.show_3Dpreview, true, false),
        MEMBER(HISTORY_VR_DISPLAY_PARAMS, 0, var(vrA), var(vrB), c.vrdisplay_params, vrA, vrB),
        MEMBER(HISTORY_NORMAL_DISPLAY_PARAMS, 0, var(flatA), var(flatB), c.normaldisplay_params, flatA, flatB),
        // Outside the lists: nothing changes, the configuration is still stored.
        MEMBER(HISTORY_COLOR_ADJUST_PARAM, 12, 5.0f, 6.0f, c.color_adjust_params, adjustRedo, adjustUndo),
        MEMBER(HISTORY_GPS_CELL_ENABLE, 9, true, false, c.gps_switch.compass.enable, false, false),
        // A value of the wrong kind applies the kind's default.
        MEMBER(HISTORY_VIEW_EQUI, 0, QString("not a view"), var(view(2, 50)), c.mainview_params_equi,
            RenderConfig::MainViewParams(), view(2, 50)),
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " index " + std::to_string(c.index));
        store()->clear();
        history()->clear();
        RenderConfig start = addItem();
        // The adjustment list gets exactly twelve entries, so that index 11 is its last and index
        // 12 is outside.
        start.color_adjust_params.assign(12, 0.0f);
        start.gps_switch = RenderConfig::GpsSwitch();
        // As a push applies nothing, the undo value is put into the configuration here. The start
        // is then the state before the edit, and an undo has to lead back to it exactly.
        HistoryManager::applyAction(start, c.type, c.index, c.undo);
        store()->updateCurRenderConfig(start, false, false);
        // Checks the table line itself before the history comes in: applying the undo value must
        // give the expected text.
        ASSERT_EQ(c.member(start), c.undone);

        // Created after the preparation, so the counts below hold the history's own steps and not
        // the store calls above.
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        history()->push(c.type, c.redo, c.undo, c.index);
        history()->backward(); // undo of the recorded edit: the start
        settle();
        // The whole configuration is compared, which also catches a step that changes a member
        // other than its own.
        fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), start);
        history()->forward();
        settle();
        const RenderConfig redone = store()->getCurRenderConfig();
        // For the frame rate the expected text is 29.969999313354492, the nearest float to 29.97
        // written as a double: the value passes through a float on its way into the member.
        EXPECT_EQ(c.member(redone), c.redone);
        // A redo must not exchange the item behind the configuration, so its identity and rig are
        // checked apart from the edited member.
        EXPECT_EQ(redone.source_info.uuid, start.source_info.uuid);
        EXPECT_EQ(redone.rig_fn, start.rig_fn);
        history()->backward();
        settle();
        fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), start);
        // Each of the three steps stored with one re-render.
        EXPECT_EQ(saves.saves(), 3);
        size_t refreshes = 0;
        // Other kinds of jobs may be recorded as well; just the re-renders are counted.
        for (const auto& j : recorder.jobs()) {
            refreshes += j.job->jobType == RenderJob::JOB_REFRESH ? 1 : 0;
        }
        EXPECT_EQ(refreshes, 3u);
    }
}

TEST_F(HistoryTest, AspectRatioFollowsTheViewAndWholeConfigurationIsReplaced)
{
    // In projection mode 3 the ratio also goes to the equirectangular view's member, in mode 2 to
    // the reframe view's. The plain aspect ratio follows in both.
    for (int projMode : { 3, 2 }) {
        store()->clear();
        RenderConfig start = addItem();
        start.proj_mode = projMode;
        start.aspect_ratio = 2.0f;
        start.aspect_ratio_equi = 2.0f;
        start.aspect_ratio_reframe = 2.0f;
        store()->updateCurRenderConfig(start, false, false);
        // The undo value 2.0 equals the start, so after undo and redo a member still at 2.0 was
        // not touched by the step.
        history()->push(HISTORY_ASPECT_RATIO, 1.5f, 2.0f, 0);
        history()->backward();
        history()->forward();
        settle();
        const RenderConfig c = store()->getCurRenderConfig();
        EXPECT_FLOAT_EQ(c.aspect_ratio, 1.5f);
        EXPECT_FLOAT_EQ(c.aspect_ratio_equi, projMode == 3 ? 1.5f : 2.0f);
        // The view that is not in use keeps its own ratio.
        EXPECT_FLOAT_EQ(c.aspect_ratio_reframe, projMode == 3 ? 2.0f : 1.5f);
    }

    RenderConfig before = store()->getCurRenderConfig();
    // The two configurations differ in a plain number and in a list, so a replacement of just part
    // of the members would be noticed.
    RenderConfig after = before;
    after.seam_width = 99;
    after.keyframes = { fixtures::keyFrame(1, 2.0f) };
    history()->push(HISTORY_RENDER_CONFIG, var(after), var(before), 0);
    history()->backward();
    settle();
    fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), before);
    history()->forward();
    settle();
    fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), after);
    // A value that holds no configuration does not wipe the item.
    history()->push(HISTORY_RENDER_CONFIG, QVariant(5), QVariant(), 0);
    // The undo value is an empty QVariant. Converted blindly it would give a default configuration
    // and wipe the item's settings and source.
    history()->backward();
    settle();
    fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), after);
}

TEST_F(HistoryTest, SignalOnlyTypesEmitAndStoreNothing)
{
    // A step that stores nothing itself, with the calls that the signal hub should receive,
    // written as text: one for the redo and one for the undo.
    struct SignalCase {
        _eHistoryActionType type;
        int index;
        QVariant redo;
        QVariant undo;
        std::string redone;
        std::string undone;
    };
    RenderConfig::TrackingSegment segA = fixtures::trackingSegment(4, 9, 3);
    // The start index serves as the label of a segment in the log, as `x` does for the cells and
    // the yaw for the views.
    segA.start_idx = 4;
    RenderConfig::TrackingSegment segB = fixtures::trackingSegment(6, 9, 3);
    segB.start_idx = 6;
    RenderConfig::GpsCellInfo cellA;
    cellA.x = 0.25f;
    RenderConfig::GpsCellInfo cellB;
    cellB.x = 0.75f;
    // Undoing an addition sends the deletion and the other way round; the remaining types send the
    // same signal with the other value. A deleted key frame comes back complete, since the step
    // holds it, while an added one is named by its index. A move gives origin then target: "move
    // 40 70" for the redo, "move 70 40" for the undo.
    const std::vector<SignalCase> cases = {
        { HISTORY_LOGO_ADDED, 0, QString("a.png"), QVariant(), "addLogo a.png", "deleteLogo a.png" },
        { HISTORY_LOGO_DELETED, 0, QString("b.png"), QVariant(), "deleteLogo b.png", "addLogo b.png" },
        { HISTORY_GPS_CELL_MOVED, 3, var(cellA), var(cellB), "cell 3 0.25", "cell 3 0.75" },
        { HISTORY_KEYFRAME_ADDED, 40, QVariant(), QVariant(), "addKeyFrame 40", "deleteKeyFrame 40" },
        { HISTORY_KEYFRAME_DELETED, 40, var(fixtures::keyFrame(40, 5.0f)), QVariant(), "deleteKeyFrame 40",
            "addKeyFrameInfo 40" },
        { HISTORY_KEYFRAME_MOVED, 0, 70, 40, "move 40 70", "move 70 40" },
        { HISTORY_KEYFRAME_VIEW, 12, var(view(10, 90)), var(view(20, 80)), "view 12 10", "view 12 20" },
        { HISTORY_TRACK_ADDED, 1, var(segA), var(view(7, 60)), "addTrack 4", "deleteTrackView 1 7" },
        { HISTORY_TRACK_DELETED, 2, var(segB), QVariant(), "deleteTrack 2", "addTrack 6" },
        { HISTORY_TRACK_START, 0, var(segB), var(segA), "start 6", "start 4" },
        { HISTORY_TRACK_END, 0, var(segA), var(segB), "end 4", "end 6" },
    };
    VeSignaler* hub = VeSignaler::instance();
    std::vector<std::string> heard;
    // Owns all connections below, so they end together with the test and not with the hub.
    QObject context;
    const auto log = [&heard](const std::string& s) { heard.push_back(s); };
    QObject::connect(
        hub, &VeSignaler::sig_addLogo, &context, [&](const QString& p) { log("addLogo " + p.toStdString()); });
    QObject::connect(
        hub, &VeSignaler::sig_deleteLogo, &context, [&](const QString& p) { log("deleteLogo " + p.toStdString()); });
    QObject::connect(hub, &VeSignaler::sig_setGpsCellPos, &context, [&](eGpsItem item, RenderConfig::GpsCellInfo& i) {
        log("cell " + std::to_string(int(item)) + " " + text(i.x));
    });
    QObject::connect(hub, &VeSignaler::sig_addKeyFrame, &context, [&](int f) { log("addKeyFrame " + text(f)); });
    QObject::connect(hub, &VeSignaler::sig_deleteKeyFrame, &context, [&](int f) { log("deleteKeyFrame " + text(f)); });
    QObject::connect(hub, &VeSignaler::sig_addKeyFrameInfo, &context,
        [&](const RenderConfig::KeyFrame& k) { log("addKeyFrameInfo " + text(k.frm_idx)); });
    QObject::connect(
        hub, &VeSignaler::sig_moveKeyFrame, &context, [&](int a, int b) { log("move " + text(a) + " " + text(b)); });
    QObject::connect(hub, &VeSignaler::sig_chageKeyFrameInfo, &context,
        [&](int f, const RenderConfig::MainViewParams& v) { log("view " + text(f) + " " + text(v.yaw)); });
    QObject::connect(hub, &VeSignaler::sig_addAiTrack, &context,
        [&](const RenderConfig::TrackingSegment& s) { log("addTrack " + text(s.start_idx)); });
    QObject::connect(hub, &VeSignaler::sig_deleteAiTrack, &context, [&](int i) { log("deleteTrack " + text(i)); });
    QObject::connect(hub, &VeSignaler::sig_deleteAiTrackWithViewParams, &context,
        [&](int i, const RenderConfig::MainViewParams& v) { log("deleteTrackView " + text(i) + " " + text(v.yaw)); });
    QObject::connect(hub, &VeSignaler::sig_aiTrackChangeStart, &context,
        [&](const RenderConfig::TrackingSegment& s) { log("start " + text(s.start_idx)); });
    QObject::connect(hub, &VeSignaler::sig_aiTrackChangeEnd, &context,
        [&](const RenderConfig::TrackingSegment& s) { log("end " + text(s.start_idx)); });

    // The item is added once for the whole table. No step may change the stored configuration, so
    // every case still finds it as it was.
    const RenderConfig start = addItem();
    for (const SignalCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        heard.clear();
        history()->push(c.type, c.redo, c.undo, c.index);
        history()->backward();
        history()->forward();
        settle();
        // The undo is heard first because it runs first. That there are exactly two entries also
        // shows that the push itself sends nothing.
        EXPECT_EQ(heard, (std::vector<std::string> { c.undone, c.redone }));
        EXPECT_EQ(saves.saves(), 0);
        EXPECT_TRUE(recorder.jobs().empty());
        fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), start);
    }
}

TEST_F(HistoryTest, CurrentFrameStepSeeksOnThePool)
{
    addItem();
    int shown = 0;
    QObject context;
    // Counts just the calls that switch the loading display on: one for the undo and one for the
    // redo.
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading, &context,
        [&](bool loading) { shown += loading ? 1 : 0; });
    fixtures::StoreRecorder recorder;
    fixtures::SaveSpy saves;
    history()->push(HISTORY_CURRENT_FRAME, 250, 20, 0);
    // The undo is finished before the redo starts. Two seeks waiting on the pool together could be
    // recorded in either order, and the checks below depend on it.
    history()->backward();
    settle();
    history()->forward();
    settle();
    EXPECT_EQ(shown, 2);
    const auto jobs = recorder.jobs();
    // Fatal, since the lines below index into the list.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].signal, "previewAt");
    // The undo seeks to its own value 20 and the redo to 250; both come from the step and not from
    // the item's current frame.
    EXPECT_EQ(jobs[0].job->start_idx, 20);
    EXPECT_EQ(jobs[1].job->start_idx, 250);
    EXPECT_TRUE(jobs[1].job->seek);
    // Moving to another frame is no edit, so nothing is saved.
    EXPECT_EQ(saves.saves(), 0);
}

TEST_F(HistoryTest, ProgramSwitchesRefreshWithoutStoringTheItem)
{
    // A switch of the program rather than of the item, with a reader for its current state.
    struct Case {
        _eHistoryActionType type;
        std::function<bool(const ProgramConfig&)> get;
    };
    for (const Case& c : { Case { HISTORY_SHOW_GRID, [](const ProgramConfig& p) { return p.showGrid; } },
             Case { HISTORY_VR_DISPLAY, [](const ProgramConfig& p) { return p.vrDisplay; } } }) {
        store()->clear();
        history()->clear();
        addItem();
        // Both switches start on, matching the redo value, so the undo has to turn one off.
        ProgramConfig program;
        program.showGrid = true;
        program.vrDisplay = true;
        store()->setProgramConfig(program);
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        history()->push(c.type, true, false, 0);
        history()->backward();
        settle();
        EXPECT_FALSE(c.get(store()->getProgramConfig()));
        // The other settings of the program have to survive the change of one switch.
        EXPECT_TRUE(store()->getProgramConfig().sound);
        // Checked between undo and redo, so the single job belongs to the undo.
        ASSERT_EQ(recorder.jobs().size(), 1u);
        EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_REFRESH);
        EXPECT_EQ(saves.saves(), 0);
        history()->forward();
        settle();
        EXPECT_TRUE(c.get(store()->getProgramConfig()));
    }
}

TEST_F(HistoryTest, TimelineResetEmitsOnRedoAndStoresBothWays)
{
    addItem();
    int resets = 0;
    QObject context;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_resetTimelineBar, &context, [&] { ++resets; });
    fixtures::SaveSpy saves;
    // The step carries no values; its type alone says what to do.
    history()->push(HISTORY_TIMELINE_RESET, QVariant(), QVariant(), 0);
    history()->backward();
    settle();
    // The undo stores the item without touching the timeline bar; the redo below does both, so its
    // save raises the count to 2.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(saves.saves(), 1);
    history()->forward();
    settle();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(saves.saves(), 2);
}

TEST_F(HistoryTest, GroupsUndoTogetherAndCommitsStoreOnce)
{
    // A stitch-mode change: three members, one store and one re-render.
    {
        RenderConfig start = addItem();
        // The three members start at the undo values of the group, so the undo must leave the
        // configuration as it is here.
        start.lens_cover_mode = 0;
        start.optical_flow_on = true;
        start.use_dynamic_stitch = false;
        store()->updateCurRenderConfig(start, false, false);
        std::vector<_HistoryAction> group;
        HistoryManager::pushToVec(group, HISTORY_LENS_COVER_MODE, 1, 0, 0);
        HistoryManager::pushToVec(group, HISTORY_OPTICAL_FLOW, false, true, 0);
        HistoryManager::pushToVec(group, HISTORY_DYNAMIC_STITCH, true, false, 0);
        // The group counts as one step. Its index 0 asks for a store and a re-render at the end,
        // in place of one for each member.
        history()->push(group, 0);
        EXPECT_EQ(history()->count(), 1);
        history()->forward(); // nothing to redo yet
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        history()->backward();
        settle();
        fixtures::expectSameRenderConfig(store()->getCurRenderConfig(), start);
        history()->forward();
        settle();
        const RenderConfig c = store()->getCurRenderConfig();
        EXPECT_EQ(c.lens_cover_mode, 1);
        EXPECT_FALSE(c.optical_flow_on);
        EXPECT_TRUE(c.use_dynamic_stitch);
        // One save for the undo and one for the redo, although three members change each time.
        EXPECT_EQ(saves.saves(), 2);
        EXPECT_EQ(recorder.jobs().size(), 2u);
    }
    // A projection group with a commit: index 1 stores only through the
    // commit, before the key-frame signal; index 0 stores again at the end.
    struct Case {
        int groupIndex;
        int saves;
    };
    for (const Case& c : { Case { 1, 1 }, Case { 0, 2 } }) {
        store()->clear();
        history()->clear();
        RenderConfig start = addItem();
        start.proj_mode = 3;
        start.use_cylinder_projection_mode = false;
        store()->updateCurRenderConfig(start, false, false);
        std::vector<std::string> order;
        QObject context;
        fixtures::SaveSpy saves;
        QObject::connect(VeSignaler::instance(), &VeSignaler::sig_chageKeyFrameInfo, &context,
            [&](int, const RenderConfig::MainViewParams&) {
                // Records what a receiver finds at the moment of the signal: how often the item
                // was saved so far and which projection is stored. This shows the order of commit
                // and signal, which the final state cannot.
                order.push_back("view after " + std::to_string(saves.saves()) + " saves, proj "
                    + std::to_string(store()->getCurRenderConfig().proj_mode));
            });
        // The actions run in recorded order in both directions. The commit stands between the
        // members and the view signal, so a receiver of that signal already finds the new
        // projection in the store, in the undo as well.
        std::vector<_HistoryAction> group;
        HistoryManager::pushToVec(group, HISTORY_CYLINDER_MODE, true, false, 0);
        HistoryManager::pushToVec(group, HISTORY_PROJ_MODE, 4, 3, 0);
        HistoryManager::pushToVec(group, HISTORY_COMMIT, true, true, 1);
        HistoryManager::pushToVec(group, HISTORY_KEYFRAME_VIEW, var(view(5, 70)), var(view(6, 71)), -1);
        history()->push(group, c.groupIndex);
        history()->backward();
        history()->forward();
        settle();
        EXPECT_EQ(saves.saves(), 2 * c.saves) << c.groupIndex;
        EXPECT_EQ(store()->getCurRenderConfig().proj_mode, 4);
        EXPECT_TRUE(store()->getCurRenderConfig().use_cylinder_projection_mode);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], "view after 1 saves, proj 3") << c.groupIndex;
        // The redo's commit follows the saves of the undo: 1 + 1 = 2 for index 1 and 2 + 1 = 3 for
        // index 0.
        EXPECT_EQ(order[1], "view after " + std::to_string(c.saves + 1) + " saves, proj 4") << c.groupIndex;
    }
}

TEST_F(HistoryTest, GroupKeepsWhatTheReceiversOfItsSignalsStore)
{
    // The key-frame widgets stand in here: they add and remove key frames in
    // the stored configuration, as the tool bar and the view page do.
    RenderConfig::KeyFrame key;
    key.frm_idx = 40;
    key.main_view = view(12, 80);
    key.smooth_mode = 2;
    QObject context;
    std::vector<int> seamSeenByReceiver;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_addKeyFrameInfo, &context,
        [&](const RenderConfig::KeyFrame& k) {
            // Starts from what the store holds now and writes back at once. A group that later
            // stored a copy taken before the signal would overwrite this key frame.
            RenderConfig c = store()->getCurRenderConfig();
            // Notes the seam width the receiver starts from, to prove that member edits recorded
            // earlier in the group are already stored when the signal comes.
            seamSeenByReceiver.push_back(c.seam_width);
            c.keyframes.push_back(k);
            store()->updateCurRenderConfig(c, true, false);
        });
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_deleteKeyFrame, &context, [&](int frame) {
        RenderConfig c = store()->getCurRenderConfig();
        seamSeenByReceiver.push_back(c.seam_width);
        // Removes every key frame at this index; if there is none, the list stays as it is.
        c.keyframes.erase(std::remove_if(c.keyframes.begin(), c.keyframes.end(),
                              [frame](const RenderConfig::KeyFrame& k) { return k.frm_idx == frame; }),
            c.keyframes.end());
        store()->updateCurRenderConfig(c, true, false);
    });
    struct Case {
        const char* name;
        bool withSeam; // a member edit recorded before the deletion
        int groupIndex;
    };
    for (const Case& c : { Case { "deletion alone", false, 0 }, Case { "member edit, then deletion", true, 0 },
             Case { "deletion in a group that stores nothing at its end", false, 1 } }) {
        store()->clear();
        history()->clear();
        seamSeenByReceiver.clear();
        RenderConfig start = addItem();
        // The state after the deletion and the seam edit: no key frame and, where the case has a
        // seam edit, its redo value 33.
        start.keyframes.clear();
        start.seam_width = c.withSeam ? 33 : 0;
        store()->updateCurRenderConfig(start, false, false);
        std::vector<_HistoryAction> group;
        if (c.withSeam) {
            HistoryManager::pushToVec(group, HISTORY_SEAM_WIDTH, 33, 5, 0);
        }
        // The redo value holds the deleted key frame, which the undo passes on in full; the redo
        // needs just the frame index, given as the last argument.
        HistoryManager::pushToVec(group, HISTORY_KEYFRAME_DELETED, var(key), 0, key.frm_idx);
        history()->push(group, c.groupIndex);

        history()->backward();
        settle();
        RenderConfig now = store()->getCurRenderConfig();
        // Compared in full, so the view and the smoothing mode must come back and not just the
        // frame index.
        EXPECT_EQ(text(now.keyframes), text(std::vector<RenderConfig::KeyFrame> { key })) << c.name;
        EXPECT_EQ(now.seam_width, c.withSeam ? 5 : 0) << c.name;
        history()->forward();
        settle();
        now = store()->getCurRenderConfig();
        EXPECT_TRUE(now.keyframes.empty()) << c.name;
        EXPECT_EQ(now.seam_width, c.withSeam ? 33 : 0) << c.name;
        // The receivers start from the member edits recorded before them.
        const std::vector<int> seen = c.withSeam ? std::vector<int> { 5, 33 } : std::vector<int> { 0, 0 };
        EXPECT_EQ(seamSeenByReceiver, seen) << c.name;
    }
}

TEST_F(HistoryTest, CommitVariants)
{
    // The commit's index and refresh flag, followed by the saves and re-renders that one redo
    // should cause and whether the grid switch reached the program's settings.
    struct Case {
        int index;
        bool refresh;
        int saves;
        size_t refreshes;
        bool gridStored;
    };
    // Index 0 commits the program's settings and the item. Without a refresh both still reach the
    // store, but nothing is saved or rendered. Index -1 commits just the program's settings and
    // renders once, while index 2 commits just the item and leaves the grid switch out.
    for (const Case& c : { Case { 0, true, 1, 1, true }, Case { 0, false, 0, 0, true }, Case { -1, true, 0, 1, true },
             Case { 2, true, 1, 1, false } }) {
        store()->clear();
        history()->clear();
        RenderConfig start = addItem();
        start.seam_width = 0;
        store()->updateCurRenderConfig(start, false, false);
        std::vector<_HistoryAction> group;
        HistoryManager::pushToVec(group, HISTORY_SHOW_GRID, true, false, 0);
        HistoryManager::pushToVec(group, HISTORY_SEAM_WIDTH, 33, 0, 0);
        HistoryManager::pushToVec(group, HISTORY_COMMIT, c.refresh, c.refresh, c.index);
        // The group has index 1 and so stores nothing at its end; whatever is counted below comes
        // from the commit.
        history()->push(group, 1);
        // There must be a step to redo. The undo is finished before the counters are created, so
        // they see the redo alone.
        history()->backward();
        settle();
        fixtures::SaveSpy saves;
        fixtures::StoreRecorder recorder;
        history()->forward();
        settle();
        EXPECT_EQ(saves.saves(), c.saves) << c.index << c.refresh;
        EXPECT_EQ(recorder.jobs().size(), c.refreshes) << c.index << c.refresh;
        EXPECT_EQ(store()->getProgramConfig().showGrid, c.gridStored) << c.index;
        // With index -1 the width never reaches the store and stays at the 0 of the start.
        EXPECT_EQ(store()->getCurRenderConfig().seam_width, c.index >= 0 ? 33 : 0) << c.index;
    }
}

TEST_F(HistoryTest, StabilisationChoiceMapping)
{
    struct Case {
        int choice;
        int mode;
        bool gravity;
    };
    // Choices 1 and 2 share mode 1 and differ by the gravity correction alone. Choice 3 is mode 2
    // with the correction on; choice 0 is mode 0, and the correction that was on stays on.
    for (const Case& c : { Case { 0, 0, true }, Case { 1, 1, false }, Case { 2, 1, true }, Case { 3, 2, true } }) {
        RenderConfig config;
        config.stab_mode = 2;
        config.gravity_correction = true;
        HistoryManager::setStabMode(config, c.choice);
        EXPECT_EQ(config.stab_mode, c.mode) << c.choice;
        EXPECT_EQ(config.gravity_correction, c.gravity) << c.choice;
        // Reading back must give the choice that was set, so the mode and the gravity flag
        // together have to identify it.
        EXPECT_EQ(HistoryManager::getStabMode(config), c.choice == 0 ? 0 : c.choice);
    }
    RenderConfig config;
    config.stab_mode = 1;
    // A choice outside 0..3 leaves the configuration as it was.
    HistoryManager::setStabMode(config, 7);
    EXPECT_EQ(config.stab_mode, 1);
    config.stab_mode = 9;
    // A mode that no choice produces is read as choice 0.
    EXPECT_EQ(HistoryManager::getStabMode(config), 0);
}

TEST_F(HistoryTest, StepKindsAndGroupValues)
{
    HistoryManager* h = history();
    // For a group the index decides whether it updates at its end. Signal-only types never ask for
    // an update, a member type with index 0 does.
    EXPECT_TRUE(h->NeedUpdate(HISTORY_GROUP, 0));
    EXPECT_FALSE(h->NeedUpdate(HISTORY_GROUP, 1));
    EXPECT_FALSE(h->NeedUpdate(HISTORY_KEYFRAME_ADDED, 0));
    EXPECT_TRUE(h->NeedUpdate(HISTORY_SEAM_WIDTH, 0));
    // One action on the item and one on the program: a single member of a kind is enough, so the
    // group counts as both. The kinds are read from the redo value.
    std::vector<_HistoryAction> mixed;
    HistoryManager::pushToVec(mixed, HISTORY_SEAM_WIDTH, 1, 0);
    HistoryManager::pushToVec(mixed, HISTORY_SHOW_GRID, true, false);
    _HistoryAction group;
    group.redoValue = var(mixed);
    EXPECT_TRUE(h->isProgramParam(group));
    EXPECT_TRUE(h->isRenderParam(group));
    _HistoryAction empty;
    empty.redoValue = var(std::vector<_HistoryAction>());
    EXPECT_FALSE(h->isProgramParam(empty));
    EXPECT_FALSE(h->isRenderParam(empty));
    // A group value that is no list of actions is an empty group.
    _HistoryAction broken;
    // Converting a QVariant of another type yields a default value, here an empty list, so such a
    // group belongs to neither kind.
    broken.redoValue = QString("junk");
    EXPECT_FALSE(h->isRenderParam(broken));
    // The records are known to Qt by their names, so they travel in queued calls.
    EXPECT_EQ(QMetaType::type("HistoryVector"), qMetaTypeId<std::vector<_HistoryAction>>());
    EXPECT_EQ(QMetaType::type("HistoryAction"), qMetaTypeId<_HistoryAction>());
    EXPECT_EQ(QMetaType::type("DefringeInfo"), qMetaTypeId<_DefringeInfo>());
    // A group read back from its QVariant keeps its actions.
    EXPECT_EQ(group.redoValue.value<std::vector<_HistoryAction>>().size(), 2u);
    EXPECT_EQ(group.redoValue.value<std::vector<_HistoryAction>>()[1].type, HISTORY_SHOW_GRID);
}

} // namespace
