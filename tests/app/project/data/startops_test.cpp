// The start operations of the store: the jobs they send, the job type they
// leave, the refusals, the export-start wait, and many threads at once.

#include "app/project/data/datamanager.h"
#include "tests/app/project/data/store_fixtures.h"

#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>

namespace {

// The same process-wide instance the other tests use, so items, job type and timeout outlive a
// test unless they are put back.
DataManager* opsStore()
{
    return DataManager::instance();
}

// Gives each test an empty store with no background work running and no export start pending. The
// members matter in that order: the pool has to be idle before clear(), since work still running
// could otherwise add to or read from the store afterwards.
class StartOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QThreadPool::globalInstance()->waitForDone();
        opsStore()->clear();
        // The value is in milliseconds. A minute is far longer than the tests wait for a cancel,
        // so a cancel that returns sooner was released and did not time out. It also undoes the 50
        // that CancelGivesUpWaitingAfterTheBound leaves in the store.
        opsStore()->setStitchStartTimeout(60000);
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        // Some tests end with an export start still pending. Ending it here keeps a later
        // stopStitch from waiting for it.
        opsStore()->setStitchStarted();
        opsStore()->clear();
    }
    // Item 0 with 300 frames whose stored frame is 120.
    void addItem()
    {
        // The stored frame 120, the last frame 299 and the export range 5 to 50 are all different,
        // so the index found in a job shows where it was taken from.
        RenderConfig config = fixtures::storeItem(dir, 0, 300);
        config.cur_frm_idx = 120;
        config.start_frm_idx = 5;
        config.end_frm_idx = 50;
        opsStore()->addRenderConfig(config, false);
    }
    QTemporaryDir dir;
};

// One start operation with the state before it and what must follow. The before and after types
// are set and checked around run, and the fields from type to canDrop describe the job it sends.
struct StartCase {
    const char* name;
    RenderJob::JobType before;
    std::function<void()> run;
    const char* signal; // nullptr: nothing is sent
    // This field and the next three are compared only when a signal is expected; in rows without
    // one they are placeholders.
    RenderJob::JobType type;
    // Also the expected current index, since a job begins at its first frame.
    int first;
    int last;
    bool canDrop;
    RenderJob::JobType after;
    // Text that must appear among the messages, or nullptr when none is checked for.
    const char* warning;
};

