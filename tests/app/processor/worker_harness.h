#pragma once
// A render worker running on its own thread and context, sharing objects with
// the test's GL context, and the jobs it hands back. Exported frames are
// acknowledged at once, as an instant writer would.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>

#include <atomic>
#include <memory>
#include <vector>

#include "app/processor/renderworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"

namespace vetest {

// Receives the finished jobs on the render thread.
struct FinishedJobs {
    QMutex mutex;
    std::vector<QSharedPointer<RenderJob>> jobs;
    size_t count()
    {
        QMutexLocker lock(&mutex);
        return jobs.size();
    }
    QSharedPointer<RenderJob> at(size_t i)
    {
        QMutexLocker lock(&mutex);
        return jobs.at(i);
    }
    bool waitFor(size_t n, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (count() < n && t.elapsed() < ms)
            QThread::msleep(2);
        return count() >= n;
    }
};

// Holds a calibration routine at its first progress report, on the render
// thread, until let go of (at the latest when this goes): the test plays the
// editor's part meanwhile.
class CalibrationHold {
public:
    CalibrationHold()
    {
        DataManager* data = DataManager::instance();
        m_connection = QObject::connect(
            data, &DataManager::updateCalibrationProgress, data,
            [state = m_state](int) {
                if (state->inside.exchange(true))
                    return;
                for (int i = 0; i < 240000 && !state->released.load(); ++i)
                    QThread::msleep(1);
            },
            Qt::DirectConnection);
    }
    ~CalibrationHold()
    {
        release();
        QObject::disconnect(m_connection);
    }
    CalibrationHold(const CalibrationHold&) = delete;
    CalibrationHold& operator=(const CalibrationHold&) = delete;
    bool waitInside(int ms = 240000)
    {
        QElapsedTimer t;
        t.start();
        while (!m_state->inside.load() && t.elapsed() < ms)
            QThread::msleep(1);
        return m_state->inside.load();
    }
    void release() { m_state->released = true; }

private:
    struct State {
        std::atomic<bool> inside { false };
        std::atomic<bool> released { false };
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QMetaObject::Connection m_connection;
};

class RenderWorkerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        startWorker();
    }
    // A new render worker in `worker`, its handed-on frames into `finished`
    // (an earlier one must be gone or moved aside).
    void startWorker()
    {
        worker.reset(new RenderWorker());
        ASSERT_TRUE(worker->setSharedContext(gl.context()));
        QObject::connect(worker.get(), &QThread::started, worker.get(), &RenderWorker::initializeGL);
        QObject::connect(
            worker.get(), &RenderWorker::renderFrameFinished, worker.get(),
            [this](QSharedPointer<RenderJob> job) {
                {
                    QMutexLocker lock(&finished.mutex);
                    finished.jobs.push_back(job);
                }
                // An instant writer: the frame is written as soon as it is handed on.
                if (job->jobType == RenderJob::JOB_EXPORT)
                    worker->setWriterProgress(job->cur_idx);
            },
            Qt::DirectConnection);
        worker->moveToThread(worker.get());
        worker->start();
    }
    void TearDown() override
    {
        if (worker && worker->isRunning()) {
            QMetaObject::invokeMethod(worker.get(), "shutDown", Qt::QueuedConnection);
            EXPECT_TRUE(worker->wait(30000));
        }
        worker.reset();
    }

    // Appends the job and waits until it is handed on: the finished job, or
    // null when it did not come back in time.
    QSharedPointer<RenderJob> renderJob(QSharedPointer<RenderJob> job, int ms = 60000)
    {
        const size_t before = finished.count();
        worker->appendJob(job);
        EXPECT_TRUE(finished.waitFor(before + 1, ms));
        return finished.count() > before ? finished.at(before) : QSharedPointer<RenderJob>();
    }

    vetest::GlTestContext gl;
    std::unique_ptr<RenderWorker> worker;
    FinishedJobs finished;
};

// A frame handed to the preview (the job's output buffer), read through its
// texture on the test's context, as the preview's thread copies it.
inline cv::Mat previewImage(const RenderJob& job)
{
    velmor::FrameBuffer view;
    if (!view.initFromTexture(job.frameBuffer.texture()))
        return cv::Mat();
    cv::Mat image = view.getData();
    view.release();
    return image;
}

} // namespace vetest
