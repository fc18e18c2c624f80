/*
 * Computes optical flow in both directions between two images, through whichever inference back
 * end an init call has selected. Init fixes the network choice, input size and border, fills one
 * slot and records its code in backend; updateFlow then preprocesses both images, runs the
 * network, maps its flows to the output grid and, if asked, merges them. The steps pass data
 * through member matrices reused from call to call. The code and the slots are separate state:
 * destroy empties every slot but keeps the code, so a later updateFlow reports a missing object
 * instead of an unknown back end.
 */
#include "dnn/deepflowhandle.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "base/velog.h"
#include "dnn/backendslot.h"
#include "dnn/cpuwork.h"
#include "dnn/deepdenoisehandle.h"
#include "dnn/flowbackends.h"
#include "dnn/modelfiles/inferencebackend.h"

namespace velmor {

namespace {

constexpr const char* kTag = "DeepFlowHandle";

// Releases a flow back end through `destroy` and deletes it.
template <typename T> void releaseFlow(std::unique_ptr<T>& slot, const char* line)
{
    // Skipping an empty slot lets destroy run repeatedly, for instance after a failed init and
    // again from the destructor.
    if (!slot)
        return;
    slot->destroy();
    slot.reset();
    // The IRR-PWC slots pass a null line and so are released without a log entry.
    if (line)
        logI(kTag, "destroy", __LINE__, "%s", line);
}

template <typename T> void releaseCoreML(std::unique_ptr<T>& slot)
{
    // The CoreML classes spell their release method destrory, which is why they need a template of
    // their own beside releaseFlow.
    if (!slot)
        return;
    slot->destrory();
    slot.reset();
}

// The path form's MNN, libtorch and ONNX Runtime rule: an existing object
// makes the call succeed at once; otherwise it is made and initialised.
template <typename T, typename Init> int initOnce(std::unique_ptr<T>& slot, bool& created, Init&& init)
{
    // Separates the two ways of returning 0: false means an object was already there, true that a
    // new one was initialised.
    created = false;
    if (slot)
        return 0;
    created = true;
    // The object stays in the slot even when its init fails, so the caller has to pass a nonzero
    // result to initFailed. Otherwise the next call would find the slot filled and report success
    // for it.
    return init(backendslot::ensure(slot));
}

// The fast global smoother with the resized image as guide and source. Its
// guide must be 8-bit with one or three channels: other images are guided by
// an 8-bit min-max copy and filtered as 32-bit floats, then brought back to
// their own depth.
void smooth(const cv::Mat& image, cv::Mat& out)
{
    constexpr double kLambda = 2.0;
    constexpr double kSigmaColor = 4.0;
    // Lambda shrinks by this factor after each iteration, so the three passes use 2.0, 0.5 and
    // 0.125.
    constexpr double kAttenuation = 0.25;
    constexpr int kIterations = 3;
    cv::Mat guide = image;
    // At this point guide shares its pixels with image. The conversion changes the channel count,
    // which makes OpenCV allocate a new buffer, so the caller's image is not overwritten.
    if (guide.channels() == 4)
        cv::cvtColor(image, guide, cv::COLOR_BGRA2BGR);
    if (image.depth() == CV_8U) {
        cv::ximgproc::fastGlobalSmootherFilter(guide, image, out, kLambda, kSigmaColor, kAttenuation, kIterations);
        return;
    }
    cv::Mat guide8;
    // The stretch uses the guide's own range: with values from 1000 to 5000, a pixel of 2000
    // becomes 1000 / 4000 * 255 = 63.75, stored as 64. Only the guide loses precision this way;
    // the filtered pixels come from the float source.
    cv::normalize(guide, guide8, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::Mat source;
    image.convertTo(source, CV_32F);
    cv::Mat filtered;
    cv::ximgproc::fastGlobalSmootherFilter(guide8, source, filtered, kLambda, kSigmaColor, kAttenuation, kIterations);
    // For integer depths the conversion back rounds and saturates.
    filtered.convertTo(out, image.depth());
}

// One x map of the merge, row ranges in parallel: `F` where the two filtered
// x flows point in opposite directions and |F| > |G|, or in the same
// direction (a product >= 0) and F is positive (`positive`) or not; else -G.
void mergeX(const cv::Mat& own, const cv::Mat& other, cv::Mat& out, bool positive)
{
    out.create(own.size(), CV_32F);
    // Each range writes only its own rows of out and reads the two inputs, so the workers need no
    // lock.
    cv::parallel_for_(cv::Range(0, own.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* f = own.ptr<float>(y);
            const float* g = other.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < own.cols; ++x) {
                const float F = f[x];
                const float G = g[x];
                // For nonzero flows the two calls in mergeOutputFlows give opposite values. With
                // forward -5 and backward 2, the forward call keeps -5 and the backward call,
                // seeing F = 2 and G = -5, returns 5. With 3 and 4, which point the same way, the
                // results are -4 and 4.
                const bool keep = (F * G < 0) ? std::fabs(F) > std::fabs(G) : (positive ? F > 0 : F <= 0);
                o[x] = keep ? F : -G;
            }
        }
    });
}

} // namespace