// Runs the operations one by one, each from a chosen job type. A refused operation sends nothing
// and leaves the type as it was. A refresh during playback is dropped in the same way but without
// a warning being expected. A cancel does send a job of type JOB_END, yet the store keeps the type
// it had before.
TEST_F(StartOpsTest, JobsTypesAndDropFlags)
{
    // Static storage lets the lambdas in the table use it without a capture. It gets its value
    // inside the loop, before run is called.
    static RenderConfig exportConfig;
    // An index of -1 means the stored frame, 120. A seek is held within the 300 frames, so -7
    // becomes 0 and 10000 becomes 299, while its end index stays at 120. Opening at frame 30 sets
    // both ends to 30 instead. Playback is not clamped: starting at 300 or -1 is refused, and so
    // is a range that ends before it starts. Playing from 0 runs to 300 - 1 = 299, and an export
    // takes 5 and 50 from its configuration.
    const std::vector<StartCase> cases = {
        { "open at stored frame", RenderJob::JOB_PLAY, [] { opsStore()->startPreview(0, -1, false, true); },
            "previewAt", RenderJob::JOB_PREVIEW, 120, 120, false, RenderJob::JOB_PREVIEW, nullptr },
        { "open at a frame", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreview(0, 30, true, false); }, "previewAt",
            RenderJob::JOB_PREVIEW, 30, 30, false, RenderJob::JOB_PREVIEW, nullptr },
        { "seek to stored frame", RenderJob::JOB_REFRESH, [] { opsStore()->startPreviewAt(-1, false); }, "previewAt",
            RenderJob::JOB_PREVIEW, 120, 120, true, RenderJob::JOB_PREVIEW, nullptr },
        { "seek below 0", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreviewAt(-7, false); }, "previewAt",
            RenderJob::JOB_PREVIEW, 0, 120, true, RenderJob::JOB_PREVIEW, nullptr },
        { "seek past the end", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreviewAt(10000, true); }, "previewAt",
            RenderJob::JOB_PREVIEW, 299, 120, true, RenderJob::JOB_PREVIEW, nullptr },
        { "refresh", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreviewUpdate(); }, "previewUpdate",
            RenderJob::JOB_REFRESH, 120, 120, true, RenderJob::JOB_REFRESH, nullptr },
        { "refresh during playback", RenderJob::JOB_PLAY, [] { opsStore()->startPreviewUpdate(); }, nullptr,
            RenderJob::JOB_REFRESH, 0, 0, false, RenderJob::JOB_PLAY, nullptr },
        { "screenshot", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreviewScreenShot("/tmp/shot.png", 640, 320); },
            "previewUpdate", RenderJob::JOB_REFRESH, 120, 120, true, RenderJob::JOB_REFRESH, nullptr },
        { "calibration", RenderJob::JOB_PREVIEW, [] { opsStore()->startPreviewCalibration("/tmp/calibration"); },
            "previewUpdate", RenderJob::JOB_REFRESH, 120, 120, false, RenderJob::JOB_REFRESH, nullptr },
        { "play", RenderJob::JOB_PREVIEW, [] { opsStore()->startContinuousPreview(0); }, "continuousPreview",
            RenderJob::JOB_PLAY, 0, 299, false, RenderJob::JOB_PLAY, nullptr },
        { "play from the end", RenderJob::JOB_PREVIEW, [] { opsStore()->startContinuousPreview(300); }, nullptr,
            RenderJob::JOB_PLAY, 0, 0, false, RenderJob::JOB_PREVIEW, "startIndex:300 is inValid" },
        { "play from -1", RenderJob::JOB_REFRESH, [] { opsStore()->startContinuousPreview(-1); }, nullptr,
            RenderJob::JOB_PLAY, 0, 0, false, RenderJob::JOB_REFRESH, "startIndex:-1 is inValid" },
        { "range", RenderJob::JOB_PREVIEW, [] { opsStore()->startRangePreview(10, 20); }, "continuousPreview",
            RenderJob::JOB_PLAY, 10, 20, false, RenderJob::JOB_PLAY, nullptr },
        { "range ending before its start", RenderJob::JOB_PREVIEW, [] { opsStore()->startRangePreview(10, 5); },
            nullptr, RenderJob::JOB_PLAY, 0, 0, false, RenderJob::JOB_PREVIEW, "endIndex:5 is inValid" },
        { "range from past the end", RenderJob::JOB_PREVIEW, [] { opsStore()->startRangePreview(400, 410); }, nullptr,
            RenderJob::JOB_PLAY, 0, 0, false, RenderJob::JOB_PREVIEW, "startIndex:400 is inValid" },
        { "export", RenderJob::JOB_PREVIEW, [] { opsStore()->startStitch(exportConfig, OutputInfo()); },
            "startStitching", RenderJob::JOB_EXPORT, 5, 50, false, RenderJob::JOB_EXPORT, nullptr },
        { "cancel", RenderJob::JOB_PLAY, [] { opsStore()->stopStitch(); }, "cancelStitching", RenderJob::JOB_END, -1,
            -1, false, RenderJob::JOB_PLAY, nullptr },
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Operations change the stored item and the job type, so each case starts over with a new
        // item.
        opsStore()->clear();
        // The item added to the empty store becomes the current one, which the operations without
        // an item index depend on.
        addItem();
        exportConfig = opsStore()->getCurRenderConfig();
        // Set before the recorder exists, so this change is not counted among the type changes
        // checked below.
        opsStore()->setCurJobType(c.before);
        fixtures::StoreRecorder recorder;
        fixtures::QtMessages messages;
        c.run();
        // The export case leaves a start pending, and without this call the cancel case after it
        // could wait for it until the timeout.
        opsStore()->setStitchStarted();
        const auto jobs = recorder.jobs();
        if (c.warning) {
            EXPECT_TRUE(messages.contains(c.warning));
        }
        EXPECT_EQ(opsStore()->getCurJobType(), c.after);
        // A change is reported once, and only if the type really differs: a seek that finds
        // JOB_PREVIEW and leaves JOB_PREVIEW must report nothing.
        const bool changed = c.after != c.before;
        EXPECT_EQ(recorder.typeChanges().size(), changed ? 1u : 0u);
        if (changed && !recorder.typeChanges().empty()) {
            EXPECT_EQ(recorder.typeChanges()[0], c.after);
        }
        if (!c.signal) {
            EXPECT_TRUE(jobs.empty());
            // There is no job to look at, so the comparisons below are skipped.
            continue;
        }
        // Has to stop the test when it fails, because the lines below read element 0.
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].signal, c.signal);
        const RenderJob& job = *jobs[0].job;
        EXPECT_EQ(job.jobType, c.type);
        EXPECT_EQ(job.start_idx, c.first);
        EXPECT_EQ(job.cur_idx, c.first);
        EXPECT_EQ(job.end_idx, c.last);
        EXPECT_EQ(job.canDrop, c.canDrop);
        EXPECT_EQ(job.renderConfig.source_info.source_index, 0);
    }
}

