/*
 * Turns scrambled model files into initialised networks and announces them by signal. Every load
 * takes the same path: loadAll reads and unscrambles the named files into local strings, pointers
 * into those strings go to the init call, and the signal follows when that call succeeded.
 * Receivers get raw pointers; the learned-ISP and denoise handles stay owned here and are replaced
 * by the next call of their slot. An atomic pointer links the static instance to the routine that
 * stops its thread.
 */
#include "dnn/modelinitializer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaType>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "base/velog.h"
#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/denoisemodelchoice.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfiles.h"
#include "dnn/modelfiles/modelfolder.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_tracking/trackingworker.h"

using velmor::DeepDenoiseHandle;
using velmor::DeepIspHandle;
using velmor::TrackingWorker;

namespace {

constexpr const char* kTag = "ModelInitializer";
// Largest model file read (the largest networks are some hundred MB).
constexpr qint64 kMaxModelFileBytes = qint64(512) << 20;

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Loads every file of `names` from the model folder into `buffers` (same
// order); false at the first that cannot be read.
bool loadAll(const QStringList& names, std::vector<std::string>& buffers)
{
    // All strings exist before the first load, so buffers[i] belongs to names[i]. After a failure
    // the earlier entries stay filled, so callers must go by the return value.
    buffers.assign(static_cast<size_t>(names.size()), std::string());
    for (int i = 0; i < names.size(); ++i)
        if (!ModelInitializer::loadEncryptedModel(ModelInitializer::modelFilePath(names[i]), buffers[i]))
            return false;
    return true;
}

} // namespace

namespace {
// The live instance, for the post routine that stops its thread (null once
// the instance is gone).
std::atomic<ModelInitializer*> liveInstance { nullptr };
} // namespace

ModelInitializer* ModelInitializer::instance()
{
    static ModelInitializer initializer;
    return &initializer;
}

ModelInitializer::ModelInitializer()
{
    // Qt can carry these pointer types through a queued connection only when they are registered
    // under the names the signals use.
    qRegisterMetaType<TrackingWorker*>("velmor::TrackingWorker*");
    qRegisterMetaType<DeepIspHandle*>("velmor::DeepIspHandle*");
    qRegisterMetaType<DeepDenoiseHandle*>("velmor::DeepDenoiseHandle*");
    // The thread object itself moves to the thread it runs, so slots reached by queued connections
    // execute in its event loop instead of on the creating thread.
    moveToThread(this);
    start(QThread::InheritPriority);
    liveInstance = this;
    // The instance outlives the application object; its thread is stopped
    // while the application object goes away, so nothing runs afterwards.
    if (QCoreApplication::instance())
        qAddPostRoutine(&ModelInitializer::stopThread);
}

ModelInitializer::~ModelInitializer()
{
    // Cleared first so that stopThread finds null from here on. If stopThread has already ended
    // the thread, quit and wait return at once.
    liveInstance = nullptr;
    quit();
    wait();
    // The tracking worker is not deleted: after the hand-over it belongs to
    // the render thread, whose GL context its resources live in.
}

// Static because qAddPostRoutine takes a plain function without an object; the instance is found
// through liveInstance. quit only ends the event loop, so wait blocks until a slot in progress has
// returned.
void ModelInitializer::stopThread()
{
    if (ModelInitializer* self = liveInstance.load()) {
        self->quit();
        self->wait();
    }
}

QStringList ModelInitializer::trackingModelFiles()
{
    return velmor::ModelFiles::tracking();
}

QStringList ModelInitializer::ispModelFiles(int backend, bool denoiseVariant)
{
    return velmor::ModelFiles::isp(backend, denoiseVariant);
}

QStringList ModelInitializer::denoiseModelFiles(int backend, bool big)
{
    return velmor::ModelFiles::denoise(backend, big);
}

QString ModelInitializer::modelFilePath(const QString& relative)
{
    return velmor::ModelFiles::path(relative);
}

bool ModelInitializer::loadEncryptedModel(const QString& path, std::string& out)
{
    out.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logE(kTag, "loadEncryptedModel", __LINE__, " cannot open the model file %s: %s\n", qPrintable(path),
            qPrintable(file.errorString()));
        return false;
    }
    // Read by the file's size, within a cap: a file that claims more is not
    // a model of ours and is not read at all.
    const qint64 size = file.size();
    // The cap is inclusive: 512 << 20 is 536870912 bytes, and a file of exactly that size is still
    // read.
    if (size > kMaxModelFileBytes) {
        logE(kTag, "loadEncryptedModel", __LINE__, " the model file %s has %lld bytes, more than the %lld accepted\n",
            qPrintable(path), static_cast<long long>(size), static_cast<long long>(kMaxModelFileBytes));
        return false;
    }
    const QByteArray bytes = file.read(size);
    // A short read counts as failure, so a file that shrinks between size() and read() is not
    // unscrambled in part.
    if (bytes.isEmpty() || bytes.size() != size) {
        logE(kTag, "loadEncryptedModel", __LINE__, " the model file %s is empty or unreadable\n", qPrintable(path));
        return false;
    }
    if (!VEEncryptor::decryptString(
            std::string(bytes.constData(), static_cast<size_t>(bytes.size())), out, VEEncryptor::getDefaultKey())) {
        logE(kTag, "loadEncryptedModel", __LINE__, " cannot unscramble the model file %s\n", qPrintable(path));
        out.clear();
        return false;
    }
    return true;
}

