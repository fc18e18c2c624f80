// The store's writes land only in the session of the work that makes them:
// the editor closes (the store is emptied), the same project is opened again
// (the same item uuids), and a write of work started before the close, at
// each place where the store takes writes, changes no item, saves nothing,
// sends no job and leaves a log line; the same write made in the session now
// open does change the store (so each case reaches its landing place).

#include "app/project/data/calibrationticket.h"
#include "app/project/data/datamanager.h"
#include "base/worksession.h"
#include "media_io/ffmpeg/avdata.h"
#include "support/log_capture.h"
#include "tests/app/project/data/store_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace ws = velmor::worksession;

DataManager* sessionStore()
{
    return DataManager::instance();
}

// What a write may change: every item's identity and edited fields, their
// camera records, the current item, the job type, the saves and the jobs sent.
std::string fingerprint(const fixtures::SaveSpy& saves, const fixtures::StoreRecorder& sent)
{
    std::ostringstream out;
    const int count = sessionStore()->getRenderConfigCount();
    out << "items " << count << " current " << sessionStore()->getCurSourceInfoIndex() << " type "
        << sessionStore()->getCurJobType() << " saves " << saves.saves() << "\n";
    for (int i = 0; i < count; ++i) {
        const RenderConfig c = sessionStore()->getRenderConfigByIndex(i);
        out << i << " " << c.source_info.uuid.toStdString() << " rig " << c.rig_fn.toStdString() << " frame "
            << c.cur_frm_idx << " parallax " << c.parallax_adjust << " dst " << c.dst_width << "x" << c.dst_height
            << " metadata " << c.source_info.metadata.data() << " imu " << c.source_info.imu_info.data() << "\n";
    }
    for (const fixtures::SentJob& job : sent.jobs()) {
        if (job.signal != "stitchFrameFinished") {
            out << "sent " << job.signal << "\n";
        }
    }
    return out.str();
}

struct Write {
    const char* name;
    std::function<void(const QTemporaryDir&)> run;
};

class StoreSessionsTest : public fixtures::EmptyStoreTest {
protected:
    // The project as opened: three items, the last current.
    void open()
    {
        for (int i = 0; i < 3; ++i) {
            RenderConfig item = fixtures::storeItem(dir, i);
            if (i < 2) {
                item.source_info.uuid = QStringLiteral("item-%1").arg(i); // the same at every opening
            }
            sessionStore()->addRenderConfig(item, false);
        }
        sessionStore()->setCurJobType(RenderJob::JOB_PREVIEW);
    }
    // Runs the write on another thread as work of `session`, as a pool task
    // or a render job started then would.
    static void runAs(ws::Id session, const Write& write, const QTemporaryDir& dir)
    {
        std::thread([session, &write, &dir] {
            const ws::Scope scope(session);
            write.run(dir);
        }).join();
        QThreadPool::globalInstance()->waitForDone();
    }
};

TEST_F(StoreSessionsTest, AnOlderSessionsWritesAreDroppedAtEachLandingPlace)
{
    const auto edited = [](const RenderConfig& base) {
        RenderConfig c = base;
        c.rig_fn = QStringLiteral("/late/rig.xml");
        c.parallax_adjust = 7;
        return c;
    };
    const Write writes[] = {
        { "an added item",
            [](const QTemporaryDir& d) { sessionStore()->addRenderConfig(fixtures::storeItem(d, 3), true); } },
        { "an edit of the current item",
            [&](const QTemporaryDir&) {
                sessionStore()->updateCurRenderConfig(edited(sessionStore()->getCurRenderConfig()), true, true);
            } },
        { "an edit by index",
            [&](const QTemporaryDir&) {
                sessionStore()->updateRenderConfig(edited(sessionStore()->getRenderConfigByIndex(0)), 0, true);
            } },
        { "an edit by uuid",
            [](const QTemporaryDir&) {
                sessionStore()->editRenderConfigByUuid(
                    QStringLiteral("item-0"), [](RenderConfig& c) { c.rig_fn = QStringLiteral("/late/rig.xml"); }, true,
                    true);
            } },
        { "a metadata record",
            [](const QTemporaryDir&) {
                sessionStore()->publishMetadata(
                    QStringLiteral("item-1"), [](velmor::OrvaneMetadata& m) { m.serialNumber = "LATE"; }, true);
            } },
        { "an IMU record",
            [](const QTemporaryDir&) {
                sessionStore()->publishImuInfo(
                    QStringLiteral("item-1"), [](velmor::ImuInfo&) {}, true);
            } },
        { "a removal", [](const QTemporaryDir&) { sessionStore()->resetRenderConfig(1, true); } },
        { "the current frame", [](const QTemporaryDir&) { sessionStore()->updateCurFrameIndex(42); } },
        { "a save", [](const QTemporaryDir&) { sessionStore()->saveProjectData(); } },
        { "an item opened", [](const QTemporaryDir&) { sessionStore()->startPreview(0, 5, false, true); } },
        { "a preview request", [](const QTemporaryDir&) { sessionStore()->startPreviewAt(5, true); } },
        { "a re-render", [](const QTemporaryDir&) { sessionStore()->startPreviewUpdate(); } },
        { "a calibration request",
            [](const QTemporaryDir& d) {
                const auto ticket = std::make_shared<CalibrationTicket>();
                sessionStore()->startPreviewCalibration(d.path(), CalibrationTicket::promise(ticket));
                // Not sent: its answer is given up at once.
                if (sessionStore()->getCurJobType() != RenderJob::JOB_REFRESH) {
                    EXPECT_EQ(ticket->outcome(), CalibrationTicket::Outcome::GivenUp);
                }
            } },
        { "a playback", [](const QTemporaryDir&) { sessionStore()->startContinuousPreview(0); } },
        { "an export",
            [](const QTemporaryDir&) {
                RenderConfig config = sessionStore()->getCurRenderConfig();
                sessionStore()->startStitch(config, OutputInfo());
                sessionStore()->setStitchStarted();
            } },
        { "the cancel of an export", [](const QTemporaryDir&) { sessionStore()->stopStitch(); } },
        { "a finished frame handed over",
            [](const QTemporaryDir&) {
                auto job = RenderJob::makeRenderJob(
                    sessionStore()->getCurRenderConfig(), OutputInfo(), 9, 9, RenderJob::JOB_PREVIEW, false);
                job->avData = std::make_shared<velmor::ffmpeg::AVData>();
                sessionStore()->handOverFinishedJob(job);
            } },
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.name);
        fixtures::SaveSpy saves;
        // The editor's first session; its work is still around when it closes.
        open();
        const ws::Id closed = ws::current();
        sessionStore()->clear();
        open(); // the same project again
        {
            fixtures::StoreRecorder sent;
            LoggerCapture log;
            const std::string before = fingerprint(saves, sent);
            runAs(closed, write, dir);
            EXPECT_EQ(fingerprint(saves, sent), before) << "a write of the closed session landed";
            EXPECT_TRUE(log.saw("of session " + std::to_string(closed) + " dropped"));
        }
        {
            // The control: the same write of the open session lands.
            fixtures::StoreRecorder sent;
            const std::string before = fingerprint(saves, sent);
            runAs(ws::current(), write, dir);
            EXPECT_NE(fingerprint(saves, sent), before) << "the write does not reach the store at all";
        }
        sessionStore()->clear();
    }
}