TEST_F(StartOpsTest, RequestDataCarriedByTheJobs)
{
    addItem();
    fixtures::StoreRecorder recorder;
    // The last two arguments end up in rawTip and itemOpened of the job.
    opsStore()->startPreview(0, -1, true, true);
    opsStore()->startPreviewAt(3, true);
    opsStore()->startPreviewScreenShot("/tmp/shot.png", 640, 320);
    opsStore()->startPreviewCalibration("/tmp/calibration");
    const auto jobs = recorder.jobs();
    // The jobs are listed in the order of the calls: 0 is the opening, 1 the seek, 2 the
    // screenshot and 3 the calibration.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_TRUE(jobs[0].job->rawTip);
    EXPECT_TRUE(jobs[0].job->itemOpened);
    EXPECT_TRUE(jobs[1].job->seek);
    EXPECT_FALSE(jobs[1].job->itemOpened);
    EXPECT_EQ(jobs[2].job->screenshotPath, QString("/tmp/shot.png"));
    EXPECT_EQ(jobs[2].job->renderConfig.dst_width, 640);
    EXPECT_EQ(jobs[2].job->renderConfig.dst_height, 320);
    // Screenshot and calibration are sent by the same signal, so each job must carry its own path
    // and leave the other one empty.
    EXPECT_TRUE(jobs[2].job->calibrationFolder.isEmpty());
    EXPECT_EQ(jobs[3].job->calibrationFolder, QString("/tmp/calibration"));
    EXPECT_TRUE(jobs[3].job->screenshotPath.isEmpty());
    // The screenshot size is the job's own; the stored item keeps the preview size.
    EXPECT_EQ(opsStore()->getCurRenderConfig().dst_width, 1920);
}

