// The model initializer against a temporary model folder of scrambled tiny
// models: the learned-ISP and denoise requests hand over handles that run the
// tiny TorchScript modules, on the caller's thread; the denoise request makes
// the handle the render passes pick; the tracking request loads the tiny ONNX
// tracking networks on the initializer's own thread, once. Missing,
// truncated, damaged and empty model files give no signal and a log line
// naming the file.
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/denoisemodelchoice.h"
#include "dnn/modelinitializer.h"
#include "dnn_test_util.h"
#include "support/dnn/tinymodels.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/trackingmodels.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_tracking/trackingworker.h"

using velmor::DeepDenoiseHandle;
using velmor::DeepIspHandle;
using velmor::TrackingWorker;

namespace {

const int kRgb[3] = { 2, 1, 0 };

// Writes `plain` scrambled with the default key under the model folder.
void writeScrambled(const std::string& folder, const QString& relative, const std::string& plain)
{
    const std::filesystem::path path = std::filesystem::path(folder) / relative.toStdString();
    std::filesystem::create_directories(path.parent_path());
    std::string scrambled;
    ASSERT_TRUE(VEEncryptor::encryptString(plain, scrambled, VEEncryptor::getDefaultKey()));
    ASSERT_TRUE(tinymodels::writeFile(path.string(), scrambled));
}

std::string filePath(const std::string& folder, const QString& relative)
{
    return (std::filesystem::path(folder) / relative.toStdString()).string();
}

// How a file is spoiled. Hostile: a well-formed scrambled model whose
// network lies about its weights (OpenCV's reader divides by zero on it);
// Oversized: a file larger than any model (sparse, never read).
enum class Spoil { Missing, Empty, Truncated, Damaged, Hostile, Oversized };

void spoil(const std::string& path, Spoil how)
{
    std::string bytes = readAll(path);
    switch (how) {
    case Spoil::Missing:
        std::filesystem::remove(path);
        break;
    case Spoil::Empty:
        ASSERT_TRUE(tinymodels::writeFile(path, std::string()));
        break;
    case Spoil::Truncated:
        ASSERT_TRUE(tinymodels::writeFile(path, bytes.substr(0, bytes.size() / 2)));
        break;
    case Spoil::Damaged: {
        std::mt19937 random(7);
        for (size_t i = 0; i < bytes.size(); i += 3)
            bytes[i] = static_cast<char>(random());
        ASSERT_TRUE(tinymodels::writeFile(path, bytes));
        break;
    }
    case Spoil::Hostile: {
        std::string scrambled;
        ASSERT_TRUE(VEEncryptor::encryptString(hostilemodels::emptyWeights(), scrambled, VEEncryptor::getDefaultKey()));
        ASSERT_TRUE(tinymodels::writeFile(path, scrambled));
        break;
    }
    case Spoil::Oversized:
        std::filesystem::resize_file(path, std::uintmax_t(600) << 20);
        break;
    }
}

const char* spoilName(Spoil how)
{
    switch (how) {
    case Spoil::Missing:
        return "missing";
    case Spoil::Empty:
        return "empty";
    case Spoil::Truncated:
        return "truncated";
    case Spoil::Hostile:
        return "hostile";
    case Spoil::Oversized:
        return "oversized";
    default:
        return "damaged";
    }
}

// Runs `work` on a thread of its own and waits for it.
QThread* runOnOtherThread(const std::function<void()>& work)
{
    QThread* thread = QThread::create(work);
    thread->start();
    thread->wait();
    return thread;
}

class ModelInitializerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initializer = ModelInitializer::instance();
        writeModels();
        connections << QObject::connect(
            initializer, &ModelInitializer::ispModelInited, initializer,
            [this](DeepIspHandle* plain, DeepIspHandle* variant) {
                ++ispSignals;
                ispPlain = plain;
                ispVariant = variant;
                signalThread = QThread::currentThread();
            },
            Qt::DirectConnection);
        connections << QObject::connect(
            initializer, &ModelInitializer::denoiseModelInited, initializer,
            [this](DeepDenoiseHandle* small, DeepDenoiseHandle* big) {
                ++denoiseSignals;
                denoiseSmall = small;
                denoiseBig = big;
                signalThread = QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    void TearDown() override
    {
        for (const auto& c : connections)
            QObject::disconnect(c);
    }

    void writeModels()
    {
        // The ISP network in plain and denoise variants: identity and gain 2.
        writeScrambled(
            folder.models, ModelInitializer::ispModelFiles(velmor::BACKEND_LIBTORCH, false)[0], tinymodels::identity());
        writeScrambled(
            folder.models, ModelInitializer::ispModelFiles(velmor::BACKEND_LIBTORCH, true)[0], tinymodels::gain(2.0));
        // The denoise networks: small identity, big gain 0.5.
        writeScrambled(folder.models, ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, false)[0],
            tinymodels::identity());
        writeScrambled(folder.models, ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, true)[0],
            tinymodels::gain(0.5));
    }

