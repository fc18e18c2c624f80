// The flow and lens colour threads: requests queued from another thread are
// answered on the worker's own thread, in order, with results of their own.
#include "app/processor/colorworker.h"
#include "app/processor/flowworker.h"
#include "seamflow/seamflow_fixtures.h"
#include "ve_cv_core/color/lens_color.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

// Starts a worker on its own thread (moved onto itself, as the render worker does) and ends it.
template <class Worker>
struct Running {
    Running()
    {
        worker.moveToThread(&worker);
        worker.start();
    }
    ~Running()
    {
        worker.quit();
        worker.wait();
    }
    Worker worker;
};

template <class Pred>
bool waitFor(Pred pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QThread::msleep(2);
    return pred();
}

cv::Mat texture(int w, int h, int seed)
{
    return vetest::flowTexture(w, h, seed);
}

cv::Mat moved(const cv::Mat& image, double dx)
{
    return vetest::movedBy(image, dx, 0.0);
}

double median(const cv::Mat& field)
{
    return vetest::interiorMedian(field);
}

TEST(FlowWorker, QueuedRequestsAreAnsweredOnTheFlowThreadInOrder)
{
    QMutex mutex;
    std::vector<int> frames;
    std::vector<double> shifts;
    std::vector<bool> onWorkerThread;
    Running<FlowWorker> run; // after the lists its thread fills: it stops first
    QObject::connect(&run.worker, &FlowWorker::opticalFlowUpdated, &run.worker,
        [&](std::array<cv::Mat, 4> flow, int frame) {
            QMutexLocker lock(&mutex);
            frames.push_back(frame);
            shifts.push_back(flow[0].empty() ? -100.0 : median(flow[0]));
            onWorkerThread.push_back(QThread::currentThread() == &run.worker);
        },
        Qt::DirectConnection);
    const int w = 104, h = 400;
    // Before the slice size is set the calculator answers with zero fields, and still answers.
    const cv::Mat a = texture(w, h, 3);
    QMetaObject::invokeMethod(&run.worker, "updateOpticalFlow", Qt::QueuedConnection, Q_ARG(cv::Mat, a),
        Q_ARG(cv::Mat, moved(a, 3.0)), Q_ARG(int, 1), Q_ARG(bool, false), Q_ARG(cv::Mat, cv::Mat()));
    ASSERT_TRUE(waitFor([&] {
        QMutexLocker lock(&mutex);
        return frames.size() == 1;
    }));
    run.worker.setFlowInputParams(w, h, false, 2);
    for (int i = 0; i < 2; ++i) {
        const cv::Mat b = texture(w, h, 10 + i);
        QMetaObject::invokeMethod(&run.worker, "updateOpticalFlow", Qt::QueuedConnection, Q_ARG(cv::Mat, b),
            Q_ARG(cv::Mat, moved(b, 2.0 + 2 * i)), Q_ARG(int, 2 + i), Q_ARG(bool, false), Q_ARG(cv::Mat, cv::Mat()));
    }
    ASSERT_TRUE(waitFor([&] {
        QMutexLocker lock(&mutex);
        return frames.size() == 3;
    }));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(frames, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(shifts[0], 0.0);
    EXPECT_NEAR(shifts[1], 2.0, 0.3);
    // No weight map: each flow stands on its own.
    EXPECT_NEAR(shifts[2], 4.0, 0.3);
    EXPECT_EQ(onWorkerThread, (std::vector<bool> { true, true, true }));
}

TEST(FlowWorker, TheSecondPathRunsOnTheCallersThreadWithFieldsOfItsOwn)
{
    Running<FlowWorker> run;
    const int w = 104, h = 400;
    run.worker.setFlowInputParams(w, h, false, 1);
    std::vector<std::array<cv::Mat, 4>> results;
    std::vector<bool> onCaller;
    QThread* const caller = QThread::currentThread();
    QObject::connect(&run.worker, &FlowWorker::opticalFlowUpdated, &run.worker,
        [&](std::array<cv::Mat, 4> flow, int) {
            results.push_back(flow);
            onCaller.push_back(QThread::currentThread() == caller);
        },
        Qt::DirectConnection);
    const cv::Mat a = texture(w, h, 5);
    run.worker.updateOpticalFlow_second(a, moved(a, -3.0), 7, false, cv::Mat());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(onCaller[0]);
    EXPECT_NEAR(median(results[0][0]), -3.0, 0.3);
    EXPECT_NEAR(median(results[0][2]), 3.0, 0.3);
    // A later computation of the same path does not write into the fields already handed out.
    const cv::Mat b = texture(w, h, 6);
    run.worker.updateOpticalFlow_second(b, moved(b, 2.0), 8, false, cv::Mat());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NEAR(median(results[0][0]), -3.0, 0.3);
    EXPECT_NEAR(median(results[1][0]), 2.0, 0.3);
    EXPECT_FALSE(run.worker.getDeepflowReadyStatus());
    run.worker.setDeepflowRuntimeOptions(true, true, true);
    EXPECT_TRUE(run.worker.useDeepflow());
    // The learned flow is switched on but never initialised: the calculators
    // still answer, and the handle stays without a back end.
    run.worker.updateOpticalFlow_second(a, moved(a, -3.0), 9, false, cv::Mat());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NEAR(median(results[2][0]), -3.0, 0.3);
    EXPECT_EQ(run.worker.deepflowHandle().currentBackend(), 5);
}

TEST(ColorWorker, EmptyImagesGiveNeutralRecordsAndRequestsAreAnsweredInOrder)
{
    QMutex mutex;
    std::vector<std::vector<velmor::LensColor>> answers;
    Running<ColorWorker> run; // after the list its thread fills: it stops first
    QObject::connect(&run.worker, &ColorWorker::lensColorUpdated, &run.worker,
        [&](std::vector<velmor::LensColor>& colours) {
            QMutexLocker lock(&mutex);
            answers.push_back(colours); // copied before returning
        },
        Qt::DirectConnection);
    // A pair of bands, the second 10 % brighter.
    cv::Mat band(64, 400, CV_8UC3);
    cv::randu(band, cv::Scalar(60, 60, 60), cv::Scalar(180, 180, 180));
    cv::GaussianBlur(band, band, cv::Size(7, 7), 2.0);
    cv::Mat brighter;
    band.convertTo(brighter, -1, 1.1);
    QMetaObject::invokeMethod(&run.worker, "updateLensColor", Qt::QueuedConnection, Q_ARG(cv::Mat, cv::Mat()),
        Q_ARG(cv::Mat, band), Q_ARG(bool, false), Q_ARG(int, 4));
    QMetaObject::invokeMethod(&run.worker, "updateLensColor", Qt::QueuedConnection, Q_ARG(cv::Mat, band),
        Q_ARG(cv::Mat, brighter), Q_ARG(bool, false), Q_ARG(int, 4));
    ASSERT_TRUE(waitFor([&] {
        QMutexLocker lock(&mutex);
        return answers.size() == 2;
    }));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(answers[0].size(), 2u);
    for (const auto& c : answers[0]) {
        EXPECT_EQ(c.expo, 1.0);
        EXPECT_EQ(c.rb_gain[0], 1.0);
        EXPECT_EQ(c.rb_gain[1], 1.0);
    }
    ASSERT_EQ(answers[1].size(), 2u);
    // The exposures stand in the ratio of the two lenses' brightness.
    EXPECT_NEAR(answers[1][1].expo / answers[1][0].expo, 1.1, 0.02);
}

} // namespace