TEST_F(StartOpsTest, OpeningSetsPreviewSizeOpensReadersAndMakesTheItemCurrent)
{
    struct Case {
        int projMode;
        float ratio;
        int width;
        int height;
    };
    // The longer side is always 1920 and the ratio gives the other: 1920 / 2 = 960 and 1920 / (16
    // / 9) = 1080 for wide pictures, 1920 x 0.5 = 960 as the width for a tall one.
    for (const Case& c : { Case { 3, 2.0f, 1920, 960 }, Case { 2, 16.0f / 9.0f, 1920, 1080 },
             Case { 2, 0.5f, 960, 1920 }, Case { 4, 1.0f, 1920, 1920 } }) {
        opsStore()->clear();
        // Two items are stored although one is opened, so the count that the reader slot asks for
        // must be 2.
        for (int i = 0; i < 2; ++i) {
            RenderConfig config = fixtures::storeItem(dir, i);
            config.proj_mode = c.projMode;
            config.aspect_ratio = c.ratio;
            opsStore()->addRenderConfig(config, false);
        }
        ProgramConfig program = opsStore()->getProgramConfig();
        // Turned on beforehand so that the check at the end can see opening turn it off.
        program.colorFetch = true;
        opsStore()->setProgramConfig(program);

        // The connection ends with this object at the end of the pass. Without it the lambda would
        // stay connected and refer to a readerCount that no longer exists.
        QObject context;
        // Stays at -1 if the slot is never called, which the check for 2 would then report.
        int readerCount = -1;
        // With a direct connection the slot runs inside startPreview, on the same thread. The
        // store must therefore not hold a lock that getRenderConfigCount needs while it sends this
        // signal, and it must use the record only after the slot has filled it.
        QObject::connect(
            opsStore(), &DataManager::openReader, &context,
            [&](SourceInfo& info) {
                // The reader asks the store while it opens and fills the item in place.
                readerCount = opsStore()->getRenderConfigCount();
                info.lens_width = 777;
            },
            Qt::DirectConnection);
        fixtures::StoreRecorder recorder;
        opsStore()->startPreview(0, -1, false, true);
        EXPECT_EQ(readerCount, 2);
        EXPECT_EQ(opsStore()->getCurSourceInfoIndex(), 0);
        const RenderConfig stored = opsStore()->getRenderConfigByIndex(0);
        EXPECT_EQ(stored.dst_width, c.width);
        EXPECT_EQ(stored.dst_height, c.height);
        // The width written by the slot has to reach both the stored item and the job sent
        // afterwards, so the reader must run before the job is made.
        EXPECT_EQ(stored.source_info.lens_width, 777);
        ASSERT_EQ(recorder.jobs().size(), 1u);
        EXPECT_EQ(recorder.jobs()[0].job->renderConfig.source_info.lens_width, 777);
        EXPECT_EQ(recorder.jobs()[0].job->renderConfig.dst_width, c.width);
        EXPECT_FALSE(opsStore()->getProgramConfig().colorFetch);
    }
}

TEST_F(StartOpsTest, OpeningKeepsColourAdjustmentOnlyWhereItApplies)
{
    struct Case {
        const char* suffix;
        int colorSpace;
        bool opened;
        bool kept;
    };
    // The adjustment survives opening for an mp4 with colour space 0. It is switched off for
    // colour space 1 and for dng files, in either letter case. The last row passes false for the
    // opened argument, and then nothing is switched off, not even with colour space 2.
    for (const Case& c : { Case { "mp4", 0, true, true }, Case { "mp4", 1, true, false },
             Case { "dng", 0, true, false }, Case { "DNG", 0, true, false }, Case { "mp4", 2, false, true } }) {
        opsStore()->clear();
        RenderConfig config = fixtures::storeItem(dir, 0, 300, c.suffix);
        config.use_color_adjust = true;
        config.output_color_space = c.colorSpace;
        opsStore()->addRenderConfig(config, false);
        fixtures::StoreRecorder recorder;
        opsStore()->startPreview(0, -1, false, c.opened);
        EXPECT_EQ(opsStore()->getCurRenderConfig().use_color_adjust, c.kept) << c.suffix << c.colorSpace;
        ASSERT_EQ(recorder.jobs().size(), 1u);
        // The job keeps the value it was made with.
        EXPECT_TRUE(recorder.jobs()[0].job->renderConfig.use_color_adjust);
    }
}

