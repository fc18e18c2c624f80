// The media-processing page in the page stack, driven through its widgets
// over items of every family it serves: which rows show per item, the stereo
// and VR180 modes, the frame rate, the switches with their undo steps and
// usage stamps, the convergence drags through the stereo worker, the reset,
// and the manual defringe picking with its Previous and Reset buttons and
// the help text.
#include "app/feedback/feedbackmanager.h"
#include "app/project/data/programconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/settingpage2mediaproc.h"
#include "app/setting/page/settingwidget2.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfiles.h"
#include "support/dnn/studiomodels.h"
#include "support/dnn/tinymodels.h"
#include "tests/app/setting/panel_fixture.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>

#include <functional>
#include <memory>
#include <set>
#include <sstream>

using namespace paneltest;
using namespace settingPage2;
using Page = SettingPage2MediaProc;

namespace {

// The defaults of ItemSpec already describe a 360 video; the helpers below change just what sets
// their item apart.
ItemSpec video360()
{
    return ItemSpec();
}
ItemSpec photo360()
{
    ItemSpec s;
    s.type = SourceInfo::MEDIA_TYPE_IMAGE;
    s.file = QStringLiteral("/media/IMG_0001.jpg");
    return s;
}
ItemSpec dng()
{
    ItemSpec s;
    s.type = SourceInfo::MEDIA_TYPE_RAW;
    s.file = QStringLiteral("/media/IMG_0002.DNG");
    return s;
}
// Sets the camera type along with the media kind; the other helpers leave the camera at its
// default.
ItemSpec stereo()
{
    ItemSpec s;
    s.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    s.camera = velmor::ORVANE_TYPE_ZELKO;
    s.file = QStringLiteral("/media/VID_0003.mp4");
    return s;
}
ItemSpec vr180()
{
    ItemSpec s;
    s.kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    s.file = QStringLiteral("/media/VID_0004.mp4");
    return s;
}

std::set<int> shownRows(const Page* page)
{
    std::set<int> rows;
    // RowCount is the exclusive end. The returned numbers are the values of Page::Row, and the row
    // table below spells them as plain integers, so a row added in the middle of the enum shifts
    // the expected sets.
    for (int n = Page::RowHead; n < Page::RowCount; ++n) {
        if (page->isRowShown(Page::Row(n))) {
            rows.insert(n);
        }
    }
    return rows;
}

std::string rowList(const std::set<int>& rows)
{
    std::string text;
    for (int n : rows) {
        // A space follows each number, the last one included, which is why the failure message can
        // continue with "want" directly.
        text += std::to_string(n) + " ";
    }
    return text;
}

// Lists the stored value of each entry in display order. Tests select by position but check the
// stored mode, and the two differ.
std::vector<int> comboData(myWidget::AttribItemCombo* combo)
{
    std::vector<int> values;
    for (int i = 0; i < combo->getItemCount(); ++i) {
        values.push_back(combo->comboBox()->itemData(i).toInt());
    }
    return values;
}

// The actions of the newest undo step (one for a plain step).
int actionCount()
{
    // Reads index count() - 1, so at least one step must exist.
    const _HistoryAction step = HistoryManager::instance()->stepAt(HistoryManager::instance()->count() - 1);
    if (step.type != HISTORY_GROUP) {
        return 1;
    }
    // A group step carries its single actions as a vector in redoValue.
    return int(step.redoValue.value<std::vector<_HistoryAction>>().size());
}

// Action `i` of the newest undo step (a group).
_HistoryAction actionAt(int i)
{
    const _HistoryAction step = HistoryManager::instance()->stepAt(HistoryManager::instance()->count() - 1);
    const auto group = step.redoValue.value<std::vector<_HistoryAction>>();
    // An index past the end yields a default action, so a group that is too short shows up as a
    // failed comparison and not as an access out of range. A plain step holds no vector and is
    // treated the same way, because value() then returns an empty one.
    return i < int(group.size()) ? group[size_t(i)] : _HistoryAction();
}

// qWaitFor() handles events between polls, so queued signals and timers still run. It returns
// false when the time is up, and the caller has to check that.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

class MediaProcPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // The program config belongs to a singleton and holds the picking flag. It is reset here
        // and again in TearDown(), so a test that stops while picking does not pass the flag on to
        // the next one.
        DataManager::instance()->setProgramConfig(ProgramConfig());
        stack = std::make_unique<SettingWidget2>();
        stack->resize(286, 1000);
        stack->showType(eSettingMediaProc);
        stack->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        // The cast is unchecked: the assertion below catches a null page but not one of another
        // type. The stack owns the page, so this pointer is valid only until TearDown() resets the
        // stack.
        page = static_cast<Page*>(stack->page(eSettingMediaProc));
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        // The widgets go first, while the data they read is still there; the base class tears its
        // part down last.
        stack.reset();
        DataManager::instance()->setProgramConfig(ProgramConfig());
        PanelTest::TearDown();
    }

    // Adds the item (it becomes current) and shows its first frame.
    int open(const ItemSpec& spec, const std::function<void(RenderConfig&)>& edit = nullptr)
    {
        const int index = addItem(spec);
        RenderConfig config = current();
        config.source_info.uuid = QStringLiteral("item-%1").arg(index);
        // The source rate (29.97) differs from the stored rate (30.0), so a test can tell that
        // "Original" and the reset take the rate from the source and do not simply leave the old
        // value.
        config.source_info.video_fps = 29.97;
        config.fps = 30.0;
        // Runs after the defaults above, so a test can override them, and before the store, so the
        // page never sees a half-prepared item.
        if (edit) {
            edit(config);
        }
        store(config);
        // Storing alone does not bring the page up to date; it reads the current config when a
        // frame arrives.
        frame(true);
        return index;
    }
    // Changes the item behind the page's back: no undo step is pushed, so steps() counts just what
    // the page itself and pick() add.
    void edit(const std::function<void(RenderConfig&)>& change)
    {
        RenderConfig config = current();
        change(config);
        store(config);
        frame();
    }
    void shot(const char* name)
    {
        // Lets pending layout and paint events finish before the picture is taken. The picture is
        // not compared with anything; the check fails only when no file name comes back.
        QApplication::processEvents();
        EXPECT_FALSE(vetest::saveScreenshot(stack.get(), QLatin1String(name)).isEmpty());
    }
    void clickRow(Page::Row n)
    {
        QWidget* row = page->row(n);
        ASSERT_TRUE(page->isRowShown(n)) << "row " << n;
        // Clicks 30 pixels from the left at half height, on the row itself and not on a child
        // looked up by type. The assertion before it returns from this helper alone, so a hidden
        // row is reported but the test goes on.
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(30, row->height() / 2));
    }
    // What the preview does for a click while picking is on.
    static void pick(uchar b, uchar g, uchar r)
    {
        RenderConfig config = current();
        // Copied before the colour is added, because the undo step needs both states. New colours
        // go to picked_colors, the pending list; the page moves them to colors when picking ends.
        const _DefringeInfo old = config.defringe_info;
        // The channel order is blue, green, red, as usual for cv::Vec3b.
        config.defringe_info.picked_colors.emplace_back(b, g, r);
        HistoryManager::instance()->push(
            HISTORY_DEFRINGE_INFO, QVariant::fromValue(config.defringe_info), QVariant::fromValue(old), 0);
        DataManager::instance()->updateCurRenderConfig(config, false, false);
    }
    static bool picking() { return DataManager::instance()->getProgramConfig().colorFetch; }

    // AI denoise finds its (tiny) networks.
    tinymodels::StudioModelFolder models { true };
    std::unique_ptr<SettingWidget2> stack;
    Page* page = nullptr;
};