    dnntest::TempModelFolder folder;
    ModelInitializer* initializer = nullptr;
    QList<QMetaObject::Connection> connections;
    std::atomic<int> ispSignals { 0 }, denoiseSignals { 0 };
    DeepIspHandle* ispPlain = nullptr;
    DeepIspHandle* ispVariant = nullptr;
    DeepDenoiseHandle* denoiseSmall = nullptr;
    DeepDenoiseHandle* denoiseBig = nullptr;
    QThread* signalThread = nullptr;
};

TEST_F(ModelInitializerTest, ModelFilesLieInTheSettableModelFolder)
{
    EXPECT_EQ(ModelInitializer::modelFilePath("models0/det.bin").toStdString(), folder.models + "/models0/det.bin");
    EXPECT_EQ(ModelInitializer::trackingModelFiles(),
        QStringList(
            { "models0/complete_model.bin", "models0/bn_model.bin", "models0/cls_model.bin", "models0/det.bin" }));
    EXPECT_EQ(ModelInitializer::ispModelFiles(velmor::BACKEND_NCNN, true),
        QStringList({ "models1/deepIsp_ncnn_param_encrypt_deepdenoise.bin",
            "models1/deepIsp_ncnn_model_encrypt_deepdenoise.bin" }));
    EXPECT_EQ(ModelInitializer::ispModelFiles(velmor::BACKEND_ONNXRUNTIME, false),
        QStringList({ "models1/deepIsp_onnxruntime_model_encrypt.bin" }));
    EXPECT_EQ(ModelInitializer::denoiseModelFiles(velmor::BACKEND_NCNN, false),
        QStringList({ "1/9_n_0_p.bin", "1/9_n_0_m.bin" }));
    EXPECT_EQ(ModelInitializer::denoiseModelFiles(velmor::BACKEND_NCNN, true),
        QStringList({ "1/8_n_1_p.bin", "1/8_n_1_m.bin" }));
    EXPECT_EQ(ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, true), QStringList({ "1/8_t_1.bin" }));
    EXPECT_TRUE(ModelInitializer::ispModelFiles(velmor::BACKEND_COREML, false).isEmpty());
    // The default folder is "../Models" beside the executable.
    velmor::ModelFolder::setPath({});
    const std::string exeDir = QCoreApplication::applicationDirPath().toStdString();
    EXPECT_EQ(std::filesystem::weakly_canonical(velmor::ModelFolder::path()),
        std::filesystem::weakly_canonical(exeDir + "/../Models"));
    velmor::ModelFolder::setPath(folder.models);
}

