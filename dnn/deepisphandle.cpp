/*
 * Turns 16-bit BGR images into float images through one of five ISP network back ends. The
 * configuration forms of init pick the back end from the models supplied, while the raw-buffer and
 * string forms go through initSized, which also weighs the processor, memory and image size when
 * ncnn models are given. The code in backend then decides which slot inference runs and which one
 * destrory releases, so code and slot must be kept in step. An init has to succeed before
 * inference can produce an image.
 */
#include "dnn/deepisphandle.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "base/winsysteminfo.h"
#include "dnn/backendslot.h"
#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisport.h"
#include "dnn/torchscriptmodule.h"
#include "dnn/unavailablebackends.h"

namespace velmor {

namespace {
constexpr const char* kModule = "DeepIspHandle";

using backendslot::ensure;
} // namespace

// The models of the raw-buffer and path-string forms, as calls that
// initialise one back end each.
struct DeepIspHandle::SizedModels {
    bool ncnnGiven = false;
    bool ortGiven = false;
    bool libtorchGiven = false;
    // These calls capture the arguments of init by reference, so they are valid only until that
    // init returns; a SizedModels must not be stored.
    std::function<int()> ncnn;
    std::function<int()> ort;
    std::function<int()> libtorch;
};

// Constructor and destructor live here, where the back-end types held by the slots are complete.
DeepIspHandle::DeepIspHandle() = default;

DeepIspHandle::~DeepIspHandle()
{
    destrory();
}

int DeepIspHandle::destrory()
{
    // Releases only the slot named by the current code and keeps the code itself. With no back end
    // selected this does nothing and still returns 0.
    switch (backend) {
    case BACKEND_NCNN:
        backendslot::release(ncnn);
        break;
    case BACKEND_MNN:
        backendslot::release(mnn);
        break;
    case BACKEND_LIBTORCH:
        backendslot::release(libtorch);
        break;
    case BACKEND_ONNXRUNTIME:
        backendslot::release(onnxruntime);
        break;
    case BACKEND_COREML:
        backendslot::release(coreml);
        break;
    default:
        break;
    }
    return 0;
}

int DeepIspHandle::chooseBackend(const std::string& brand, double memory, int width, int height)
{
    switch (classifyProcessor(brand, kModule)) {
    case ProcessorKind::AppleSilicon:
        return BACKEND_COREML;
    case ProcessorKind::IntelCore:
        // The longer side decides, and 3840 itself already counts as large. At 5760 x 2880, 16 GB
        // selects ncnn, 12 GB libtorch and 6 GB ONNX Runtime; at 1920 x 1080 ncnn is chosen
        // whatever the memory.
        if (std::max(width, height) < 3840 || memory >= 16)
            return BACKEND_NCNN;
        return memory >= 8 ? BACKEND_LIBTORCH : BACKEND_ONNXRUNTIME;
    default:
        return BACKEND_NONE;
    }
}

int DeepIspHandle::getBackend(int imageWidth, int imageHeight)
{
    const SystemInfo info = WinSystemInfo::instance()->getSystemInfo();
    // Rounding down matters for the thresholds in chooseBackend: 16384 MB counts as 16 GB, but
    // 16200 MB counts as 15 and falls in the band below.
    memoryGB = std::floor(static_cast<double>(info.physicalMemoryMB) / 1024.0);
    swapGB = std::floor(static_cast<double>(info.virtualMemoryMB) / 1024.0);
    // chooseBackend only states a preference, and availableBackend has the last word. The swap
    // figure is stored but plays no part in the choice.
    return availableBackend(chooseBackend(processorBrand(), memoryGB, imageWidth, imageHeight), kModule);
}

std::string DeepIspHandle::getCompiledCoreMLPath()
{
    return coreml ? coreml->getCompiledCoreMLPath() : std::string();
}

template <typename Init> int DeepIspHandle::initWith(int code, const char* failure, Init&& init)
{
    // The init callable creates the object as well as loading the model, so a back end that is not
    // selected is never constructed.
    return backendslot::init(kModule, backend, code, failure, std::forward<Init>(init));
}

int DeepIspHandle::init(PathConfig& config)
{
    // The first rule that matches is final: if its init fails, the failure is returned and the
    // models named further down are not tried. ncnn matches only when both of its files are given.
    if (!config.ncnnParamPath.empty() && !config.ncnnModelPath.empty())
        return initWith(BACKEND_NCNN, "NCNN init failed!\n", [&] {
            return ensure(ncnn).init(
                config.ncnnParamPath.c_str(), config.ncnnModelPath.c_str(), config.ncnnDeviceIndex);
        });
    if (!config.onnxruntimeModelPath.empty())
        return initWith(BACKEND_ONNXRUNTIME, "Ort init fail!\n",
            [&] { return ensure(onnxruntime).init(config.onnxruntimeModelPath); });
    if (!config.libtorchModelPath.empty())
        return initWith(
            BACKEND_LIBTORCH, "Libtorch init fail!\n", [&] { return ensure(libtorch).init(config.libtorchModelPath); });
    if (!config.mnnModelPath.empty())
        return initWith(BACKEND_MNN, "MNN init fail!\n",
            [&] { return ensure(mnn).init(config.mnnModelPath, config.mnnInputHeight, config.mnnInputWidth); });
    if (!config.coremlCompiledPath.empty())
        return initWith(BACKEND_COREML, "CoreML init fail!\n",
            [&] { return ensure(coreml).init(config.coremlCompiledPath, config.coremlHalfPrecision); });
    if (!config.coremlPackagePath.empty()) {
        // Compiling bypasses initWith, so the code is set here by hand, and only after success; a
        // failed compile leaves the previous code in place.
        if (ensure(coreml).compile(config.coremlPackagePath) != 0) {
            logE(kModule, "init", __LINE__, "CoreML compile failed: %s\n", config.coremlPackagePath.c_str());
            return -1;
        }
        backend = BACKEND_COREML;
        return 0;
    }
    // No model was named. Unlike initSized, this form returns without a log line.
    return -1;
}

int DeepIspHandle::init(BufferConfig& config)
{
    // The ncnn buffers come without sizes, so the two pointers are all that can be checked; the
    // other back ends also need a nonzero size.
    if (config.ncnnParamBuffer && config.ncnnModelBuffer)
        return initWith(BACKEND_NCNN, "NCNN init failed!\n",
            [&] { return ensure(ncnn).init(config.ncnnParamBuffer, config.ncnnModelBuffer, config.ncnnDeviceIndex); });
    if (config.onnxruntimeBuffer && config.onnxruntimeSize != 0)
        return initWith(BACKEND_ONNXRUNTIME, "Ort init fail!\n", [&] {
            // Tried at the image it will be given, when the caller names it.
            if (config.inputHeight > 0 && config.inputWidth > 0)
                ensure(onnxruntime).setLargestPicture(config.inputHeight, config.inputWidth);
            return ensure(onnxruntime)
                .init(config.onnxruntimeBuffer, static_cast<unsigned long>(config.onnxruntimeSize));
        });
    if (config.libtorchBuffer && config.libtorchSize != 0)
        return initWith(BACKEND_LIBTORCH, "Libtorch init fail!\n", [&] {
            return ensure(libtorch).init(config.libtorchBuffer, static_cast<unsigned long>(config.libtorchSize));
        });
    // MNN is the one back end here that takes the input height and width as part of its init call.
    if (config.mnnBuffer && config.mnnSize != 0)
        return initWith(BACKEND_MNN, "MNN init fail!\n", [&] {
            return ensure(mnn).init(
                config.mnnBuffer, static_cast<unsigned long>(config.mnnSize), config.inputHeight, config.inputWidth);
        });
    return -1;
}

int DeepIspHandle::initSized(const SizedModels& models, int imageWidth, int imageHeight)
{
    if (models.ncnnGiven) {
        // A new image size releases the current back end first, because the choice below depends
        // on the size and may fall on a different one.
        if (imageWidth != width || imageHeight != height) {
            width = imageWidth;
            height = imageHeight;
            destrory();
        }
        switch (getBackend(imageWidth, imageHeight)) {
        case BACKEND_ONNXRUNTIME:
            // A break leads to the shared error below the switch. The choice is not replaced by
            // another back end, even though ncnn models are at hand.
            if (!models.ortGiven)
                break;
            return initWith(BACKEND_ONNXRUNTIME, "Ort init fail!\n", models.ort);
        case BACKEND_LIBTORCH:
            if (!models.libtorchGiven)
                break;
            return initWith(BACKEND_LIBTORCH, "Libtorch init fail!\n", models.libtorch);
        case BACKEND_NCNN:
            return initWith(BACKEND_NCNN, "NCNN init failed!\n", models.ncnn);
        default:
            logE(kModule, "init", __LINE__, "Not support this backend! init failed!!\n");
            return -1;
        }
        // The chosen back end has no model here: nothing was initialised.
        logE(kModule, "init", __LINE__, "No avaliable path! init failed!!\n");
        return -1;
    }
    // Without ncnn models neither processor nor memory is consulted: libtorch is taken if given,
    // then ONNX Runtime. The stored width and height stay unchanged on this route.
    if (models.libtorchGiven)
        return initWith(BACKEND_LIBTORCH, "Libtorch init fail!\n", models.libtorch);
    if (models.ortGiven)
        return initWith(BACKEND_ONNXRUNTIME, "Ort init fail!\n", models.ort);
    logE(kModule, "init", __LINE__, "No avaliable path! init failed!!\n");
    return -1;
}

int DeepIspHandle::init(const void* ncnnParamBuffer, const void* ncnnModelBuffer, const void* onnxruntimeBuffer,
    unsigned long onnxruntimeSize, const void* libtorchBuffer, unsigned long libtorchSize, int deviceIndex,
    int imageWidth, int imageHeight)
{
    SizedModels models;
    models.ncnnGiven = ncnnParamBuffer && ncnnModelBuffer;
    // Only the pointer is tested here; the size is passed on to the back end as given.
    models.ortGiven = onnxruntimeBuffer != nullptr;
    models.libtorchGiven = libtorchBuffer != nullptr;
    models.ncnn = [&] { return ensure(ncnn).init(ncnnParamBuffer, ncnnModelBuffer, deviceIndex); };
    models.ort = [&] {
        // The picture size, height first, has to be set before init, which is when the model is
        // tried at that size.
        ensure(onnxruntime).setLargestPicture(imageHeight, imageWidth);
        return ensure(onnxruntime).init(onnxruntimeBuffer, onnxruntimeSize);
    };
    models.libtorch = [&] { return ensure(libtorch).init(libtorchBuffer, libtorchSize); };
    return initSized(models, imageWidth, imageHeight);
}

int DeepIspHandle::init(std::string ncnnParamPath, std::string ncnnModelPath, std::string onnxruntimeModelPath,
    std::string libtorchModelPath, int deviceIndex, int imageWidth, int imageHeight)
{
    SizedModels models;
    // An empty path means the model is not given; as in the buffer form, ncnn needs both of its
    // parts.
    models.ncnnGiven = !ncnnParamPath.empty() && !ncnnModelPath.empty();
    models.ortGiven = !onnxruntimeModelPath.empty();
    models.libtorchGiven = !libtorchModelPath.empty();
    models.ncnn = [&] { return ensure(ncnn).init(ncnnParamPath.c_str(), ncnnModelPath.c_str(), deviceIndex); };
    models.ort = [&] {
        ensure(onnxruntime).setLargestPicture(imageHeight, imageWidth);
        return ensure(onnxruntime).init(onnxruntimeModelPath);
    };
    models.libtorch = [&] { return ensure(libtorch).init(libtorchModelPath); };
    return initSized(models, imageWidth, imageHeight);
}

int DeepIspHandle::inference(const cv::Mat& input, cv::Mat& output, bool)
{
    // An empty input returns without touching output, whereas a wrong type below releases it.
    if (input.empty()) {
        logE(kModule, "inference", __LINE__, "\nThe input_mat is empty!!\n");
        return -1;
    }
    if (input.type() != CV_16UC3) {
        logE(kModule, "inference", __LINE__, "\nThe input_mat type is not CV_16UC3!!\n");
        output.release();
        return -1;
    }
    // A matrix that already has the right type is kept, so a caller can reuse its buffer between
    // images.
    if (output.empty() || output.type() != CV_32FC3) {
        output.release();
        output.create(input.size(), CV_32FC3);
    }
    cv::Mat work;
    cv::cvtColor(input, work, cv::COLOR_BGR2RGB);
    // Scales the full 16-bit range to [0, 1]: 65535 becomes 1.0 and 13107 becomes 0.2. The work is
    // done on a separate matrix, so the caller's input is not modified.
    work.convertTo(work, CV_32FC3, 1.0 / 65535.0);

    switch (backend) {
    case BACKEND_NCNN:
        return backendslot::run(
            kModule, backend, ncnn, output, [&](DeepIspNCNN& b) { return b.inference(work, output); });
    case BACKEND_MNN:
        // MNN is entered through inference_full, while the other back ends use inference.
        return backendslot::run(
            kModule, backend, mnn, output, [&](DeepIspMNN& b) { return b.inference_full(work, output); });
    case BACKEND_LIBTORCH:
        return backendslot::run(
            kModule, backend, libtorch, output, [&](DeepIspLibtorch& b) { return b.inference(work, output); });
    case BACKEND_ONNXRUNTIME:
        return backendslot::run(
            kModule, backend, onnxruntime, output, [&](DeepIspOrt& b) { return b.inference(work, output); });
    case BACKEND_COREML:
        return backendslot::run(
            kModule, backend, coreml, output, [&](DeepIspCoreML& b) { return b.inference(work, output); });
    default:
        return backendslot::unsupported(kModule, backend, output);
    }
}

int DeepIspHandle::convertSMVer2Cores(int major, int minor)
{
    // The denoise handle's table, with 64 for every capability it lacks.
    const int cores = DeepDenoiseHandle::convertSMVer2Cores(major, minor);
    return cores != 0 ? cores : 64;
}

} // namespace velmor