void ModelInitializer::noteMissingTrackingModels(const QStringList& absent)
{
    {
        // The lock covers the comparison and the update, not the logging. The recorded list starts
        // empty, so a first call with nothing missing returns here. With det.bin missing twice,
        // then present, then missing again, the first and the fourth call log a line.
        std::lock_guard<std::mutex> lock(m_missingTrackingMutex);
        if (absent == m_missingTrackingNoted)
            return;
        m_missingTrackingNoted = absent;
    }
    if (absent.isEmpty())
        return; // all there: files that go again are said again
    logI(kTag, "initTrackingModel", __LINE__, " the tracking models %s are not in the model folder %s: no tracking worker\n",
        qPrintable(absent.join(", ")), qPrintable(velmor::ModelFiles::folder()));
}

void ModelInitializer::initTrackingModel(
    float confidence_tresh, float high_level_confidence_threshold, int /*backend_type*/)
{
    // The worker is made once and kept even when its models fail to load, so a later request tries
    // again on the same object.
    if (!trackingWorker)
        trackingWorker = new TrackingWorker();
    // Once the models are loaded, a further request goes straight to the signal with the same
    // worker, and its thresholds are not applied.
    if (!trackingWorker->modelInited) {
        const QStringList names = trackingModelFiles();
        // Every editor asks for the tracking models when its preview starts,
        // whether or not the user ever tracks. Files that are not installed
        // are no fault of that start: said once, as information (the AI
        // controls tell the user when a click needs them).
        const QStringList absent = velmor::ModelFiles::missing(velmor::ModelFiles::Function::Tracking);
        noteMissingTrackingModels(absent);
        if (!absent.isEmpty())
            return;
        std::vector<std::string> buffers;
        if (!loadAll(names, buffers)) {
            logE(kTag, "initTrackingModel", __LINE__, " the tracking models could not be read: no tracking worker\n");
            return;
        }
        // The list holds pointers into buffers, in the order of trackingModelFiles, so buffers
        // must neither change nor go out of scope before initModel returns.
        std::vector<std::pair<unsigned char*, long>> list;
        for (std::string& b : buffers)
            list.emplace_back(reinterpret_cast<unsigned char*>(&b[0]), static_cast<long>(b.size()));
        // STARK-Lightning on the tracker's default forward type.
        trackingWorker->initModel(list, confidence_tresh, high_level_confidence_threshold, true, 0);
        if (!trackingWorker->modelInited) {
            logE(kTag, "initTrackingModel", __LINE__, " the tracking models (%s) did not load: no tracking worker\n",
                qPrintable(names.join(", ")));
            return;
        }
    }
    emit trackingModelInited(trackingWorker);
}

// Returns -1 without touching the handle when the code is CoreML or a file fails to load;
// otherwise the result is that of handle.init.
int ModelInitializer::initIspHandle(DeepIspHandle& handle, int code, bool denoiseVariant, int width, int height)
{
    DeepIspHandle::BufferConfig record;
    record.backend = code;
    record.ncnnDeviceIndex = 0;
    record.inputWidth = width;
    record.inputHeight = height;
    const QStringList names = ispModelFiles(code, denoiseVariant);
    if (code == velmor::BACKEND_COREML) {
        logE(kTag, "initDeepIspModel", __LINE__, " CoreML model packages are not assembled in this build\n");
        return -1;
    }
    std::vector<std::string> buffers;
    // A code without files skips the loading and still reaches handle.init with no buffer set. The
    // codes that index buffers below have names: two for ncnn, one each for ONNX Runtime and
    // libtorch.
    if (!names.isEmpty() && !loadAll(names, buffers))
        return -1;
    switch (code) {
    case velmor::BACKEND_NCNN:
        // Both NUL-terminated by std::string.
        record.ncnnParamBuffer = buffers[0].c_str();
        record.ncnnModelBuffer = buffers[1].c_str();
        break;
    case velmor::BACKEND_ONNXRUNTIME:
        record.onnxruntimeBuffer = buffers[0].data();
        record.onnxruntimeSize = buffers[0].size();
        break;
    case velmor::BACKEND_LIBTORCH:
        record.libtorchBuffer = buffers[0].data();
        record.libtorchSize = buffers[0].size();
        break;
    default:
        break;
    }
    // The record only points into buffers, which end with this method.
    const int result = handle.init(record);
    if (result != 0)
        logE(kTag, "initDeepIspModel", __LINE__, " the learned-ISP model %s did not load on back end %d\n",
            names.isEmpty() ? "(none for this back end)" : qPrintable(names.join(", ")), code);
    return result;
}

