// The render worker and the model initializer: the tracking models are asked
// for when the render context is set up and the loaded worker arrives through
// the initializer's thread; learned-ISP and denoise requests are answered on
// the render worker's side before the emitting call returns.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "dnn/deepisport.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfolder.h"
#include "dnn/modelinitializer.h"
#include "dnn/runlimit.h"
#include "support/onnx/hostilemodels.h"
#include "support/dnn/tinymodels.h"
#include "support/onnx/trackingmodels.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_tracking/trackingworker.h"
#include "worker_harness.h"

namespace {

namespace fs = std::filesystem;

void writeScrambled(const fs::path& folder, const QString& relative, const std::string& plain)
{
    const fs::path path = folder / relative.toStdString();
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(VEEncryptor::encrypt(plain, path.c_str(), VEEncryptor::getDefaultKey()));
}

class RenderWorkerModels : public vetest::RenderWorkerFixture {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("ve_render_models_" + std::to_string(QCoreApplication::applicationPid()));
        fs::create_directories(folder);
        const QStringList tracking = ModelInitializer::trackingModelFiles();
        writeScrambled(folder, tracking[0], trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f }));
        writeScrambled(folder, tracking[1], trackingmodels::templateNet());
        writeScrambled(folder, tracking[2], trackingmodels::classifier());
        writeScrambled(folder, tracking[3], trackingmodels::detector({}));
        for (bool variant : { false, true })
            writeScrambled(
                folder, ModelInitializer::ispModelFiles(velmor::BACKEND_LIBTORCH, variant)[0], tinymodels::identity());
        writeScrambled(
            folder, ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, false)[0], tinymodels::identity());
        velmor::ModelFolder::setPath(folder.string());
        vetest::RenderWorkerFixture::SetUp();
    }
    void TearDown() override
    {
        vetest::RenderWorkerFixture::TearDown();
        velmor::ModelFolder::setPath({});
        fs::remove_all(folder);
    }
    fs::path folder;
};

TEST_F(RenderWorkerModels, ModelsArriveThroughTheInitializer)
{
    // The tracking worker, loaded on the initializer's thread after the render
    // context came up.
    QElapsedTimer clock;
    clock.start();
    while (!worker->trackingWorker() && clock.elapsed() < 20000)
        QThread::msleep(10);
    velmor::TrackingWorker* tracking = worker->trackingWorker();
    ASSERT_NE(tracking, nullptr);
    EXPECT_TRUE(tracking->modelInited);
    EXPECT_EQ(tracking, ModelInitializer::instance()->currentTrackingWorker());

    // Direct requests: answered before the emit returns.
    EXPECT_FALSE(worker->ispModelReady());
    emit worker->initDeepIspModel(0, 64, 48);
    EXPECT_TRUE(worker->ispModelReady());
    EXPECT_FALSE(worker->denoiseModelReady());
    emit worker->initDeepDenoiseModel(0, 1920, 1920);
    EXPECT_TRUE(worker->denoiseModelReady());
}

// A network's run on the render thread (the learned ISP of the frame in
// hand), whose model makes it last for minutes, ends when the pipeline
// closes, well within the run time limit.
TEST_F(RenderWorkerModels, ClosingThePipelineEndsTheNetworksRunOnTheRenderThread)
{
    const int side = 1024;
    const std::string slow = hostilemodels::slowNetwork(3, side, 600);
    std::atomic<int> result { 1 };
    std::atomic<bool> done { false };
    QMetaObject::invokeMethod(
        worker.get(),
        [&] {
            velmor::DeepIspOrt isp;
            isp.setLargestPicture(side, side);
            const void* data = slow.data();
            if (isp.init(data, static_cast<unsigned long>(slow.size())) == 0) {
                cv::Mat image(side, side, CV_32FC3, cv::Scalar::all(0.5));
                cv::Mat out;
                result = isp.inference(image, out);
            }
            isp.destrory();
            done = true;
        },
        Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    while (velmor::ortsupport::runsInProgress() == 0 && !done && clock.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_EQ(velmor::ortsupport::runsInProgress(), 1);
    EXPECT_TRUE(worker->cancelRenderingForQuit());
    clock.restart();
    while (!done && clock.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(done);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(velmor::ortsupport::runsInProgress(), 0);
}

} // namespace