TEST_F(StartOpsTest, ItemsThatCannotBePreviewedAreRefused)
{
    struct Case {
        const char* name;
        // Damages an otherwise good item before it is stored, so the case fails for the named
        // reason.
        std::function<void(RenderConfig&)> spoil;
        // A std::string and not a plain pointer, because one of the warnings is put together from
        // a path at run time.
        std::string warning;
    };
    // Nothing creates this file, so the path lies in an existing folder but leads nowhere.
    const QString missing = dir.filePath("gone.mp4");
    const std::vector<Case> cases = {
        { "no streams", [](RenderConfig& c) { c.source_info.stream_files.clear(); }, "mediaList is empty" },
        { "empty first stream", [](RenderConfig& c) { c.source_info.stream_files = { QStringList() }; },
            "medias is empty" },
        { "deleted file", [&](RenderConfig& c) { c.source_info.stream_files = { QStringList { missing } }; },
            "media:" + missing.toStdString() + " is not exists" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening and seeking make the same check, so each damaged item goes through both.
        for (int op = 0; op < 2; ++op) {
            opsStore()->clear();
            RenderConfig config = fixtures::storeItem(dir, 0);
            c.spoil(config);
            opsStore()->addRenderConfig(config, false);
            // Both operations would leave JOB_PREVIEW if they went through, so starting from
            // JOB_PLAY makes a wrong change of type visible.
            opsStore()->setCurJobType(RenderJob::JOB_PLAY);
            fixtures::StoreRecorder recorder;
            fixtures::QtMessages messages;
            if (op == 0) {
                opsStore()->startPreview(0, -1, false, true);
            } else {
                opsStore()->startPreviewAt(3, true);
            }
            EXPECT_TRUE(messages.contains(c.warning));
            EXPECT_TRUE(messages.contains("can not start preview"));
            EXPECT_TRUE(messages.contains(op == 0 ? "startPreview" : "startPreviewAt"));
            EXPECT_TRUE(recorder.jobs().empty());
            // Since no job goes out, the refusal itself has to report once that loading is over.
            EXPECT_EQ(recorder.loadingHidden(), 1);
            EXPECT_EQ(opsStore()->getCurJobType(), RenderJob::JOB_PLAY);
        }
    }
    // An index outside the list fails silently in the check itself.
    fixtures::QtMessages messages;
    EXPECT_FALSE(opsStore()->canStartPreview(5));
    EXPECT_FALSE(opsStore()->canStartPreview(-1));
    EXPECT_FALSE(messages.contains("canStartPreview"));
}

// SetUp leaves the store empty, so there is no current item for these calls to work on.
TEST_F(StartOpsTest, WithoutCurrentItemOperationsOnItSendNothing)
{
    fixtures::StoreRecorder recorder;
    opsStore()->startPreviewUpdate();
    opsStore()->startPreviewScreenShot("/tmp/x.png", 10, 10);
    opsStore()->startPreviewCalibration("/tmp/c");
    opsStore()->startContinuousPreview(0);
    opsStore()->startRangePreview(0, 3);
    opsStore()->startPreviewAt(0, false);
    opsStore()->updateCurFrameIndex(4);
    EXPECT_TRUE(recorder.jobs().empty());
    // startContinuousPreview and startRangePreview would have left JOB_PLAY here if either had
    // gone through.
    EXPECT_EQ(opsStore()->getCurJobType(), RenderJob::JOB_PREVIEW);
    // Cancelling still reaches the pipeline.
    opsStore()->stopStitch();
    // The recorder has been listening since the start of the test, so a count of one also confirms
    // that the calls before the cancel sent nothing.
    ASSERT_EQ(recorder.jobs().size(), 1u);
    EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_END);
}