// The constructor and destructor are defined here because the header only forward-declares the
// back-end classes, and unique_ptr needs the complete types to delete them.
DeepFlowHandle::DeepFlowHandle() = default;

DeepFlowHandle::~DeepFlowHandle()
{
    destroy();
}

bool DeepFlowHandle::takeSize(int height, int width, bool raft)
{
    // The test comes before any assignment, so a rejected size leaves the previous network choice,
    // input size and border in force. It also keeps the four border widths below from becoming
    // negative.
    if (height < contentHeight || width < contentWidth) {
        logE(kTag, "init", __LINE__,
            "module init failed: network input %d x %d (width x height) is smaller than the content %d x %d\n", width,
            height, contentWidth, contentHeight);
        return false;
    }
    useRaft = raft;
    inputWidth = width;
    inputHeight = height;
    // An odd remainder goes to the bottom and right. A 192 x 1920 input (width x height) leaves 5
    // columns and 3 rows: left 2, right 3, top 1, bottom 2.
    padTop = (inputHeight - contentHeight) / 2;
    padLeft = (inputWidth - contentWidth) / 2;
    padBottom = inputHeight - contentHeight - padTop;
    padRight = inputWidth - contentWidth - padLeft;
    return true;
}

int DeepFlowHandle::initFailed(int code)
{
    // Releases every back end, including ones that earlier calls initialised, not just the one
    // that failed.
    destroy();
    logE(kTag, "init", __LINE__, "module init failed using backend %d\n", code);
    return -1;
}