void ModelInitializer::initDeepIspModel(int /*deviceId*/, int width, int height)
{
    // Old handles get their destrory call before the assignments below delete them, so pointers
    // from an earlier ispModelInited signal are dead after this method.
    if (deepIspHandle)
        deepIspHandle->destrory();
    if (deepIspHandleDenoise)
        deepIspHandleDenoise->destrory();
    deepIspHandle = std::make_unique<DeepIspHandle>();
    deepIspHandleDenoise = std::make_unique<DeepIspHandle>();

    const int code = deepIspHandle->getBackend(width, height);
    logI(kTag, "initDeepIspModel", __LINE__, "deepisp backend: %d", code);
    const auto start = std::chrono::steady_clock::now();
    const int plain = initIspHandle(*deepIspHandle, code, false, width, height);
    const int denoiseCode = deepIspHandleDenoise->getBackend(width, height);
    const int variant = initIspHandle(*deepIspHandleDenoise, denoiseCode, true, width, height);
    printf_output(__FILE__, "initDeepIspModel", __LINE__, "[cpu timer] deepisp_init %.2f ms\n", elapsedMs(start));
    // One failed network withholds both: the signal hands over the pair or nothing. The handles
    // themselves stay in place until the next call.
    if (plain == 0 && variant == 0)
        emit ispModelInited(deepIspHandle.get(), deepIspHandleDenoise.get());
}

void ModelInitializer::initDeepDenoiseModel(int /*deviceId*/, int width, int height)
{
    // Both slots are emptied, so at most one denoise handle exists afterwards, even when the size
    // changes from small to big between calls.
    if (deepDenoiseHandleBig)
        deepDenoiseHandleBig->destrory();
    deepDenoiseHandleBig.reset();
    if (deepDenoiseHandleSmall)
        deepDenoiseHandleSmall->destrory();
    deepDenoiseHandleSmall.reset();

    const bool big = velmor::useBigDenoiseModel(width, height);
    std::unique_ptr<DeepDenoiseHandle>& slot = big ? deepDenoiseHandleBig : deepDenoiseHandleSmall;
    slot = std::make_unique<DeepDenoiseHandle>();
    DeepDenoiseHandle& handle = *slot;

    DeepDenoiseHandle::BufferConfig record;
    record.ncnnDeviceIndex = 0;
    const auto start = std::chrono::steady_clock::now();
    const int code = handle.getBackend();
    record.backend = code;
    logI(kTag, "initDeepDenoiseModel", __LINE__, "deepdenoise backend: %d", code);

    const QStringList names = denoiseModelFiles(code, big);
    std::vector<std::string> buffers;
    // Stays -1 when the code is CoreML or a file cannot be loaded, which holds back the signal at
    // the end.
    int result = -1;
    if (code == velmor::BACKEND_COREML) {
        logE(kTag, "initDeepDenoiseModel", __LINE__, " CoreML model packages are not assembled in this build\n");
    } else if (names.isEmpty() || loadAll(names, buffers)) {
        if (code == velmor::BACKEND_NCNN) {
            // Description first, then weights.
            record.ncnnParamData = buffers[0].data();
            record.ncnnParamSize = buffers[0].size();
            record.ncnnModelData = buffers[1].data();
            record.ncnnModelSize = buffers[1].size();
        } else if (code == velmor::BACKEND_LIBTORCH) {
            record.torchData = buffers[0].data();
            record.torchSize = buffers[0].size();
        }
        result = handle.init(record);
        if (result != 0)
            logE(kTag, "initDeepDenoiseModel", __LINE__, " the denoise model %s did not load on back end %d\n",
                names.isEmpty() ? "(none for this back end)" : qPrintable(names.join(", ")), code);
    }
    printf_output(
        __FILE__, "initDeepDenoiseModel", __LINE__, "[cpu timer] deepdenoise_init %.2f ms\n", elapsedMs(start));
    // One of the two pointers is null here, so a receiver must pick by useBigDenoiseModel with the
    // same lens size.
    if (result == 0)
        emit denoiseModelInited(deepDenoiseHandleSmall.get(), deepDenoiseHandleBig.get());
}