// The other thread goes on writing as work of the session while the editor
// closes: once the close has returned the emptied store takes nothing of it,
// whatever the timing (a bounded number of writes, running across the close).
TEST_F(StoreSessionsTest, WritesRunningAcrossTheCloseLandNothingAfterIt)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        open();
        const ws::Id session = ws::current();
        std::atomic<int> writes { 0 };
        std::atomic<bool> stop { false };
        std::atomic<bool> dropped { false };
        std::thread writer([session, &writes, &stop, &dropped] {
            const ws::Scope scope(session);
            for (int i = 0; i < 200000 && !stop.load(); ++i) {
                sessionStore()->addRenderConfig(RenderConfig(), false);
                if (!sessionStore()->editRenderConfigByUuid(
                        QStringLiteral("item-0"), [](RenderConfig& c) { c.rig_fn = QStringLiteral("/late/rig.xml"); },
                        false, false)) {
                    dropped = true; // the close came
                    return;
                }
                ++writes;
            }
        });
        while (writes.load() < 5 + round)
            QThread::usleep(50);
        sessionStore()->clear();
        // The writer's next edit meets the close; on a loaded machine it may
        // be a while before that thread runs again, so wait for that edit
        // itself (bounded, should the close never stop it).
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!dropped.load() && std::chrono::steady_clock::now() < bound)
            QThread::usleep(50);
        stop = true;
        writer.join();
        ASSERT_TRUE(dropped.load()) << "the writer did not run across the close";
        EXPECT_EQ(sessionStore()->getRenderConfigCount(), 0)
            << "an item of the closed session was added after the close";
        sessionStore()->clear();
    }
}

} // namespace

static int framesReached(const fixtures::StoreRecorder& sent)
{
    int frames = 0;
    for (const fixtures::SentJob& job : sent.jobs()) {
        frames += job.signal == "stitchFrameFinished" ? 1 : 0;
    }
    return frames;
}

// What the store hands to the widgets: a finished frame reaches them only
// while the editor it was made for is open. One of the closed editor
// (handed over after the same project was opened again), or one handed over
// once its editor began to close, is dropped with a log line where the store
// would emit it; the frame of the open editor reaches them.
TEST_F(StoreSessionsTest, AFinishedFrameReachesTheWidgetsOnlyWhileItsEditorIsOpen)
{
    open();
    const ws::Id closed = ws::current();
    sessionStore()->clear();
    open(); // the same project again
    const ws::Id opened = ws::current();
    struct Case {
        const char* name;
        ws::Id session;
        bool closing;
        const char* logged; // null: reaches the widgets
    };
    const Case cases[] = {
        { "a frame of the editor open", opened, false, nullptr },
        { "a late frame of the closed editor", closed, false, "dropped: session" },
        { "a frame handed over while its editor closes", opened, true, "dropped: its editor is closing" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.closing) {
            ws::beginClosing();
        }
        auto job = RenderJob::makeRenderJob(
            sessionStore()->getCurRenderConfig(), OutputInfo(), 4, 4, RenderJob::JOB_PREVIEW, false);
        job->session = c.session;
        job->avData = std::make_shared<velmor::ffmpeg::AVData>();
        fixtures::StoreRecorder sent;
        LoggerCapture log;
        sessionStore()->handOverFinishedJob(job);
        EXPECT_EQ(framesReached(sent), c.logged ? 0 : 1);
        if (c.logged) {
            EXPECT_TRUE(log.saw(std::string("a finished frame of session ") + std::to_string(c.session) + " " + c.logged));
        }
    }
    sessionStore()->clear();
    // The next editor's frames reach the widgets again.
    open();
    auto job = RenderJob::makeRenderJob(
        sessionStore()->getCurRenderConfig(), OutputInfo(), 4, 4, RenderJob::JOB_PREVIEW, false);
    fixtures::StoreRecorder sent;
    sessionStore()->handOverFinishedJob(job);
    EXPECT_EQ(framesReached(sent), 1);
    sessionStore()->clear();
}