int DeepFlowHandle::init(const PathConfig& config)
{
    if (!takeSize(config.inputHeight, config.inputWidth, config.useRaft))
        return -1;
    const int code = config.backend;
    const int h = inputHeight;
    const int w = inputWidth;
    bool created = false;
    int result = 0;
    switch (code) {
    case BACKEND_NCNN:
        // Unlike MNN, libtorch and ONNX Runtime below, an existing ncnn object is reported as -2,
        // not as success.
        if (raftNcnn) {
            logW(kTag, "init", __LINE__, "module has already been inited using backend %d\n", code);
            return -2;
        }
        result = backendslot::ensure(raftNcnn).init(config.ncnnParamPath, config.ncnnModelPath, h, w, 0);
        created = true;
        break;
    case BACKEND_MNN:
        result = useRaft
            ? initOnce(raftMnn, created, [&](RaftMnn& b) { return b.init(config.mnnModelPath, h, w, 3, true); })
            : initOnce(irrpwcMnn, created, [&](IrrpwcMnn& b) { return b.init(config.mnnModelPath, h, w, 0, true); });
        break;
    case BACKEND_LIBTORCH:
        result = useRaft
            ? initOnce(raftLibtorch, created, [&](RaftLibtorch& b) { return b.init(config.libtorchModelPath, h, w); })
            : initOnce(
                irrpwcLibtorch, created, [&](IrrpwcLibtorch& b) { return b.init(config.libtorchModelPath, h, w); });
        break;
    case BACKEND_ONNXRUNTIME:
        result = useRaft ? initOnce(raftOnnxruntime, created,
                     [&](RaftOnnxruntime& b) { return b.init(config.onnxruntimeModelPath, h, w); })
                         : initOnce(irrpwcOnnxruntime, created,
                             [&](IrrpwcOnnxruntime& b) { return b.init(config.onnxruntimeModelPath, h, w); });
        break;
    case BACKEND_COREML: {
        FlowCoreML* coreml = nullptr;
        if (!config.coremlCompiledPath.empty() || !config.coremlPackagePath.empty()) {
            // Both CoreML classes are handled through their common base, so the init and compile
            // calls below are written once for either network.
            coreml = useRaft ? static_cast<FlowCoreML*>(&backendslot::ensure(raftCoreML))
                             : static_cast<FlowCoreML*>(&backendslot::ensure(irrpwcCoreML));
        } else {
            logW(kTag, "init", __LINE__, "module init skipped using backend %d: no CoreML model or package given\n",
                code);
            return -2;
        }
        // A compiled model takes precedence; the package is compiled only when no compiled path is
        // given.
        result = !config.coremlCompiledPath.empty()
            ? coreml->init(config.coremlCompiledPath, config.coremlHalfPrecision)
            : coreml->compile(config.coremlPackagePath);
        // Set before the result is examined, so the code becomes CoreML even when the call fails.
        // Only -1 releases the back ends; other results are returned with the object still in its
        // slot.
        backend = BACKEND_COREML;
        if (result == -1)
            return initFailed(code);
        if (result == -2)
            logW(kTag, "init", __LINE__, "module has already been inited using backend %d\n", code);
        else if (result == -3)
            logE(kTag, "init", __LINE__, "module init failed: unknown backend %d\n", code);
        return result;
    }
    default:
        logE(kTag, "init", __LINE__, "module init failed: unknown backend %d\n", code);
        return -3;
    }
    if (!created)
        return 0; // the object of this network already exists: nothing changes
    // Recorded before the result is checked. After a failure the code therefore names a back end
    // whose slot is empty, and updateFlow returns -1.
    backend = code;
    return result == 0 ? 0 : initFailed(code);
}

int DeepFlowHandle::init(const BufferConfig& config)
{
    // Buffers hold RAFT models only, so the network choice is forced to true whatever an earlier
    // path-form call selected.
    if (!takeSize(config.inputHeight, config.inputWidth, true))
        return -1;
    const int code = config.backend;
    const int h = inputHeight;
    const int w = inputWidth;
    // In this form an existing object is refused with -2 for each back end, where the path form
    // returns 0 for three of them.
    auto already = [&] {
        logW(kTag, "init", __LINE__, "module has already been inited using backend %d\n", code);
        return -2;
    };
    int result = 0;
    switch (code) {
    case BACKEND_NCNN:
        if (raftNcnn)
            return already();
        result = backendslot::ensure(raftNcnn).init(config.ncnnParamBuffer, config.ncnnModelBuffer, h, w, 0);
        break;
    case BACKEND_MNN:
        if (raftMnn)
            return already();
        result = backendslot::ensure(raftMnn).init(config.mnnBuffer, config.mnnSize, h, w, 3, true);
        break;
    case BACKEND_LIBTORCH:
        if (raftLibtorch)
            return already();
        result = backendslot::ensure(raftLibtorch).init(config.libtorchBuffer, config.libtorchSize, h, w);
        break;
    case BACKEND_ONNXRUNTIME:
        if (raftOnnxruntime)
            return already();
        result = backendslot::ensure(raftOnnxruntime).init(config.onnxruntimeBuffer, config.onnxruntimeSize, h, w);
        break;
    // CoreML ends up here too, since a buffer configuration carries no CoreML model.
    default:
        logE(kTag, "init", __LINE__, "module init failed: unknown backend %d\n", code);
        return -3;
    }
    backend = code;
    return result == 0 ? 0 : initFailed(code);
}