// ------------------------------------------------------------------ rows

TEST_F(MediaProcPageTest, RowsShownPerItemKind)
{
    // The outer lambda chooses the mode and returns the edit that open() runs later. The inner one
    // captures the flag by value, since the outer parameter no longer exists by then.
    const auto defringe = [](bool manual) {
        return [manual](RenderConfig& c) {
            c.defringe_on = true;
            c.defringe_manual_mode = manual;
        };
    };
    // Rows 10 to 14 belong to defringe: automatic mode shows 10, 13 and 14, manual mode adds 11
    // and 12 for the picker and its help text, and RAW drops the mode buttons, row 10. Row 8 is
    // the parallel-view slider, which needs stereo mode 5.
    const struct {
        const char* name;
        ItemSpec spec;
        std::function<void(RenderConfig&)> edit;
        std::set<int> rows;
    } cases[] = {
        { "360 video", video360(), nullptr, { 1, 2, 9, 15, 21, 22 } },
        { "360 video, defringe auto", video360(), defringe(false), { 1, 2, 9, 10, 13, 14, 15, 21, 22 } },
        { "360 video, defringe manual", video360(), defringe(true), { 1, 2, 9, 10, 11, 12, 13, 14, 15, 21, 22 } },
        { "360 photo", photo360(), nullptr, { 1, 2, 9, 15 } },
        { "360 photo, defringe auto", photo360(), defringe(false), { 1, 2, 9, 10, 13, 14, 15 } },
        { "DNG", dng(), nullptr, { 1, 2, 9, 15, 23 } },
        // RAW: no mode buttons (always automatic).
        { "DNG, defringe", dng(), defringe(false), { 1, 2, 9, 13, 14, 15, 23 } },
        { "stereo, side by side", stereo(), nullptr, { 1, 2, 3, 4, 5, 6, 7 } },
        { "stereo, parallel view", stereo(), [](RenderConfig& c) { c.stereo_mode = 5; }, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "stereo, monocular", stereo(), [](RenderConfig& c) { c.stereo_mode = 1; }, { 1, 2, 3, 4, 5, 6 } },
        { "VR180 video", vr180(), nullptr, { 1, 2, 3, 4, 5, 9, 15, 16, 17, 18, 19, 20, 21, 22 } },
        { "VR180 video, left eye", vr180(), [](RenderConfig& c) { c.stereo_mode = 0; },
            { 1, 2, 3, 4, 5, 9, 15, 16, 18, 19, 20, 21, 22 } },
    };
    for (const auto& c : cases) {
        // Clears the items so that each case starts with its own item alone, whatever the case
        // before it left.
        DataManager::instance()->clear();
        open(c.spec, c.edit);
        const std::set<int> shown = shownRows(page);
        EXPECT_EQ(shown, c.rows) << c.name << ": shown " << rowList(shown) << "want " << rowList(c.rows);
    }
    // The page applies exactly when any counted group does; AI denoise alone
    // does not count.
    EXPECT_TRUE(stack->isValidate(eSettingMediaProc, current()));
    // This DNG is built but not opened: the group check is asked about the config passed in, while
    // the page still shows the VR180 item of the last case.
    RenderConfig lone = makeItem(dng(), 0);
    EXPECT_TRUE(page->isGroupValidate(lone, 5));
}