TEST_F(ModelInitializerTest, IspRequestHandsOverTwoHandlesThatRunTheTinyModules)
{
    QThread* caller = runOnOtherThread([this] { initializer->initDeepIspModel(3, 53, 37); });
    ASSERT_EQ(ispSignals.load(), 1);
    // Loaded and handed over on the caller's thread, not the initializer's.
    EXPECT_EQ(signalThread, caller);
    EXPECT_NE(signalThread, static_cast<QThread*>(initializer));
    caller->deleteLater();
    ASSERT_NE(ispPlain, nullptr);
    ASSERT_NE(ispVariant, nullptr);
    EXPECT_NE(ispPlain, ispVariant);
    EXPECT_EQ(ispPlain->currentBackend(), velmor::BACKEND_LIBTORCH);

    const cv::Mat input = dnntest::patternImage(37, 53);
    cv::Mat plain, variant;
    ASSERT_EQ(ispPlain->inference(input, plain), 0);
    ASSERT_EQ(ispVariant->inference(input, variant), 0);
    EXPECT_LT(dnntest::maxDeviation(input, plain, 1.0, kRgb), 1e-6);
    EXPECT_LT(dnntest::maxDeviation(input, variant, 2.0, kRgb), 1e-5);

    // The render worker releases the back ends after its pass and asks again:
    // the next request hands over fresh handles that run.
    ispPlain->destrory();
    ispVariant->destrory();
    initializer->initDeepIspModel(0, 53, 37);
    ASSERT_EQ(ispSignals.load(), 2);
    cv::Mat again;
    ASSERT_EQ(ispPlain->inference(input, again), 0);
    EXPECT_LT(dnntest::maxDeviation(input, again, 1.0, kRgb), 1e-6);
}

TEST_F(ModelInitializerTest, DenoiseRequestMakesTheHandleTheRenderPassPicks)
{
    struct Case {
        const char* name;
        int width, height, layout; // the pass's whole input
        bool big;
    };
    const Case cases[] = {
        { "3840-wide lens image", 3840, 1920, 0, false },
        { "3841-wide lens image", 3841, 1920, 0, true },
        { "4000 x 3000 photo", 4000, 3000, 0, true },
        { "7680 x 3840 side by side: 3840-wide lenses", 7680, 3840, 1, false },
        { "7684 x 3840 side by side: 3842-wide lenses", 7684, 3840, 1, true },
        { "3840 x 7680 top-bottom: 3840 x 3840 lenses", 3840, 7680, 2, false },
        { "small photo", 64, 48, 0, false },
    };
    cv::Mat image(32, 48, CV_32FC3);
    cv::randu(image, 0.f, 1.f);
    int expectedSignals = 0;
    for (const Case& c : cases) {
        int w = 0, h = 0;
        velmor::denoiseLensSize(c.width, c.height, c.layout, w, h);
        initializer->initDeepDenoiseModel(0, w, h);
        ASSERT_EQ(denoiseSignals.load(), ++expectedSignals) << c.name;
        EXPECT_EQ(signalThread, QThread::currentThread()) << c.name;
        // Exactly one handle, the one the shared rule names.
        EXPECT_EQ(velmor::useBigDenoiseModel(w, h), c.big) << c.name;
        DeepDenoiseHandle* picked = velmor::useBigDenoiseModel(w, h) ? denoiseBig : denoiseSmall;
        DeepDenoiseHandle* other = velmor::useBigDenoiseModel(w, h) ? denoiseSmall : denoiseBig;
        ASSERT_NE(picked, nullptr) << c.name;
        EXPECT_EQ(other, nullptr) << c.name;
        // The small handle runs the identity module, the big one the 0.5 gain.
        cv::Mat out;
        ASSERT_EQ(picked->inference(image, out), 0) << c.name;
        ASSERT_EQ(out.size(), image.size()) << c.name;
        cv::Mat rgb;
        cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
        const double gain = c.big ? 0.5 : 1.0;
        const double deviation
            = std::min(cv::norm(out, image * gain, cv::NORM_INF), cv::norm(out, rgb * gain, cv::NORM_INF));
        EXPECT_LT(deviation, 1e-5) << c.name;
    }
}