void DeepFlowHandle::preprocessInputImage(const cv::Mat& source, cv::Mat& preprocessed)
{
    const cv::Size content(contentWidth, contentHeight);
    // Points at whichever member image ends up at content size, so the border step below serves
    // all three routes without a copy.
    const cv::Mat* fitted = &resized;
    if (enhanceInput) {
        // Enhancing at double size works on 374 x 3834 pixels and shrinks afterwards, so the
        // smoothing and sharpening act on finer detail than the network will see.
        const cv::Size working = enhanceAtDoubleSize ? content * 2 : content;
        cv::resize(source, resized, working, 0, 0, cv::INTER_AREA);
        smooth(resized, smoothed);
        cv::GaussianBlur(smoothed, sharpened, cv::Size(7, 7), 8, 8, cv::BORDER_REFLECT_101);
        // Unsharp mask: half the difference from the blurred copy is added back. A pixel of 100
        // whose surroundings blur to 80 becomes 150 - 40 = 110.
        cv::addWeighted(smoothed, 1.5, sharpened, -0.5, 0, sharpened);
        if (enhanceAtDoubleSize) {
            cv::resize(sharpened, sharpenedResized, content, 0, 0, cv::INTER_AREA);
            fitted = &sharpenedResized;
        } else {
            fitted = &sharpened;
        }
    } else {
        cv::resize(source, resized, content, 0, 0, cv::INTER_AREA);
    }
    // The border must match the crop in postprocessOutputFlow, which uses the same padLeft and
    // padTop; changing one side alone would shift the flow against the image.
    cv::copyMakeBorder(*fitted, padded, padTop, padBottom, padLeft, padRight, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // BGR2RGB accepts three or four channels and drops alpha, so the network gets three channels
    // for each accepted input.
    if (padded.channels() > 1)
        cv::cvtColor(padded, converted, cv::COLOR_BGR2RGB);
    else
        cv::cvtColor(padded, converted, cv::COLOR_GRAY2RGB);
    // The range is measured after padding, so the zero border takes part in it. An 8-bit image
    // with a border and a maximum of 200 maps 0 to -1, 100 to 0 and 200 to 1 for RAFT. Each image
    // is scaled by its own range.
    if (useRaft)
        cv::normalize(converted, preprocessed, -1.0, 1.0, cv::NORM_MINMAX, CV_32F);
    else
        cv::normalize(converted, preprocessed, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
}

void DeepFlowHandle::postprocessOutputFlow(const cv::Mat& rawFlow, cv::Mat& xMap, cv::Mat& yMap)
{
    const int64 start = cv::getTickCount();
    // A view into rawFlow, not a copy. Cropping comes before resizing so that flow computed in the
    // border is not averaged into the edge pixels.
    const cv::Mat content = rawFlow(cv::Rect(padLeft, padTop, contentWidth, contentHeight));
    cv::resize(content, rawResized, cv::Size(outputWidth, outputHeight), 0, 0, cv::INTER_AREA);
    // planes has room for two matrices, so rawFlow must have exactly two channels; updateFlow
    // checks this before calling, and a direct caller has to ensure it.
    cv::split(rawResized, planes);
    // Flow vectors are lengths in pixels and must shrink with the grid: the x factor is 104 / 187,
    // so a shift of 18.7 content pixels becomes 10.4 output pixels.
    planes[0].convertTo(xMap, CV_32F, static_cast<double>(outputWidth) / static_cast<double>(contentWidth));
    planes[1].convertTo(yMap, CV_32F, static_cast<double>(outputHeight) / static_cast<double>(contentHeight));
    logD(kTag, "postprocessOutputFlow", __LINE__, "post-process resize & rescale time: %.4f ms \n", elapsedMs(start));
}

void DeepFlowHandle::mergeOutputFlows(const cv::Mat input[4], cv::Mat output[4])
{
    const int64 start = cv::getTickCount();
    // All four maps are filtered into member buffers before any output is written, which is what
    // allows updateFlow to pass the same array as input and output.
    for (int k = 0; k < 4; ++k)
        cv::boxFilter(input[k], filtered[k], CV_32F, cv::Size(15, 15), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    // Forward and backward y should be opposites, so their halved difference averages them: 4 and
    // -2 give 3 forward and -3 backward.
    cv::Mat forwardY = 0.5 * (filtered[1] - filtered[3]);
    output[1] = forwardY;
    output[3] = -forwardY;
    // Opposite directions keep the larger magnitude; the same direction makes
    // forward x negative and backward x positive.
    mergeX(filtered[0], filtered[2], output[0], false);
    mergeX(filtered[2], filtered[0], output[2], true);
    logD(kTag, "mergeOutputFlows", __LINE__, "post-process merge flows time: %.4f ms \n", elapsedMs(start));
}

int DeepFlowHandle::runBackend(const cv::Mat& first, const cv::Mat& second)
{
    // Generic over the slot type, because the back-end classes are called by the same infer
    // signature but are not reached through one common base here.
    auto run = [&](auto& slot) {
        if (!slot) {
            logE(kTag, "updateFlow", __LINE__, "inference error: module:%d is not inited \n", backend);
            return -1;
        }
        // Any nonzero result of the back end is reduced to -2, which updateFlow logs; the
        // missing-object case was already logged above.
        return slot->infer(first, second, forwardRaw, backwardRaw) == 0 ? 0 : -2;
    };
    switch (backend) {
    case BACKEND_NCNN:
        return run(raftNcnn);
    case BACKEND_MNN:
        return useRaft ? run(raftMnn) : run(irrpwcMnn);
    case BACKEND_LIBTORCH:
        return useRaft ? run(raftLibtorch) : run(irrpwcLibtorch);
    case BACKEND_ONNXRUNTIME:
        return useRaft ? run(raftOnnxruntime) : run(irrpwcOnnxruntime);
    case BACKEND_COREML:
        return useRaft ? run(raftCoreML) : run(irrpwcCoreML);
    default:
        logE(kTag, "updateFlow", __LINE__, "inference error: unknown backend %d\n", backend);
        return -3;
    }
}

int DeepFlowHandle::updateFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat maps[4])
{
    // A new handle starts with code 5 and stops here until an init succeeds in selecting a back
    // end.
    if (backend < BACKEND_NCNN || backend > BACKEND_COREML) {
        logE(kTag, "updateFlow", __LINE__, "inference error: unknown backend %d\n", backend);
        return -3;
    }
    const cv::Mat* inputs[] = { &first, &second };
    for (const cv::Mat* image : inputs) {
        const int channels = image->channels();
        if (image->empty() || (channels != 1 && channels != 3 && channels != 4)) {
            logE(kTag, "updateFlow", __LINE__, "inference error: input image is empty or has %d channels \n", channels);
            return -2;
        }
    }
    // Results are built in local matrices so that a failure in any later step leaves the caller's
    // maps as they were.
    cv::Mat result[4];
    try {
        preprocessInputImage(first, firstInput);
        preprocessInputImage(second, secondInput);
        // The second image reuses the scratch matrices of the first; this works because each
        // preprocessed image ends in a matrix of its own.
        forwardRaw.create(firstInput.size(), CV_32FC2);
        backwardRaw.create(firstInput.size(), CV_32FC2);
        const int64 start = cv::getTickCount();
        const int code = runBackend(firstInput, secondInput);
        logD(kTag, "updateFlow", __LINE__, "infer time: %.4f ms \n", elapsedMs(start));
        if (code == -2)
            logE(kTag, "updateFlow", __LINE__, "inference error: inference failed \n");
        if (code != 0)
            return code;
        // Checks the shape again after inference, since the back end was handed the matrices
        // themselves and the crop and split below rely on this size and type.
        if (forwardRaw.size() != firstInput.size() || backwardRaw.size() != firstInput.size()
            || forwardRaw.type() != CV_32FC2 || backwardRaw.type() != CV_32FC2) {
            logE(kTag, "updateFlow", __LINE__, "inference error: inference failed \n");
            return -2;
        }
        postprocessOutputFlow(forwardRaw, result[0], result[1]);
        postprocessOutputFlow(backwardRaw, result[2], result[3]);
        if (mergeOutput)
            mergeOutputFlows(result, result);
    } catch (const cv::Exception& error) {
        // cv::Exception derives from std::exception, so this handler has to stand first to be
        // reached.
        logE(kTag, "updateFlow", __LINE__, "inference error: %s \n", error.what());
        return -2;
    } catch (const std::exception& error) {
        logE(kTag, "updateFlow", __LINE__, "inference error: %s \n", error.what());
        return -2;
    }
    // Only a complete result reaches the caller.
    for (int k = 0; k < 4; ++k)
        result[k].copyTo(maps[k]);
    return 0;
}

int DeepFlowHandle::updateFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow)
{
    // On failure the function returns before either merge, so both flow images keep their previous
    // content.
    const int code = updateFlow(first, second, ownMaps);
    if (code != 0)
        return code;
    const int64 start = cv::getTickCount();
    cv::merge(&ownMaps[0], 2, forwardFlow);
    cv::merge(&ownMaps[2], 2, backwardFlow);
    logD(kTag, "updateFlow", __LINE__, "post-process convert data time: %.4f ms \n", elapsedMs(start));
    return 0;
}

void DeepFlowHandle::setRuntimeOptions(bool enhance, bool atDoubleSize, bool merge)
{
    // These flags are read during updateFlow, so they take effect on the next call without a new
    // init. The double-size flag matters only while enhancement is on.
    enhanceInput = enhance;
    enhanceAtDoubleSize = atDoubleSize;
    mergeOutput = merge;
}

std::string DeepFlowHandle::getCompiledCoreMLPath() const
{
    // The current network choice selects the object to ask; without that object the result is an
    // empty string.
    if (useRaft)
        return raftCoreML ? raftCoreML->getCompiledCoreMLPath() : std::string();
    return irrpwcCoreML ? irrpwcCoreML->getCompiledCoreMLPath() : std::string();
}

int DeepFlowHandle::destroy()
{
    // Visits every slot regardless of the current code, because path-form calls for different back
    // ends or networks can leave several objects alive.
    releaseFlow(raftLibtorch, "libtorch module is destroyed\n");
    releaseFlow(raftOnnxruntime, "onnxruntime module is destroyed\n");
    releaseFlow(raftMnn, "mnn module is destroyed\n");
    releaseFlow(raftNcnn, "ncnn module is destroyed\n");
    releaseFlow(irrpwcLibtorch, nullptr);
    releaseFlow(irrpwcOnnxruntime, nullptr);
    releaseFlow(irrpwcMnn, nullptr);
    releaseCoreML(raftCoreML);
    releaseCoreML(irrpwcCoreML);
    return 0;
}

int DeepFlowHandle::getBackend()
{
    return BACKEND_LIBTORCH;
}

int DeepFlowHandle::convertSMVer2Cores(int major, int minor)
{
    // The same table as the denoise handle's (0 for an unknown capability).
    return DeepDenoiseHandle::convertSMVer2Cores(major, minor);
}

} // namespace velmor