TEST_F(StartOpsTest, ExportCopiesOnlyTheItemRecordIntoTheStore)
{
    addItem();
    RenderConfig task = opsStore()->getCurRenderConfig();
    // One change in the configuration itself and one in its source_info: only the second may reach
    // the store, while the job has to carry both.
    task.cur_LUT = "export look";
    task.source_info.lens_width = 555;
    OutputInfo output;
    output.bitrate = 1234;
    fixtures::StoreRecorder recorder;
    opsStore()->startStitch(task, output);
    // Nothing has reported the start as finished yet, so the store still counts it as pending.
    EXPECT_TRUE(opsStore()->isStitchStarting());
    const RenderConfig stored = opsStore()->getCurRenderConfig();
    EXPECT_EQ(stored.source_info.lens_width, 555);
    EXPECT_EQ(stored.cur_LUT, QString(""));
    ASSERT_EQ(recorder.jobs().size(), 1u);
    EXPECT_EQ(recorder.jobs()[0].job->renderConfig.cur_LUT, QString("export look"));
    EXPECT_EQ(recorder.jobs()[0].job->outputInfo.bitrate, 1234);
}

// stopStitch holds its cancel until the export start ends; what ends it is
// told to the store by setStitchStarted (a rendered frame, a writer failure,
// the end or failure of the export's reading) or by opening an item.
TEST_F(StartOpsTest, ExportOfADeletedItemLeavesItsSlotEmpty)
{
    addItem();
    // Taken before the reset, so the task keeps the uuid of an item that the store no longer has.
    RenderConfig task = opsStore()->getCurRenderConfig();
    opsStore()->resetRenderConfig(0, false);
    fixtures::StoreRecorder recorder;
    fixtures::QtMessages messages;
    opsStore()->startStitch(task, OutputInfo());
    // The slot itself remains after a reset and holds a default item. Writing the task's record
    // back would revive the deleted item, so the store warns and leaves the slot as it is.
    EXPECT_TRUE(opsStore()->getRenderConfigByIndex(0).source_info.uuid.isNull());
    EXPECT_TRUE(messages.contains("index:0 is inValid"));
    // The task still runs on its own copy.
    ASSERT_EQ(recorder.jobs().size(), 1u);
    EXPECT_EQ(recorder.jobs()[0].job->renderConfig.source_info.uuid, task.source_info.uuid);
}