TEST_F(ModelInitializerTest, SpoiledModelFilesGiveNoSignalAndNameTheFile)
{
    const Spoil kinds[] = { Spoil::Missing, Spoil::Empty, Spoil::Truncated, Spoil::Damaged };
    for (Spoil how : kinds) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(spoilName(how)) + (which ? " denoise-variant" : " plain") + " ISP file");
            writeModels(); // fresh files
            const QString name = ModelInitializer::ispModelFiles(velmor::BACKEND_LIBTORCH, which == 1)[0];
            spoil(filePath(folder.models, name), how);
            LoggerCapture log;
            const int before = ispSignals.load();
            initializer->initDeepIspModel(0, 40, 30);
            EXPECT_EQ(ispSignals.load(), before);
            const auto records = log.take();
            EXPECT_GE(countLogLines(records, "ModelInitializer", name.toStdString()), 1u);
        }
        for (int big = 0; big < 2; ++big) {
            SCOPED_TRACE(std::string(spoilName(how)) + (big ? " big" : " small") + " denoise file");
            writeModels();
            const QString name = ModelInitializer::denoiseModelFiles(velmor::BACKEND_LIBTORCH, big == 1)[0];
            spoil(filePath(folder.models, name), how);
            LoggerCapture log;
            const int before = denoiseSignals.load();
            initializer->initDeepDenoiseModel(0, big ? 5760 : 2880, 2880);
            EXPECT_EQ(denoiseSignals.load(), before);
            EXPECT_GE(countLogLines(log.take(), "ModelInitializer", name.toStdString()), 1u);
        }
    }
}

// Tracking files that are not installed: every editor's preview asks for the
// models at its start, so the absence is said once, as information, with the
// files' names, and no error is logged; another set of absent files is said
// once more, and so are files that come back and go again. No worker is
// handed over. (Before the test that loads the tracker: a loaded tracker is
// not asked again.)
TEST_F(ModelInitializerTest, AbsentTrackingModelsAreNotedOnceAsInformation)
{
    const QStringList names = ModelInitializer::trackingModelFiles();
    for (const QString& n : names)
        std::filesystem::remove(filePath(folder.models, n));
    std::atomic<int> emitted { 0 };
    QObject context;
    QObject::connect(
        initializer, &ModelInitializer::trackingModelInited, &context, [&](TrackingWorker*) { ++emitted; },
        Qt::DirectConnection);
    auto request = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(initializer, "initTrackingModel", Qt::BlockingQueuedConnection,
            Q_ARG(float, 32.f), Q_ARG(float, 45.f), Q_ARG(int, 3)));
    };
    auto levelsNaming = [](const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& text) {
        std::vector<velmor::LogDefine::LogLevel> levels;
        for (const auto& r : records)
            if (r->text.find(text) != std::string::npos)
                levels.push_back(r->level);
        return levels;
    };
    auto errors = [](const std::vector<std::shared_ptr<LogMessage>>& records) {
        size_t n = 0;
        for (const auto& r : records)
            n += r->level >= velmor::LogDefine::Error ? 1 : 0;
        return n;
    };

    LoggerCapture log;
    for (int opening = 0; opening < 3; ++opening)
        request();
    auto records = log.take();
    EXPECT_EQ(emitted.load(), 0);
    EXPECT_EQ(levelsNaming(records, names[0].toStdString()),
        (std::vector<velmor::LogDefine::LogLevel> { velmor::LogDefine::Info }));
    EXPECT_EQ(countLogLines(records, "ModelInitializer", "no tracking worker"), 1u);
    EXPECT_EQ(errors(records), 0u);

    // Three of the four put in place: the fourth alone is said, once.
    for (int i = 0; i < 3; ++i)
        writeScrambled(folder.models, names[i], "not a network");
    request();
    request();
    records = log.take();
    EXPECT_EQ(levelsNaming(records, names[3].toStdString()),
        (std::vector<velmor::LogDefine::LogLevel> { velmor::LogDefine::Info }));
    EXPECT_EQ(countLogLines(records, "", names[0].toStdString()), 0u);
    EXPECT_EQ(errors(records), 0u);

    // All there (unreadable ones: their errors are real), then gone again.
    writeScrambled(folder.models, names[3], "not a network");
    request();
    log.take();
    for (const QString& n : names)
        std::filesystem::remove(filePath(folder.models, n));
    request();
    request();
    records = log.take();
    EXPECT_EQ(levelsNaming(records, names[1].toStdString()),
        (std::vector<velmor::LogDefine::LogLevel> { velmor::LogDefine::Info }));
    EXPECT_EQ(errors(records), 0u);
    EXPECT_EQ(emitted.load(), 0);
}