TEST_F(MediaProcPageTest, CaptionsFollowTheItem)
{
    open(vr180());
    EXPECT_TRUE(page->isVr180Item());
    // Found once by object name and kept: opening the next item changes the text of this same
    // label, so the pointer stays good for both checks.
    auto* caption = page->row(Page::RowMaskCaption)->findChild<QLabel*>(QStringLiteral("caption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), QStringLiteral("Adjustment"));
    shot("setting_page_mediaproc_vr180");
    open(video360());
    EXPECT_FALSE(page->isVr180Item());
    EXPECT_EQ(caption->text(), QStringLiteral("Mask"));
    shot("setting_page_mediaproc_video");
}

// ------------------------------------------------------------------ modes

TEST_F(MediaProcPageTest, ModeChoicesPerFamily)
{
    open(stereo(), [](RenderConfig& c) { c.stereo_mode = 0; });
    // The stereo camera has no entry for mode 0, yet an item may store it. The page then shows the
    // entry with the value 1, "Monocular", instead of an empty selection.
    EXPECT_EQ(comboData(page->modeCombo()), (std::vector<int> { 2, 5, 3, 4, 1 }));
    EXPECT_EQ(page->modeCombo()->getCurString(), QStringLiteral("Monocular")) << "mode 0 shows as monocular";
    // Parallel view: one undo step, the parallel row appears, no size change.
    const int width = current().dst_width;
    // setCurSel() takes a position and not a mode: position 1 holds mode 5.
    page->modeCombo()->setCurSel(1);
    EXPECT_EQ(current().stereo_mode, 5);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(actionCount(), 1);
    EXPECT_TRUE(page->isRowShown(Page::RowParallel));
    EXPECT_EQ(current().dst_width, width);
    frame();
    shot("setting_page_mediaproc_stereo");

    open(vr180());
    // In the VR180 list, position 0 is mode 2, position 1 is mode 0 and position 2 is mode 1, so
    // mixing up position and mode would choose another view.
    EXPECT_EQ(comboData(page->modeCombo()), (std::vector<int> { 2, 0, 1 }));
    EXPECT_EQ(page->modeCombo()->getCurString(), QStringLiteral("Side by side"));
    EXPECT_EQ(page->modeCombo()->getString(1), QStringLiteral("Left Eye"));
    const RenderConfig before = current();
    // A single eye is square and side by side is twice as wide as high. The width stays at 1920
    // and the height follows from the ratio: 1920 / 1.0 = 1920 and 1920 / 2.0 = 960.
    const struct {
        int position;
        int mode;
        float ratio;
        int width, height;
    } choices[] = { { 1, 0, 1.0f, 1920, 1920 }, { 2, 1, 1.0f, 1920, 1920 }, { 0, 2, 2.0f, 1920, 960 } };
    // Starts from the present count, because the history still holds the step made on the stereo
    // item.
    int expectedSteps = steps();
    for (const auto& c : choices) {
        page->modeCombo()->setCurSel(c.position);
        const RenderConfig now = current();
        EXPECT_EQ(now.stereo_mode, c.mode);
        EXPECT_FLOAT_EQ(now.aspect_ratio, c.ratio);
        EXPECT_EQ(now.dst_width, c.width);
        EXPECT_EQ(now.dst_height, c.height);
        EXPECT_EQ(steps(), ++expectedSteps) << "one step per choice";
        // Mode, aspect ratio, width and height travel in one group, so one undo cannot leave a
        // mode with the size of another.
        EXPECT_EQ(actionCount(), 4);
        frame();
    }
    // Undoing the three choices restores mode, ratio and size.
    for (int i = 0; i < 3; ++i) {
        // Three undos for three choices; the last choice already returned to mode 2, so ratio and
        // size are restored through the whole chain and not by one step alone.
        HistoryManager::instance()->backward();
    }
    EXPECT_EQ(current().stereo_mode, before.stereo_mode);
    EXPECT_FLOAT_EQ(current().aspect_ratio, before.aspect_ratio);
    EXPECT_EQ(current().dst_width, before.dst_width);
    EXPECT_EQ(current().dst_height, before.dst_height);
}

// ------------------------------------------------------------------ frame rate

TEST_F(MediaProcPageTest, FrameRateChoices)
{
    open(video360());
    myWidget::AttribItemCombo* fps = page->fpsCombo();
    // "Original" and eleven rates, "3" among them.
    ASSERT_EQ(fps->getItemCount(), 12);
    EXPECT_EQ(fps->getString(0), QStringLiteral("Original"));
    EXPECT_EQ(fps->getString(1), QStringLiteral("3"));
    // The code is not the position: "3" stands second in the list but has code 11. It also leaves
    // the rate at the source's 29.97, as "Original" does, whereas the other entries set the rate
    // they name.
    const struct {
        const char* text;
        int code;
        double fps;
    } cases[] = { { "25", 3, 25.0 }, { "3", 11, 29.97 }, { "59.94", 8, 59.94 }, { "Original", 0, 29.97 },
        { "120", 10, 120.0 } };
    for (const auto& c : cases) {
        const int before = steps();
        fps->setCurSelText(QLatin1String(c.text));
        EXPECT_EQ(current().em_videoType, c.code) << c.text;
        EXPECT_DOUBLE_EQ(current().fps, c.fps) << c.text;
        EXPECT_EQ(steps(), before + 1) << c.text;
        // The code and the rate are pushed together, so an undo cannot separate them.
        EXPECT_EQ(actionCount(), 2) << c.text;
        frame();
        EXPECT_EQ(fps->getCurString(), QLatin1String(c.text)) << "the frame selects the stored code";
    }
    // The stored code chosen again pushes nothing.
    const int before = steps();
    // Calls the slot directly, since choosing the entry that is already selected changes no index
    // in a QComboBox. Code 10 is stored from the last case, so nothing may be pushed.
    page->slot_attribChanged(page->row(Page::RowFps), 0, fps->getCurSel(), 0);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(page->fpsCode(QStringLiteral("7")), 0) << "a text without a code counts as Original";

    // Undo restores code and rate together.
    HistoryManager::instance()->backward();
    EXPECT_EQ(current().em_videoType, 0);
    // 29.97 stored as a float is off by less than 1e-6, which fails an exact comparison of doubles
    // but fits this tolerance.
    EXPECT_NEAR(current().fps, 29.97, 1e-5) << "undo carries the rate as a float";

    // Playback disables the combo. The change of rate above reopens the
    // item's reader, whose preview may still set its own job type after the
    // test's; the state is asked for until the page shows it.
    EXPECT_TRUE(waitFor([&] {
        DataManager::instance()->setCurJobType(RenderJob::JOB_PLAY);
        QApplication::processEvents();
        return !fps->comboBox()->isEnabled();
    }));
    EXPECT_TRUE(waitFor([&] {
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        QApplication::processEvents();
        return fps->comboBox()->isEnabled();
    }));
}

TEST_F(MediaProcPageTest, IntervalItemsNeverOfferThreeFps)
{
    // The length 11 keeps the three NUL characters after the eight letters; without it the string
    // would end at the first NUL. The capture mode has to be recognised despite this padding.
    open(video360(), [](RenderConfig& c) { c.source_info.metadata->captureMode = std::string("interval\0\0\0", 11); });
    myWidget::AttribItemCombo* fps = page->fpsCombo();
    EXPECT_EQ(fps->getItemCount(), 11);
    EXPECT_NE(fps->getString(1), QStringLiteral("3"));
    // A second frame of the same item runs the update again; the count would drop to 10 if the
    // entry at position 1 were removed without looking at it.
    frame(true);
    EXPECT_EQ(fps->getItemCount(), 11) << "never removed twice";
    // The combo is shared by all items, so the entry has to come back, at its old position, for an
    // item of another capture mode.
    open(video360(), [](RenderConfig& c) { c.source_info.metadata->captureMode = "normal"; });
    EXPECT_EQ(fps->getItemCount(), 12);
    EXPECT_EQ(fps->getString(1), QStringLiteral("3"));
    frame(true);
    EXPECT_EQ(fps->getItemCount(), 12) << "never inserted twice";
}

// ------------------------------------------------------------------ switches

TEST_F(MediaProcPageTest, SwitchesStoreWithOneUndoStepAndStamp)
{
    using C = QString BuriedCounterRecord::*;
    // Pointers to members let one loop check seven switches: which config member is set, which
    // undo type is pushed and which usage stamp, if any, is written.
    const struct {
        const char* name;
        ItemSpec spec;
        std::function<void(RenderConfig&)> edit;
        Page::Row row;
        bool RenderConfig::*member;
        _eHistoryActionType type;
        C stamp; // nullptr: no usage stamp
    } cases[] = {
        // The usage record counts the defringe switch under the horizon
        // correction's stamp and the mask under the defringe stamp.
        { "defringe", video360(), nullptr, Page::RowDefringe, &RenderConfig::defringe_on, HISTORY_DEFRINGE_ON,
            &BuriedCounterRecord::Edit_GravityCorrection_Check_Click },
        { "colour compensation", video360(), [](RenderConfig& c) { c.defringe_on = true; }, Page::RowCompensation,
            &RenderConfig::defringe_fill_color_neighbourhood, HISTORY_DEFRINGE_FILL_NEIGHBOURHOOD, nullptr },
        { "edge protection", video360(), [](RenderConfig& c) { c.defringe_on = true; }, Page::RowEdgeProtection,
            &RenderConfig::defringe_use_chroma_similarity, HISTORY_DEFRINGE_CHROMA_SIMILARITY, nullptr },
        { "colour correction", stereo(), nullptr, Page::RowColorCorrection, &RenderConfig::color_correction_on,
            HISTORY_COLOR_CORRECTION, &BuriedCounterRecord::Edit_ColorCorrection_Check_Click },
        { "invert", vr180(), nullptr, Page::RowInvert, &RenderConfig::do_flip, HISTORY_FLIP, nullptr },
        { "mask", vr180(), nullptr, Page::RowMask, &RenderConfig::use_mask, HISTORY_MASK,
            &BuriedCounterRecord::Edit_Defringe_Check_Click },
        { "AI denoise", dng(), nullptr, Page::RowAiDenoise, &RenderConfig::ai_denoise, HISTORY_AI_DENOISE, nullptr },
    };
    // For each stamp the loop below expects "empty" unless it is the one named by the case. With
    // nullptr in the case, all three must be empty, so a stamp under the wrong name fails as well
    // as a missing one.
    const C allStamps[]
        = { &BuriedCounterRecord::Edit_Defringe_Check_Click, &BuriedCounterRecord::Edit_ColorCorrection_Check_Click,
              &BuriedCounterRecord::Edit_GravityCorrection_Check_Click };
    for (const auto& c : cases) {
        DataManager::instance()->clear();
        // The history is cleared too, so the step of this case sits at index 0 and steps() can be
        // compared with 1.
        HistoryManager::instance()->clear();
        open(c.spec, c.edit);
        BuriedPointParam records = FeedbackManager::instance()->getBuriedPointParam();
        records.tasks.clear();
        BuriedTaskRecord task;
        // The stamp goes to the usage record of the item's media, so the single task carries the
        // item's file name. With the other tasks removed, the result can be read at index 0.
        task.importRecord.mediaId = c.spec.file;
        records.tasks << task;
        FeedbackManager::instance()->setBuriedPointParam(records);

        QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
        if (c.row == Page::RowDefringe) {
            // The defringe switch is worked through its check box; the other switches also react
            // to a click on the row.
            QTest::mouseClick(page->row(c.row)->findChild<QCheckBox*>(), Qt::LeftButton);
        } else {
            clickRow(c.row);
        }
        EXPECT_TRUE(current().*c.member) << c.name;
        ASSERT_EQ(steps(), 1) << c.name;
        EXPECT_EQ(HistoryManager::instance()->stepAt(0).type, c.type) << c.name;
        const BuriedCounterRecord stamps = FeedbackManager::instance()->getBuriedPointParam().tasks.at(0).importRecord;
        for (C s : allStamps) {
            EXPECT_EQ((stamps.*s).isEmpty(), s != c.stamp) << c.name;
        }
        // Switching AI denoise on announces loading once, and no other switch in the table does.
        EXPECT_EQ(loading.count(), c.row == Page::RowAiDenoise ? 1 : 0) << c.name;
        frame();
        // The undo comes after a frame, when the page has already taken over the new state, and
        // must still bring the member back to false.
        HistoryManager::instance()->backward();
        EXPECT_FALSE(current().*c.member) << c.name << " undone";
    }
}

TEST_F(MediaProcPageTest, AiDenoiseWithoutItsNetworkStaysOffAndSaysWhereItIsMissing)
{
    ASSERT_TRUE(models.ok());
    // The full path of the first file listed for the larger denoise network, which two of the
    // cases take away.
    const QString bigNetwork = QString::fromStdString(models.path()) + "/"
        + velmor::ModelFiles::denoise(velmor::BACKEND_LIBTORCH, true).first();
    const struct {
        const char* name;
        bool emptyFolder;
        bool withoutBigNetwork;
        int frameWidth; // single-lens layout: the lens is as wide
        bool on;
    } cases[] = {
        { "empty model folder", true, false, 3000, false },
        { "tiny models", false, false, 3000, true },
        { "no big network, lens of 3840", false, true, 3840, true },
        { "no big network, lens of 3841", false, true, 3841, false },
    };
    // The limit lies at a lens width of 3840: up to it the switch works without the big network,
    // and one pixel more, 3841, needs it.
    for (const auto& c : cases) {
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
        // Lives for one pass of the loop. While it exists its empty folder is the model folder the
        // page looks in; when it goes, the next case finds the tiny networks again.
        std::unique_ptr<tinymodels::StudioModelFolder> empty;
        if (c.emptyFolder) {
            empty = std::make_unique<tinymodels::StudioModelFolder>(false);
        }
        if (c.withoutBigNetwork) {
            ASSERT_TRUE(QFile::remove(bigNetwork)) << c.name;
        }
        const QString folder = QString::fromStdString(c.emptyFolder ? empty->path() : models.path());
        open(dng(), [&](RenderConfig& config) {
            // Set through the edit, before the first frame, so the page knows the lens width when
            // the row is clicked.
            config.source_info.frame_width = c.frameWidth;
            config.source_info.frame_height = c.frameWidth / 2;
        });
        // Both spies are made after the item is open, so signals sent while opening do not count.
        QSignalSpy notices(VeSignaler::instance(), &VeSignaler::sig_showInformation);
        QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
        clickRow(Page::RowAiDenoise);
        auto* row = static_cast<myWidget::AttribItemCheck*>(page->row(Page::RowAiDenoise));
        EXPECT_EQ(current().ai_denoise, c.on) << c.name;
        // The check box has to follow the refusal. Looking at the stored value alone would miss a
        // box that stays ticked while denoise is off.
        EXPECT_EQ(row->findChild<QCheckBox*>()->isChecked(), c.on) << c.name;
        EXPECT_EQ(steps(), c.on ? 1 : 0) << c.name;
        EXPECT_EQ(loading.count(), c.on ? 1 : 0) << c.name;
        if (c.on) {
            EXPECT_EQ(notices.count(), 0) << c.name;
        } else {
            ASSERT_EQ(notices.count(), 1) << c.name;
            // The message names the folder in use, so the expected text is built from the folder
            // of this case.
            EXPECT_EQ(notices.at(0).at(0).toString(),
                "The AI model this function needs is not installed. Put its files into the model folder: " + folder)
                << c.name;
            shot("mediaproc_ai_denoise_without_model");
        }
        if (c.withoutBigNetwork) {
            // Puts a file back under the same name. The last case removes it again, and that
            // removal is asserted to succeed.
            ASSERT_TRUE(tinymodels::writeFile(bigNetwork.toStdString(), "present again")) << c.name;
        }
    }
}

TEST_F(MediaProcPageTest, DefringeSwitchShowsItsRows)
{
    // Manual mode is stored while defringe is off, so switching it on has to show all five rows at
    // once, the picker and its help text included.
    open(video360(), [](RenderConfig& c) { c.defringe_manual_mode = true; });
    QCheckBox* check = page->row(Page::RowDefringe)->findChild<QCheckBox*>();
    ASSERT_TRUE(check);
    QTest::mouseClick(check, Qt::LeftButton);
    for (Page::Row n :
        { Page::RowDefringeMode, Page::RowPicker, Page::RowComment, Page::RowCompensation, Page::RowEdgeProtection }) {
        EXPECT_TRUE(page->isRowShown(n)) << n;
    }
    // The rows come and go directly on the click; no frame is delivered between the two clicks.
    // Each click adds one undo step.
    QTest::mouseClick(check, Qt::LeftButton);
    for (Page::Row n :
        { Page::RowDefringeMode, Page::RowPicker, Page::RowComment, Page::RowCompensation, Page::RowEdgeProtection }) {
        EXPECT_FALSE(page->isRowShown(n)) << n;
    }
    EXPECT_EQ(steps(), 2);
}

// ------------------------------------------------------------------ sliders

TEST_F(MediaProcPageTest, ConvergenceDragShowsTheOverlayOnlyWhileHeld)
{
    open(stereo());
    myWidget::AttribItemSlider* row = page->slider(Page::RowConvergence);
    QSlider* slider = row->slider();
    // The press has to hit the handle: a press on the groove moves the slider by a step and does
    // not count as holding it down.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handleCentre(slider));
    ASSERT_TRUE(slider->isSliderDown());
    EXPECT_TRUE(current().show_3Dpreview) << "pressed: overlay on";
    // Frames while held leave the page alone.
    edit([](RenderConfig& c) { c.color_correction_on = true; });
    EXPECT_FALSE(static_cast<myWidget::AttribItemCheck*>(page->row(Page::RowColorCorrection))->isChecked());
    for (int v : { 10, 20, 30 }) {
        // While the slider is down this reports a move for each value, as a real drag would, and
        // every move may start work for the stereo worker.
        slider->setSliderPosition(v);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handleCentre(slider));
    EXPECT_FALSE(current().show_3Dpreview) << "released: overlay off";
    EXPECT_EQ(current().parallax_adjust, 30);
    // Leaves time for a task started by the values 10 or 20. If one finished late, it would
    // overwrite the final 30.
    QTest::qWait(50);
    EXPECT_EQ(current().parallax_adjust, 30) << "no older task lands after the release";
    EXPECT_EQ(steps(), 0) << "convergence pushes no undo step";

    // With the overlay already on, it stays on.
    edit([](RenderConfig& c) { c.show_3Dpreview = true; });
    dragSlider(slider, { -5, -12 });
    // Polls instead of reading once, so a value that arrives after the drag has returned is
    // accepted too.
    EXPECT_TRUE(waitFor([] { return current().parallax_adjust == -12; }));
    // The release goes back to the overlay state found at the press; it does not simply switch the
    // overlay off.
    EXPECT_TRUE(current().show_3Dpreview);
}

TEST_F(MediaProcPageTest, ParallelViewSliderShowsAndStoresItsValue)
{
    open(stereo(), [](RenderConfig& c) {
        c.stereo_mode = 5;
        c.parallel_eye_translation = 17;
    });
    myWidget::AttribItemSlider* row = page->slider(Page::RowParallel);
    // The row reads 17 before it is touched, so the first drag starts from the item's value and
    // not from a default.
    EXPECT_EQ(row->getValue(), 17) << "the stored value after opening";
    dragSlider(row->slider(), { 20, -33 });
    EXPECT_TRUE(waitFor([] { return current().parallel_eye_translation == -33; }));
    // Unlike the convergence slider, this one leaves the overlay off, and it pushes no undo step
    // either.
    EXPECT_FALSE(current().show_3Dpreview);
    EXPECT_EQ(steps(), 0);
}

TEST_F(MediaProcPageTest, VrConvergenceUsesItsOwnRow)
{
    open(vr180());
    EXPECT_FALSE(page->isRowShown(Page::RowConvergence));
    dragSlider(page->slider(Page::RowVrConvergence)->slider(), { 8, 14 });
    // VR180 items have a row of their own, but it writes the same parallax_adjust as the stereo
    // camera's row.
    EXPECT_EQ(current().parallax_adjust, 14);
    EXPECT_FALSE(current().show_3Dpreview);
}

// ------------------------------------------------------------------ reset

// Every option of the page away from what the reset gives.
void editEveryOption(RenderConfig& c)
{
    c.defringe_on = true;
    // Manual mode, and the flip below, are changed here although the reset keeps them; a reset
    // that goes too far would show up in these two.
    c.defringe_manual_mode = true;
    c.defringe_fill_color_neighbourhood = true;
    c.defringe_use_chroma_similarity = true;
    c.use_mask = true;
    c.do_flip = true;
    // Code 3 and 25.0 belong together, as the entry "25" of the frame-rate combo stores them.
    c.em_videoType = 3;
    c.fps = 25.0;
    c.stereo_mode = 0;
    c.color_correction_on = true;
    c.mainview_params_reframe.fov = 80.0f;
    c.mainview_params_reframe.center_pos = -0.2f;
}

TEST_F(MediaProcPageTest, ResetIsOneUndoStepResetsTheReframedViewAndKeepsFlipAndColours)
{
    open(vr180(), [](RenderConfig& c) {
        editEveryOption(c);
        // A square frame matches the single-eye mode set above, so the reset has to change mode,
        // ratio and height together.
        c.aspect_ratio = 1.0f;
        c.dst_width = 1920;
        c.dst_height = 1920;
        c.parallax_adjust = 9;
        c.defringe_info.colors = { cv::Vec3b(200, 10, 120) };
    });
    EXPECT_EQ(page->fpsCombo()->getCurString(), QStringLiteral("25"));
    // Taken before the click, as the later checks need the state from which the reset started.
    const RenderConfig before = current();
    BuriedPointParam records = FeedbackManager::instance()->getBuriedPointParam();
    records.tasks.clear();
    BuriedTaskRecord task;
    task.importRecord.mediaId = vr180().file;
    records.tasks << task;
    FeedbackManager::instance()->setBuriedPointParam(records);
    QTest::mouseClick(static_cast<myWidget::AttribItemHead*>(page->row(Page::RowHead))->resetButton(), Qt::LeftButton);
    // Usage stamps "off" for each group the item has: defringe (0) under the
    // horizon correction's stamp, the mask (1) under the defringe stamp,
    // stereo (4) under the colour correction's.
    const BuriedCounterRecord stamps = FeedbackManager::instance()->getBuriedPointParam().tasks.at(0).importRecord;
    // The stamp must be present exactly when the group applied to the item before the reset, so
    // the expectation follows the page's own rule for this group.
    EXPECT_EQ(!stamps.Edit_GravityCorrection_Uncheck_Click.isEmpty(), page->isGroupValidate(before, 0));
    EXPECT_TRUE(page->isGroupValidate(before, 1));
    EXPECT_FALSE(stamps.Edit_Defringe_Uncheck_Click.isEmpty());
    EXPECT_EQ(!stamps.Edit_ColorCorrection_Uncheck_Click.isEmpty(), page->isGroupValidate(before, 4));
    EXPECT_TRUE(stamps.Edit_Defringe_Check_Click.isEmpty() && stamps.Edit_GravityCorrection_Check_Click.isEmpty());
    ASSERT_EQ(steps(), 1);
    // Two actions for the reframed view, nine for the options (defringe, its two sub-switches,
    // mask, frame-rate code, rate, stereo mode, colour correction and AI denoise) and three for
    // ratio, width and height: 2 + 9 + 3 = 14.
    EXPECT_EQ(actionCount(), 14) << "the reframed view, nine options and the VR180 side-by-side size";
    ASSERT_GE(actionCount(), 2);
    EXPECT_EQ(actionAt(0).type, HISTORY_REFRAME_FOV);
    EXPECT_EQ(actionAt(1).type, HISTORY_REFRAME_CENTER);
    const RenderConfig after = current();
    EXPECT_FALSE(after.defringe_on);
    EXPECT_FALSE(after.defringe_fill_color_neighbourhood);
    EXPECT_FALSE(after.defringe_use_chroma_similarity);
    EXPECT_FALSE(after.use_mask);
    EXPECT_EQ(after.em_videoType, 0);
    // The rate comes from the source, 29.97, and not from the 30.0 that open() stores at first.
    EXPECT_DOUBLE_EQ(after.fps, 29.97);
    EXPECT_EQ(after.stereo_mode, 2);
    EXPECT_FLOAT_EQ(after.aspect_ratio, 2.0f);
    EXPECT_EQ(after.dst_width, 1920);
    EXPECT_EQ(after.dst_height, 960);
    EXPECT_FALSE(after.color_correction_on);
    // The reframed view's field of view and centre.
    EXPECT_FLOAT_EQ(after.mainview_params_reframe.fov, 100.0f);
    EXPECT_FLOAT_EQ(after.mainview_params_reframe.center_pos, 0.0f);
    // Kept: flip, manual mode, colours and convergence.
    EXPECT_TRUE(after.do_flip);
    EXPECT_TRUE(after.defringe_manual_mode);
    EXPECT_EQ(after.defringe_info.colors, before.defringe_info.colors);
    EXPECT_EQ(after.parallax_adjust, 9);
    frame();
    EXPECT_EQ(page->fpsCombo()->getCurString(), QStringLiteral("Original"));
    EXPECT_EQ(page->modeCombo()->getCurString(), QStringLiteral("Side by side"));

    // A single undo has to bring back all fourteen actions, which is why the checks below cover
    // members from every part of the group.
    HistoryManager::instance()->backward();
    const RenderConfig undone = current();
    EXPECT_TRUE(undone.defringe_on && undone.use_mask && undone.color_correction_on);
    EXPECT_EQ(undone.em_videoType, 3);
    EXPECT_DOUBLE_EQ(undone.fps, 25.0);
    EXPECT_EQ(undone.stereo_mode, 0);
    EXPECT_FLOAT_EQ(undone.aspect_ratio, 1.0f);
    EXPECT_EQ(undone.dst_height, 1920);
    EXPECT_FLOAT_EQ(undone.mainview_params_reframe.fov, 80.0f);
    EXPECT_FLOAT_EQ(undone.mainview_params_reframe.center_pos, -0.2f);

    // Without an item the reset changes nothing.
    DataManager::instance()->clear();
    HistoryManager::instance()->clear();
    // Called directly, without a click: with no current item it has to return before it pushes
    // anything.
    page->onResetBtnClicked();
    EXPECT_EQ(steps(), 0);
}

TEST_F(MediaProcPageTest, ResetOfAnOrdinaryItemIsUndoneAndRedoneWhole)
{
    // What the reset and its undo touch, and the frame size, which the reset
    // of an item that is not VR180 leaves alone.
    const auto members = [](const RenderConfig& c) {
        // One text holds every member, so a single comparison covers them all and a failure prints
        // both states. The stream writes six digits, which hides the rounding of a rate that an
        // undo carries as a float: 29.97 prints the same either way.
        std::ostringstream s;
        s << "fov " << c.mainview_params_reframe.fov << " centre " << c.mainview_params_reframe.center_pos
          << " defringe " << c.defringe_on << c.defringe_fill_color_neighbourhood << c.defringe_use_chroma_similarity
          << " mask " << c.use_mask << " rate " << c.em_videoType << "/" << c.fps << " stereo " << c.stereo_mode
          << " colour " << c.color_correction_on << " denoise " << c.ai_denoise << " flip " << c.do_flip
          << " manual " << c.defringe_manual_mode << " ratio " << c.aspect_ratio << " size " << c.dst_width << "x"
          << c.dst_height;
        return s.str();
    };
    const ItemSpec items[] = { video360(), photo360(), dng() };
    for (const ItemSpec& spec : items) {
        SCOPED_TRACE(spec.file.toStdString());
        DataManager::instance()->clear();
        HistoryManager::instance()->clear();
        open(spec, [](RenderConfig& c) {
            editEveryOption(c);
            c.ai_denoise = true;
            // The ratio of 16:9 and the 1920x1080 frame fit neither VR180 layout, so a reset that
            // resized this item would change the text.
            c.aspect_ratio = 16.0f / 9.0f;
            c.dst_width = 1920;
            c.dst_height = 1080;
        });
        const RenderConfig before = current();
        QTest::mouseClick(
            static_cast<myWidget::AttribItemHead*>(page->row(Page::RowHead))->resetButton(), Qt::LeftButton);
        ASSERT_EQ(steps(), 1);
        // Two for the reframed view and nine options. The three actions for ratio, width and
        // height, which make 14 for VR180, are absent.
        EXPECT_EQ(actionCount(), 11) << "the reframed view and nine options, no frame size";
        // The expected state starts as a copy of the state before the click, and just the members
        // that the reset covers are replaced. Flip, manual mode, ratio and size therefore have to
        // come through unchanged.
        RenderConfig reset = before;
        reset.mainview_params_reframe.fov = 100.0f;
        reset.mainview_params_reframe.center_pos = 0.0f;
        reset.defringe_on = reset.defringe_fill_color_neighbourhood = reset.defringe_use_chroma_similarity = false;
        reset.use_mask = false;
        reset.em_videoType = 0;
        reset.fps = 29.97;
        reset.stereo_mode = 2;
        reset.color_correction_on = false;
        reset.ai_denoise = false;
        EXPECT_EQ(members(current()), members(reset));
        frame();

        // One undo brings every member back; one redo resets them again.
        HistoryManager::instance()->backward();
        // The undo may start work in the global thread pool; reading the config before that work
        // ends could catch a state that still changes.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(members(current()), members(before));
        frame();
        const bool video = spec.type == SourceInfo::MEDIA_TYPE_VIDEO;
        // Stills do not show the frame-rate rows, so the combo's text is checked for the video
        // alone.
        if (video) {
            EXPECT_EQ(page->fpsCombo()->getCurString(), QStringLiteral("25"));
        }
        HistoryManager::instance()->forward();
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(members(current()), members(reset));
        frame();
        if (video) {
            EXPECT_EQ(page->fpsCombo()->getCurString(), QStringLiteral("Original"));
        }
    }
}

TEST_F(MediaProcPageTest, CloseButtonClosesThePanel)
{
    open(video360());
    // The spy listens on the stack and not on the page, so the click has to travel from the head
    // row through the page to the panel.
    QSignalSpy closed(stack.get(), &SettingWidget2::s_close);
    QTest::mouseClick(static_cast<myWidget::AttribItemHead*>(page->row(Page::RowHead))->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(steps(), 0);
}

// ------------------------------------------------------------------ manual defringe

TEST_F(MediaProcPageTest, ManualPickingPreviousAndCommitOnLeavingThePage)
{
    open(video360(), [](RenderConfig& c) { c.defringe_on = true; });
    EXPECT_TRUE(page->autoButton()->isChecked());
    EXPECT_FALSE(page->isRowShown(Page::RowPicker));
    QTest::mouseClick(page->manualButton(), Qt::LeftButton);
    EXPECT_TRUE(current().defringe_manual_mode);
    EXPECT_TRUE(page->manualButton()->isChecked());
    EXPECT_FALSE(page->autoButton()->isChecked());
    EXPECT_TRUE(page->isRowShown(Page::RowPicker));
    EXPECT_TRUE(page->isRowShown(Page::RowComment));
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(HistoryManager::instance()->stepAt(0).type, HISTORY_DEFRINGE_MANUAL);
    frame();
    // Previous needs a pending colour and Reset needs a pending or a committed one; here there are
    // none of either.
    EXPECT_FALSE(page->backwardButton()->isEnabled());
    EXPECT_FALSE(page->clearButton()->isEnabled());

    QSignalSpy picker(VeSignaler::instance(), &VeSignaler::sig_colorPicker);
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    EXPECT_TRUE(picking());
    ASSERT_EQ(picker.count(), 1);
    EXPECT_TRUE(picker.at(0).at(0).toBool());
    EXPECT_FALSE(page->row(Page::RowCompensation)->isEnabled()) << "no colour compensation while picking";
    // A second switch-on changes nothing more.
    page->setFetch(true, true);
    EXPECT_EQ(picker.count(), 1);

    pick(200, 20, 180);
    pick(30, 40, 220);
    pick(10, 200, 90);
    frame();
    EXPECT_TRUE(page->pickerButton()->isChecked());
    EXPECT_TRUE(page->backwardButton()->isEnabled());
    EXPECT_TRUE(page->clearButton()->isEnabled());
    shot("setting_page_mediaproc_defringe_picking");
    // Previous takes back the newest pending colour: three were picked, and the first two remain.
    QTest::mouseClick(page->backwardButton(), Qt::LeftButton);
    ASSERT_EQ(current().defringe_info.picked_colors.size(), 2u);
    // Counted after the picks and Previous, which add steps of their own, so the difference below
    // belongs to the commit alone.
    const int beforeLeaving = steps();

    // Another page: picking ends, the two colours are committed as one step.
    stack->showType(eSettingColor);
    EXPECT_FALSE(picking());
    EXPECT_EQ(picker.count(), 2);
    EXPECT_FALSE(picker.at(1).at(0).toBool());
    EXPECT_TRUE(page->row(Page::RowCompensation)->isEnabled());
    const _DefringeInfo committed = current().defringe_info;
    EXPECT_EQ(committed.colors, (std::vector<cv::Vec3b> { { 200, 20, 180 }, { 30, 40, 220 } }));
    EXPECT_TRUE(committed.picked_colors.empty());
    EXPECT_EQ(steps(), beforeLeaving + 1);
    EXPECT_EQ(saves() > 0, true);
    HistoryManager::instance()->backward();
    EXPECT_TRUE(current().defringe_info.colors.empty());
    // Undoing the commit returns the two colours to the pending list although picking is off. The
    // redo that follows commits them again, which the Reset part below relies on.
    EXPECT_EQ(current().defringe_info.picked_colors.size(), 2u);
    HistoryManager::instance()->forward();

    // Reset empties the committed list with picking off; once more does nothing.
    stack->showType(eSettingMediaProc);
    frame();
    // Nothing is pending after the commit, so Previous is off, while Reset stays on for the
    // committed colours.
    EXPECT_FALSE(page->backwardButton()->isEnabled());
    ASSERT_TRUE(page->clearButton()->isEnabled());
    const int beforeReset = steps();
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(current().defringe_info.colors.empty());
    EXPECT_EQ(steps(), beforeReset + 1);
    // The slots are called directly because a disabled button ignores clicks; both have to find
    // nothing to do and push no step.
    page->slot_clearBtnClicked();
    page->slot_backwardBtnClicked();
    EXPECT_EQ(steps(), beforeReset + 1);
}

TEST_F(MediaProcPageTest, AutoAndDefringeOffEndPicking)
{
    open(video360(), [](RenderConfig& c) {
        c.defringe_on = true;
        c.defringe_manual_mode = true;
    });
    // Auto: picking ends with the colours kept; a step even without a change.
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    pick(1, 90, 200);
    QTest::mouseClick(page->autoButton(), Qt::LeftButton);
    EXPECT_FALSE(picking());
    EXPECT_FALSE(current().defringe_manual_mode);
    // Choosing Auto commits the pending colour instead of dropping it, although automatic mode
    // hides the picker row.
    EXPECT_EQ(current().defringe_info.colors.size(), 1u);
    EXPECT_FALSE(page->isRowShown(Page::RowPicker));
    const int steps1 = steps();
    // Auto is already chosen, and the click still adds a step; only the total is compared, not the
    // content.
    QTest::mouseClick(page->autoButton(), Qt::LeftButton);
    EXPECT_EQ(steps(), steps1 + 1);

    // Defringe off while the picker is on: colours committed first.
    QTest::mouseClick(page->manualButton(), Qt::LeftButton);
    frame();
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    ASSERT_TRUE(picking());
    pick(5, 60, 250);
    QTest::mouseClick(page->row(Page::RowDefringe)->findChild<QCheckBox*>(), Qt::LeftButton);
    EXPECT_FALSE(picking());
    EXPECT_FALSE(current().defringe_on);
    // One colour was committed through Auto above, and this pick adds the second: a commit appends
    // to the list and does not replace it.
    EXPECT_EQ(current().defringe_info.colors.size(), 2u);
    EXPECT_TRUE(current().defringe_info.picked_colors.empty());

    // Picking off without pending colours: only the switch changes.
    edit([](RenderConfig& c) { c.defringe_on = true; });
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    const int steps2 = steps();
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    EXPECT_FALSE(picking());
    EXPECT_EQ(steps(), steps2);
}

TEST_F(MediaProcPageTest, AnotherItemEndsPickingAndKeepsTheColoursOfTheItemPickedOn)
{
    const int first = open(video360(), [](RenderConfig& c) {
        c.defringe_on = true;
        c.defringe_manual_mode = true;
    });
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    pick(250, 10, 10);
    pick(10, 10, 250);
    // The new item is current before the active-item signal arrives.
    const int second = open(photo360());
    QSignalSpy picker(VeSignaler::instance(), &VeSignaler::sig_colorPicker);
    emit VeSignaler::instance()->sig_activeSource(second);
    EXPECT_FALSE(picking());
    ASSERT_EQ(picker.count(), 1);
    // Read by index, since the second item is the current one by now. The page has to remember
    // which item was picked on, or the colours would be committed to the wrong one.
    const RenderConfig a = DataManager::instance()->getRenderConfigByIndex(first);
    EXPECT_EQ(a.defringe_info.colors.size(), 2u) << "the first item's colours are kept";
    EXPECT_TRUE(a.defringe_info.picked_colors.empty());
    const RenderConfig b = current();
    EXPECT_TRUE(b.defringe_info.colors.empty() && b.defringe_info.picked_colors.empty())
        << "nothing lands on the new item";

    // The usual order: the signal while the picked item is still current.
    edit([](RenderConfig& c) {
        c.defringe_on = true;
        c.defringe_manual_mode = true;
    });
    QTest::mouseClick(page->pickerButton(), Qt::LeftButton);
    ASSERT_TRUE(picking());
    pick(90, 10, 200);
    const int before = steps();
    // The signal names the first item while the photo is still current, so the colour has to be
    // committed to the photo, which current() returns.
    emit VeSignaler::instance()->sig_activeSource(first);
    EXPECT_FALSE(picking());
    EXPECT_EQ(current().defringe_info.colors.size(), 1u);
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(MediaProcPageTest, PickingWithoutAnItemOnlySwitches)
{
    // The picking flag lives in the program config and not in an item, so it can change without
    // one. The slots below work on an item and must return without storing, saving or pushing
    // anything.
    page->setFetch(true, true);
    EXPECT_TRUE(picking());
    page->setFetch(false, true);
    EXPECT_FALSE(picking());
    page->slot_manualBtnClicked();
    page->slot_autoBtnClicked();
    page->slot_backwardBtnClicked();
    page->slot_clearBtnClicked();
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(saves(), 0);
}

// ------------------------------------------------------------------ help text

QStringList commentImages(QTextEdit* edit)
{
    QStringList names;
    // Pictures in a QTextDocument are fragments whose character format is an image format, so the
    // walk goes through every block and every fragment in it. The names come back in reading
    // order.
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                const QTextImageFormat image = format.toImageFormat();
                EXPECT_EQ(image.width(), 16.0);
                EXPECT_EQ(image.height(), 16.0);
                // The picture behind the name must be registered with the document; a name alone
                // would draw no icon.
                EXPECT_FALSE(edit->document()->resource(QTextDocument::ImageResource, QUrl(image.name())).isNull())
                    << image.name().toStdString();
                names << image.name();
            }
        }
    }
    return names;
}

TEST_F(MediaProcPageTest, HelpTextFollowsLanguageAndWidth)
{
    open(video360(), [](RenderConfig& c) {
        c.defringe_on = true;
        c.defringe_manual_mode = true;
    });
    QTextEdit* edit = page->commentEdit();
    const QString text = edit->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Click the fringe"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\" + \""))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("to drag the view while picking."))) << text.toStdString();
    EXPECT_EQ(commentImages(edit), (QStringList { QStringLiteral("ctrlImage"), QStringLiteral("mouseImage") }));
    // Measures the laid-out text anew on each call, rounded up, plus 2 pixels. The row is expected
    // to match it after every change of width.
    const auto docHeight = [edit] { return int(std::ceil(edit->document()->size().height())) + 2; };
    EXPECT_EQ(page->row(Page::RowComment)->height(), docHeight());
    EXPECT_EQ(page->row(Page::RowParallel)->height(), 52) << "English wraps the parallel-view caption";

    // A narrower page wraps the text onto more lines; the row follows.
    const int wide = page->row(Page::RowComment)->height();
    stack->setFixedWidth(200);
    QApplication::processEvents();
    // Both sides are read again on each poll, because the text wraps first and the row's height
    // may follow a little later.
    EXPECT_TRUE(waitFor([&] { return page->row(Page::RowComment)->height() == docHeight(); }));
    EXPECT_GT(page->row(Page::RowComment)->height(), wide);
    // Back to the width set by the fixture before the German captions are checked, because the row
    // heights depend on how the text wraps.
    stack->setFixedWidth(286);
    QApplication::processEvents();

    auto* language = velmor::VeLanguageManager::instance();
    // The page is open during the switch and has to replace its texts by itself; no item is
    // reopened and no frame is delivered.
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_TRUE(edit->toPlainText().startsWith(QStringLiteral("Klicken Sie"))) << edit->toPlainText().toStdString();
    EXPECT_EQ(commentImages(edit).size(), 2);
    // 36 against the 52 of English: the German caption does not take the additional line.
    EXPECT_EQ(page->row(Page::RowParallel)->height(), 36);
    EXPECT_EQ(page->autoButton()->text(), QStringLiteral("Auto"));
    EXPECT_EQ(page->manualButton()->text(), QStringLiteral("Manuell"));
    EXPECT_EQ(page->fpsCombo()->getString(0), QStringLiteral("Original"));
    shot("setting_page_mediaproc_german");
    // The language belongs to a singleton that later tests share, so it goes back to English, and
    // this also checks the way back.
    language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(page->manualButton()->text(), QStringLiteral("Manual"));
    EXPECT_EQ(page->backwardButton()->toolTip(), QStringLiteral("Previous"));
    EXPECT_EQ(page->clearButton()->toolTip(), QStringLiteral("Reset"));
}

TEST_F(MediaProcPageTest, DngWithAiDenoise)
{
    open(dng(), [](RenderConfig& c) {
        c.defringe_on = true;
        c.ai_denoise = true;
    });
    // The switch shows the stored value after the first frame, without a click.
    EXPECT_TRUE(static_cast<myWidget::AttribItemCheck*>(page->row(Page::RowAiDenoise))->isChecked());
    shot("setting_page_mediaproc_dng");
}

} // namespace