TEST_F(StartOpsTest, CancelWaitsForTheExportStart)
{
    struct Case {
        const char* name;
        // The event that must let the waiting cancel go on.
        std::function<void()> release;
    };
    const std::vector<Case> cases = {
        { "export frame or writer or reader report", [] { opsStore()->setStitchStarted(); } },
        { "item opened", [] { opsStore()->startPreview(0, -1, false, false); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opsStore()->clear();
        addItem();
        RenderConfig task = opsStore()->getCurRenderConfig();
        fixtures::StoreRecorder recorder;
        opsStore()->startStitch(task, OutputInfo());
        // stopStitch blocks until the export start ends, so it needs a thread of its own while
        // this one watches and then releases it.
        auto cancelled = std::async(std::launch::async, [] { opsStore()->stopStitch(); });
        // Still not finished after 100 ms: the cancel is waiting and has not simply gone through.
        EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        bool cancelSent = false;
        // While it waits, the cancel must not have been sent either, or it could overtake the
        // start it belongs to.
        for (const auto& j : recorder.jobs()) {
            cancelSent = cancelSent || j.signal == "cancelStitching";
        }
        EXPECT_FALSE(cancelSent);
        c.release();
        // Ten seconds is well below the store's bound of 60 seconds, so finishing in time shows
        // that the release ended the wait and not the timeout.
        ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto jobs = recorder.jobs();
        ASSERT_FALSE(jobs.empty());
        // Opening an item sends a preview job as well, so the cancel is looked for at the end and
        // not at a fixed position.
        EXPECT_EQ(jobs.back().signal, "cancelStitching");
        EXPECT_EQ(jobs.back().job->jobType, RenderJob::JOB_END);
        EXPECT_EQ(jobs.back().job->start_idx, -1);
        EXPECT_EQ(jobs.back().job->end_idx, -1);
    }
}

TEST_F(StartOpsTest, CancelGivesUpWaitingAfterTheBound)
{
    addItem();
    RenderConfig task = opsStore()->getCurRenderConfig();
    opsStore()->startStitch(task, OutputInfo());
    // Changed after the export has begun and still obeyed, so the bound that counts is the one in
    // force when stopStitch waits.
    opsStore()->setStitchStartTimeout(50);
    // Created after startStitch, so the cancel is the one job it can see.
    fixtures::StoreRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    opsStore()->stopStitch();
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower limit shows that the cancel really waited. The upper one leaves room for a slow
    // machine and is still far from the usual 60 seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Giving up also ends the pending state, so the next cancel does not wait again.
    EXPECT_FALSE(opsStore()->isStitchStarting());
    ASSERT_EQ(recorder.jobs().size(), 1u);
    EXPECT_EQ(recorder.jobs()[0].job->jobType, RenderJob::JOB_END);
}

// Eight pool threads mix start operations, edits, adds, resets, reads and
// the stabiliser caches (lock order: store, list, caches).
// Every configuration is stored with one marker in several members; a job that
// carried a configuration made of two stores would show two markers.
TEST_F(StartOpsTest, ManyThreadsMixOperationsWithoutTearingOrDeadlock)
{
    // Writes k as an int, a QString, a float, twelve floats in a vector and a std::string. With k
    // = 1003 these are 1003, "1003", 1003.0f, twelve times 1003.0f and "1003".
    const auto mark = [](RenderConfig& c, int k) {
        c.seam_width = k;
        c.cur_LUT = QString::number(k);
        c.lut_strength = float(k);
        c.color_adjust_params.assign(12, float(k));
        c.logo_path = std::to_string(k);
    };
    const auto consistent = [](const RenderConfig& c) {
        if (c.source_info.uuid.isNull()) {
            return true; // a reset slot: a default configuration
        }
        // seam_width serves as the reference and the other members are held against it, so it does
        // not matter which store the configuration came from, only that it came from one.
        const int k = c.seam_width;
        bool ok = c.cur_LUT == QString::number(k) && c.lut_strength == float(k) && c.logo_path == std::to_string(k);
        for (float v : c.color_adjust_params) {
            ok = ok && v == float(k);
        }
        return ok;
    };
    // The first items carry marker 0, so jobs sent before the first edit pass the check too.
    for (int i = 0; i < 4; ++i) {
        RenderConfig config = fixtures::storeItem(dir, i, 300);
        mark(config, 0);
        opsStore()->addRenderConfig(config, false);
    }
    QObject context;
    // The slot below runs directly on whichever pool thread opens an item, so several threads may
    // count at once.
    std::atomic<int> readerCalls { 0 };
    QObject::connect(
        opsStore(), &DataManager::openReader, &context,
        [&](SourceInfo&) { readerCalls += opsStore()->getRenderConfigCount() > 0 ? 1 : 0; }, Qt::DirectConnection);
    fixtures::StoreRecorder recorder;
    fixtures::QtMessages quiet; // the refusals of the mix are expected
    std::atomic<int> done { 0 };
    constexpr int kThreads = 8;
    constexpr int kSteps = 150;
    // A pool of its own, so waiting for these tasks is separate from waiting for work in the
    // global pool.
    QThreadPool pool;
    // The default limit follows the number of processor cores; setting it lets the eight tasks run
    // side by side on small machines as well.
    pool.setMaxThreadCount(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the task runs.
        pool.start([&, t] {
            // A fixed seed per thread makes the choices of each thread repeatable, although the
            // order in which the threads meet is not.
            std::mt19937 random(1234u + unsigned(t));
            for (int s = 0; s < kSteps; ++s) {
                // Different for each thread and step: t = 2 and s = 5 give 2006. With 150 steps
                // the ranges of two threads cannot meet, and the largest value, 7150, is still
                // exact as a float.
                const int k = t * 1000 + s + 1;
                // The numbers 11 and 13 have no case of their own and go to the default branch
                // with the program settings.
                switch (random() % 14) {
                case 0:
                    opsStore()->startPreview(int(random() % 4), -1, false, (random() & 1) != 0);
                    break;
                case 1:
                    // Gives -50 to 349, so seeks below 0 and past the last frame 299 are part of
                    // the mix.
                    opsStore()->startPreviewAt(long(random() % 400) - 50, true);
                    break;
                case 2:
                    opsStore()->startPreviewUpdate();
                    break;
                case 3:
                    opsStore()->startContinuousPreview(int(random() % 300));
                    break;
                case 4:
                    opsStore()->startRangePreview(10, 20);
                    break;
                case 5: {
                    RenderConfig config;
                    // There may be no current item at this moment; then the step does nothing.
                    if (opsStore()->tryGetCurRenderConfig(config)) {
                        mark(config, k);
                        opsStore()->updateCurRenderConfig(config, (random() & 1) != 0, false);
                    }
                    break;
                }
                case 6: {
                    const int index = int(random() % 4);
                    // Another thread may store its own version between this read and the update
                    // below. The later one then replaces the other as a whole, which the marker
                    // check accepts.
                    RenderConfig config = opsStore()->getRenderConfigByIndex(index);
                    mark(config, k);
                    opsStore()->updateRenderConfig(config, index, false);
                    break;
                }
                case 7: {
                    RenderConfig config = fixtures::storeItem(dir, opsStore()->getRenderConfigCount(), 300);
                    mark(config, k);
                    opsStore()->addRenderConfig(config, false);
                    break;
                }
                case 8:
                    // Reaches past the four original items, so added ones are reset too, and an
                    // index may lie outside the list.
                    opsStore()->resetRenderConfig(int(random() % 6), false);
                    break;
                case 9: {
                    RenderConfig config;
                    if (opsStore()->tryGetCurRenderConfig(config)) {
                        opsStore()->startStitch(config, OutputInfo());
                        // Ends the start at once, because otherwise the stopStitch below would
                        // wait for the full minute.
                        opsStore()->setStitchStarted();
                    }
                    // Also called without a current item. It may have to wait for an export that
                    // another thread has just begun.
                    opsStore()->stopStitch();
                    break;
                }
                case 10:
                    opsStore()->updateCurFrameIndex(long(random() % 300));
                    break;
                case 12:
                    (void)opsStore()->getRenderConfigIndexByUuid(QString(""));
                    break;
                default: {
                    ProgramConfig program;
                    program.showGrid = (random() & 1) != 0;
                    opsStore()->updateProgramConfig(program, true);
                    (void)opsStore()->getProgramConfig();
                    break;
                }
                }
            }
            ++done;
        });
    }
    // waitForDone returns false if tasks are still running after two minutes, which is taken as a
    // deadlock.
    ASSERT_TRUE(pool.waitForDone(120000)) << "a start operation deadlocked";
    // Lets work in the global pool finish before the recorder is read.
    QThreadPool::globalInstance()->waitForDone();
    // Each task adds one after its last step, so eight means that none ended early.
    EXPECT_EQ(done.load(), kThreads);
    const auto jobs = recorder.jobs();
    // At least 8 x 150 / 6 = 200 of the 1200 steps must be exceeded in jobs; with fewer, the check
    // for mixed configurations would say little.
    EXPECT_GT(jobs.size(), size_t(kThreads * kSteps / 6));
    EXPECT_GT(readerCalls.load(), 0);
    // Each job is checked on the configuration it carried away, whatever has happened to the
    // stored item since.
    for (const auto& sent : jobs) {
        const RenderConfig& c = sent.job->renderConfig;
        EXPECT_TRUE(consistent(c)) << sent.signal << " seam " << c.seam_width << " lut " << c.cur_LUT.toStdString();
    }
}

} // namespace
