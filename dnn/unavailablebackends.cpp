/*
 * Stands in for the MNN, ncnn and CoreML back ends with calls that log and fail. Failing paths end
 * in unavailableLibrary(), reached through unavailable() in the CoreML classes, unless an argument
 * check has returned -1 before. The destrory() calls succeed, so clean-up code needs no special
 * case. The CoreML part also holds real logic that needs no library: the path test, the version
 * comparison and the choice of hints by processor brand.
 */
#include "dnn/unavailablebackends.h"

#include <filesystem>

#include <opencv2/core.hpp>

#include "base/velog.h"

namespace velmor {

namespace {

// Returns -1 so that callers can log and fail in one statement; the logged line number is the one
// in this helper, so the function name tells the callers apart.
int unavailableLibrary(const char* module, const char* function, const char* library)
{
    logE(module, function, __LINE__, "%s is unavailable on this platform\n", library);
    return -1;
}

constexpr const char* kMnn = "DeepIspMNN";
constexpr const char* kIspNcnn = "DeepIspNCNN";
constexpr const char* kDenoiseNcnn = "DeepDenoiseNCNN";

} // namespace

// ---- MNN

int DeepIspMNN::init(const std::string& modelPath, int height, int width)
{
    // Arguments are checked first, so a bad call is logged as such and not as a missing library;
    // the result is -1 either way.
    if (modelPath.empty()) {
        logE(kMnn, "init", __LINE__, "The model path is empty!\n");
        return -1;
    }
    if (height <= 0 || width <= 0) {
        logE(kMnn, "init", __LINE__, "The height or width is invalid!\n");
        return -1;
    }
    return unavailableLibrary(kMnn, "init", "MNN");
}

// The buffer and its size are not looked at; the dimensions alone are checked.
int DeepIspMNN::init(const void*, unsigned long, int height, int width)
{
    if (height <= 0 || width <= 0) {
        logE(kMnn, "init", __LINE__, "The height or width is invalid!\n");
        return -1;
    }
    return unavailableLibrary(kMnn, "init", "MNN");
}

int DeepIspMNN::inference_full(const cv::Mat& input, cv::Mat& output)
{
    // An empty input returns before the release, so output keeps its earlier content; past this
    // check it comes back empty.
    if (input.empty()) {
        logE(kMnn, "inference_full", __LINE__, "inputMat is empty!\n");
        return -1;
    }
    output.release();
    return unavailableLibrary(kMnn, "inference_full", "MNN");
}

int DeepIspMNN::inference(const cv::Mat&, cv::Mat& output)
{
    output.release();
    return unavailableLibrary(kMnn, "inference", "MNN");
}

int DeepIspMNN::destrory()
{
    return 0;
}

// ---- ncnn

int DeepIspNCNN::init(const char*, const char*, int)
{
    return unavailableLibrary(kIspNcnn, "init", "ncnn");
}

int DeepIspNCNN::init(const void*, const void*, int)
{
    return unavailableLibrary(kIspNcnn, "init", "ncnn");
}

int DeepIspNCNN::inference(cv::Mat&, cv::Mat& output)
{
    output.release();
    return unavailableLibrary(kIspNcnn, "inference", "ncnn");
}

int DeepIspNCNN::destrory()
{
    logD(kIspNcnn, "destrory", __LINE__, "destroy ncnn\n");
    return 0;
}

int DeepDenoiseNCNN::init(const char*, const char*, int)
{
    return unavailableLibrary(kDenoiseNcnn, "init", "ncnn");
}

int DeepDenoiseNCNN::init(const void*, size_t, const void*, size_t, int)
{
    return unavailableLibrary(kDenoiseNcnn, "init", "ncnn");
}

int DeepDenoiseNCNN::inference(const cv::Mat& input, cv::Mat& output)
{
    // As in DeepIspMNN::inference_full(), output is left untouched when the input is empty.
    if (input.empty()) {
        logE(kDenoiseNcnn, "inference", __LINE__, "inputMat is empty!\n");
        return -1;
    }
    output.release();
    return unavailableLibrary(kDenoiseNcnn, "inference", "ncnn");
}

int DeepDenoiseNCNN::destrory()
{
    logD(kDenoiseNcnn, "destrory", __LINE__, "destroy ncnn\n");
    return 0;
}

// ---- CoreML

bool CoreMLBackend::needsCompiling(const std::string& modelPath)
{
    // The extension includes the dot and is compared with case. "net.mlmodel" needs compiling,
    // while "net.mlmodelc" gives ".mlmodelc" and does not.
    const std::string extension = std::filesystem::path(modelPath).extension().string();
    return extension == ".mlmodel" || extension == ".mlpackage";
}

int CoreMLBackend::unavailable(const char* function) const
{
    return unavailableLibrary(tag, function, "CoreML");
}

int CoreMLBackend::compile(const std::string& modelPath)
{
    // A path that needs no compiling counts as success, with a warning in the log.
    if (!needsCompiling(modelPath)) {
        logW(tag, "compile", __LINE__, "Not support to complile this model!!\n");
        return 0;
    }
    return unavailable("compile");
}

int CoreMLBackend::init(const std::string& modelPath, bool precision)
{
    if (modelPath.empty()) {
        logE(tag, "init", __LINE__, "Error: modelPath is empty!!");
        return -1;
    }
    // Stored before the failure is returned, so the setting is kept although init() gives -1.
    halfPrecision = precision;
    return unavailable("init");
}

std::string CoreMLBackend::getCompiledCoreMLPath() const
{
    return compiledPath;
}

int CoreMLBackend::destrory()
{
    logD(tag, "destrory", __LINE__, "destroy coreml\n");
    return 0;
}

std::string CoreMLBackend::getMacOSVersion()
{
    return "0.0.0";
}

// The running version counts as 0.0.0, so asking for 11.0.0 gives false.
bool CoreMLBackend::isMacOSVersionGreaterThanOrEqual(int major, int minor, int patch)
{
    return versionAtLeast(0, 0, 0, major, minor, patch);
}

// The first field that differs decides and the later ones are ignored: running 12.3.0 against
// wanted 11.5.9 is true by 12 > 11. Equal versions give true.
bool CoreMLBackend::versionAtLeast(
    int runningMajor, int runningMinor, int runningPatch, int major, int minor, int patch)
{
    if (runningMajor != major)
        return runningMajor > major;
    if (runningMinor != minor)
        return runningMinor > minor;
    return runningPatch >= patch;
}

int DeepIspCoreML::inference(cv::Mat, cv::Mat& output)
{
    output.release();
    return unavailable("inference");
}

int DeepDenoiseCoreML::inference(cv::Mat, cv::Mat& output)
{
    output.release();
    return unavailable("inference");
}

// Digits anywhere in the brand are joined into one number, whatever stands between them. "Apple
// M2" gives 2 and so all units; "Apple M3" gives 3 and, in low precision mode, the result 3.
// Stopping early cannot change the answer, as further digits only make the number larger.
int DeepDenoiseCoreML::computeUnits(const std::string& brand, bool lowPrecisionMode)
{
    long long digits = 0;
    bool seen = false;
    for (char c : brand) {
        if (c < '0' || c > '9')
            continue;
        seen = true;
        digits = digits * 10 + (c - '0');
        if (digits > 2)
            break; // only "more than 2" matters, and this keeps it from overflowing
    }
    return seen && digits > 2 && lowPrecisionMode ? 3 : 2;
}

int DeepDenoiseCoreML::reshapeFrequency(const std::string& brand)
{
    // Matched as a substring with case, so text around the name does not matter.
    return brand.find("Apple M1 Ultra") != std::string::npos ? 1 : 0;
}

} // namespace velmor
