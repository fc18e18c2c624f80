// The learned denoiser for 16-bit lens images: picks the inference back end
// for the machine, initialises it from model files or from buffers in
// memory, and denoises an image whole or as four overlapping tiles.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "dnn/denoisetiles.h"
#include "dnn/modelfiles/inferencebackend.h"

namespace velmor {

class DeepDenoiseNCNN;
class DeepDenoiseCoreML;
class DeepDenoiseLibtorch;

// exp(-x^2 / (2 sigma^2)).
float computeWeight(float x, float sigma);

class DeepDenoiseHandle {
public:
    struct PathConfig {
        int backend = BACKEND_NONE; // not read by init
        std::string ncnnParamPath;
        std::string ncnnModelPath;
        int ncnnDeviceIndex = 0;
        std::string onnxModelPath; // not read by init
        std::string torchModelPath; // a TorchScript file in the model folder
        std::string mnnModelPath; // not read by init
        int mnnInputHeight = 0; // not read by init
        int mnnInputWidth = 0; // not read by init
        std::string coremlPackagePath;
        std::string coremlCompiledPath;
        bool lowPrecisionMode = false;
    };

    // Models in memory, borrowed for the call.
    struct BufferConfig {
        int backend = BACKEND_NONE; // not read by init
        const void* ncnnParamData = nullptr;
        size_t ncnnParamSize = 0;
        const void* ncnnModelData = nullptr;
        size_t ncnnModelSize = 0;
        int ncnnDeviceIndex = 0;
        const void* onnxData = nullptr; // not read by init
        size_t onnxSize = 0;
        const void* torchData = nullptr; // a serialised TorchScript module
        size_t torchSize = 0;
        const void* mnnData = nullptr; // not read by init
        size_t mnnSize = 0;
    };

    DeepDenoiseHandle();
    ~DeepDenoiseHandle();
    DeepDenoiseHandle(const DeepDenoiseHandle&) = delete;
    DeepDenoiseHandle& operator=(const DeepDenoiseHandle&) = delete;

    // The back end for this machine: chooseBackend on the processor's brand,
    // replaced by libtorch where that back end is not available here.
    int getBackend();
    // "Apple M" gives CoreML (4), "Intel(R) Core" ncnn (0), anything else 5.
    static int chooseBackend(const std::string& brand);

    // 0 on success or when no model is named, -1 on failure (logged). The
    // first applicable rule wins: ncnn files, TorchScript file, compiled
    // CoreML model, CoreML package (compiled only).
    int init(PathConfig& config);
    // ncnn buffers, else a TorchScript buffer; -1 without a log line when
    // neither is given.
    int init(BufferConfig& config);

    std::string getCompiledCoreMLPath();

    // The whole CV_32FC3 image (values in [0, 1]) through the back end.
    // 0 on success; -1 with a log line and `output` released on failure.
    int inference(const cv::Mat& input, cv::Mat& output);

    // Denoises a CV_16UC3 image in four overlapping tiles (on CoreML, a very
    // large image's tiles in four sub-tiles each) into a CV_32FC3 image of
    // values input / 65535 scale. 0 on success. A failed tile, a wrong input
    // type or an image too small to be split logs, releases `output` and
    // returns -1 (an empty input leaves it untouched): a partial result is
    // never handed back.
    int inference_full(const cv::Mat& input, cv::Mat& output);

    // Releases the back end of the current code (the code is kept). 0.
    int destrory();

    int currentBackend() const { return backend; }

    // Overlaps asked for by inference_full for an image of `size` on
    // back end `code`: the tile overlap, and the sub-tile overlap (0 when
    // the tiles are not split again).
    static int tileOverlapFor(cv::Size size, int code, int tileOverlap);
    static int subTileOverlapFor(cv::Size size, int code, int tileOverlap);
    // The tiled run of inference_full on a float image, with `run` as the
    // network. Exposed so the tile geometry can be checked without a model.
    static int runTiled(const cv::Mat& image, cv::Mat& output, int code, int tileOverlap, const DenoiseTileRunner& run);

    // Tile utilities.
    static std::vector<cv::Mat> splitImage(const cv::Mat& image, int side, int unused);
    static void mergeBlocks(const std::vector<cv::Mat>& blocks, cv::Mat& output, int side, int border);
    static void alphaBlendOverlap(const cv::Mat& a, const cv::Mat& b, cv::Mat& output, int n, bool horizontal);
    static void blendOverlap(
        cv::Mat& output, const cv::Mat& b0, const cv::Mat& b1, const cv::Mat& b2, const cv::Mat& b3, int n);
    static void alphaBlend(cv::Mat& output, const std::vector<cv::Mat>& blocks, int a);
    static int convertSMVer2Cores(int major, int minor);

private:
    template <typename Init> int initWith(int code, const char* failure, Init&& init);

    std::unique_ptr<DeepDenoiseNCNN> ncnnBackend;
    std::unique_ptr<DeepDenoiseCoreML> coremlBackend;
    std::unique_ptr<DeepDenoiseLibtorch> libtorchBackend;
    int backend = BACKEND_NONE;
    int tileOverlap = 64;
    cv::Mat floatImage;
};

} // namespace velmor