// The tracking request on the initializer's thread: spoiled files first (no
// worker handed over), then the real tiny networks (a loaded worker, handed
// over once per request, the same worker again on a second request).
TEST_F(ModelInitializerTest, TrackingRequestLoadsOnceOnTheInitializersThread)
{
    std::string search = trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f });
    std::string templ = trackingmodels::templateNet();
    std::string cls = trackingmodels::classifier();
    std::string det = trackingmodels::detector({});
    const QStringList names = ModelInitializer::trackingModelFiles();
    const std::string plain[4] = { search, templ, cls, det };
    auto writeAll = [&] {
        for (int i = 0; i < 4; ++i)
            writeScrambled(folder.models, names[i], plain[i]);
    };

    std::atomic<int> emitted { 0 };
    std::atomic<TrackingWorker*> handed { nullptr };
    std::atomic<QThread*> thread { nullptr };
    QObject context; // ends the connection with the test, also when an assertion returns early
    const auto connection = QObject::connect(
        initializer, &ModelInitializer::trackingModelInited, &context,
        [&](TrackingWorker* w) {
            ++emitted;
            handed = w;
            thread = QThread::currentThread();
        },
        Qt::DirectConnection);
    // As the render worker asks: queued, so the slot runs on the initializer's
    // thread; blocking here only so the test knows when it is done.
    auto request = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(initializer, "initTrackingModel", Qt::BlockingQueuedConnection,
            Q_ARG(float, 32.f), Q_ARG(float, 45.f), Q_ARG(int, 3)));
    };

    const struct {
        int file;
        Spoil how;
        const char* logged; // what the log says besides the file's name
    } spoiled[] = { { 3, Spoil::Missing, "" }, { 0, Spoil::Truncated, "" }, { 2, Spoil::Damaged, "" },
        { 1, Spoil::Empty, "" }, { 0, Spoil::Hostile, "the model is not usable: the reader crashed on it in the trial (signal 8" },
        { 3, Spoil::Hostile, "the model is not usable" }, { 2, Spoil::Oversized, "more than the" } };
    for (const auto& s : spoiled) {
        SCOPED_TRACE(std::string(spoilName(s.how)) + " " + names[s.file].toStdString());
        writeAll();
        spoil(filePath(folder.models, names[s.file]), s.how);
        LoggerCapture log;
        request();
        EXPECT_EQ(emitted.load(), 0);
        const auto records = log.take();
        EXPECT_GE(countLogLines(records, "", names[s.file].toStdString()), 1u);
        EXPECT_GE(countLogLines(records, "", s.logged), 1u);
        // The studio's tracking reports the models unusable: no worker.
        EXPECT_GE(countLogLines(records, "ModelInitializer", "no tracking worker"), 1u);
    }

    writeAll();
    request();
    ASSERT_EQ(emitted.load(), 1);
    TrackingWorker* worker = handed.load();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(thread.load(), static_cast<QThread*>(initializer));
    EXPECT_TRUE(worker->modelInited);
    EXPECT_EQ(worker->trackerName, "stark-lightning");
    EXPECT_FLOAT_EQ(worker->highConfidence, 0.45f);

    // A second request reuses the loaded worker without reading the files.
    for (const QString& n : names)
        std::filesystem::remove(filePath(folder.models, n));
    request();
    EXPECT_EQ(emitted.load(), 2);
    EXPECT_EQ(handed.load(), worker);
    QObject::disconnect(connection);
}

} // namespace
