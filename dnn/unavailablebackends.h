// Back ends whose inference libraries are not part of this build: MNN, ncnn
// and CoreML. Each keeps the interface its handle calls;
// initialisation checks its arguments as the real back end would, then logs
// that the library is unavailable and fails, so the handle's choice falls back
// (see availableBackend). Runs on an uninitialised back end fail as well.
#pragma once

#include <cstddef>
#include <string>

namespace cv {
class Mat;
}

namespace velmor {

// The learned ISP on MNN.
class DeepIspMNN {
public:
    int init(const std::string& modelPath, int height, int width);
    int init(const void* data, unsigned long size, int height, int width);
    int inference_full(const cv::Mat& input, cv::Mat& output);
    int inference(const cv::Mat& planar, cv::Mat& output);
    int destrory();
};

// The learned ISP on ncnn.
class DeepIspNCNN {
public:
    int init(const char* paramPath, const char* modelPath, int deviceIndex);
    int init(const void* param, const void* model, int deviceIndex);
    int inference(cv::Mat& input, cv::Mat& output);
    int destrory();
};

// The denoise network on ncnn.
class DeepDenoiseNCNN {
public:
    int init(const char* paramPath, const char* modelPath, int deviceIndex);
    int init(const void* paramData, size_t paramSize, const void* modelData, size_t modelSize, int deviceIndex);
    int inference(const cv::Mat& input, cv::Mat& output);
    int destrory();
};

// What the CoreML back ends share: model compilation and loading, the
// compiled model's path and the system version test.
class CoreMLBackend {
public:
    // 0 for a path that is not ".mlmodel" or ".mlpackage" (nothing to
    // compile); -1 otherwise, as nothing can be compiled here.
    int compile(const std::string& modelPath);
    int init(const std::string& modelPath, bool halfPrecision);
    std::string getCompiledCoreMLPath() const;
    int destrory();

    // "major.minor.patch" of the running macOS; "0.0.0" elsewhere.
    static std::string getMacOSVersion();
    static bool isMacOSVersionGreaterThanOrEqual(int major, int minor, int patch);
    // Whether running >= wanted, compared field by field from major on.
    static bool versionAtLeast(int runningMajor, int runningMinor, int runningPatch, int major, int minor, int patch);
    // Whether the path names a model that still has to be compiled.
    static bool needsCompiling(const std::string& modelPath);

protected:
    explicit CoreMLBackend(const char* module)
        : tag(module)
    {
    }
    int unavailable(const char* function) const;

    const char* tag;
    std::string compiledPath;
    bool halfPrecision = false;
};

// The learned ISP on CoreML.
class DeepIspCoreML : public CoreMLBackend {
public:
    DeepIspCoreML()
        : CoreMLBackend("DeepIspCoreML")
    {
    }
    int inference(cv::Mat input, cv::Mat& output);
};

// The denoise network on CoreML.
class DeepDenoiseCoreML : public CoreMLBackend {
public:
    DeepDenoiseCoreML()
        : CoreMLBackend("DeepDenoiseCoreML")
    {
    }
    int inference(cv::Mat input, cv::Mat& output);

    // Compute units for a processor brand: 3 (processor and Neural Engine)
    // when the number formed by all digits of the brand exceeds 2 and low
    // precision is asked for, otherwise 2 (all units).
    static int computeUnits(const std::string& brand, bool lowPrecisionMode);
    // Reshape-frequency hint: 1 (infrequent) on an "Apple M1 Ultra", else 0.
    static int reshapeFrequency(const std::string& brand);
};

} // namespace velmor
