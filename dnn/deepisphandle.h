// The learned ISP: a network that turns a 16-bit camera image into the
// finished RGB image, behind one handle that picks the inference back end for
// the machine, initialises it from model files or from buffers in memory, and
// runs every image through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dnn/modelfiles/inferencebackend.h"

namespace cv {
class Mat;
}

namespace velmor {

class DeepIspLibtorch;
class DeepIspOrt;
class DeepIspCoreML;
class DeepIspNCNN;
class DeepIspMNN;

class DeepIspHandle {
public:
    // Model files. `backend` is not read by init.
    struct PathConfig {
        int backend = BACKEND_NONE;
        std::string ncnnParamPath;
        std::string ncnnModelPath;
        int ncnnDeviceIndex = 0;
        std::string onnxruntimeModelPath;
        std::string libtorchModelPath;
        std::string mnnModelPath;
        int mnnInputHeight = 0;
        int mnnInputWidth = 0;
        std::string coremlPackagePath;
        std::string coremlCompiledPath;
        bool coremlHalfPrecision = false;
    };

    // Models already in memory (borrowed for the call). `backend` is not read
    // by init.
    struct BufferConfig {
        int backend = 0;
        const void* ncnnParamBuffer = nullptr;
        const void* ncnnModelBuffer = nullptr;
        int ncnnDeviceIndex = 0;
        const void* onnxruntimeBuffer = nullptr;
        uint64_t onnxruntimeSize = 0;
        const void* libtorchBuffer = nullptr;
        uint64_t libtorchSize = 0;
        const void* mnnBuffer = nullptr;
        uint64_t mnnSize = 0;
        // The image size: MNN's input, and the largest picture the ONNX
        // Runtime back end is tried at and takes (32 x 32 when 0).
        int inputHeight = 0;
        int inputWidth = 0;
    };

    DeepIspHandle();
    ~DeepIspHandle();
    DeepIspHandle(const DeepIspHandle&) = delete;
    DeepIspHandle& operator=(const DeepIspHandle&) = delete;

    // Releases the back end of the current code; the code is kept. Always 0.
    int destrory();

    // The back end for this machine and image size: the table of
    // chooseBackend on the processor's brand and memory, replaced by libtorch
    // where that back end is not available in this build.
    int getBackend(int width, int height);
    // The table alone: "Apple M" gives CoreML; "Intel(R) Core" gives ncnn
    // below 3840 pixels on the longer side, otherwise ncnn from 16 GiB of
    // memory, libtorch from 8 GiB and ONNX Runtime below; anything else none.
    static int chooseBackend(const std::string& brand, double memoryGB, int width, int height);

    std::string getCompiledCoreMLPath();

    // 0 on success, -1 on failure (logged). The first applicable model wins:
    // ncnn, ONNX Runtime, libtorch, MNN, compiled CoreML, CoreML package.
    int init(PathConfig& config);
    // ncnn, ONNX Runtime, libtorch, MNN.
    int init(BufferConfig& config);
    int init(const void* ncnnParamBuffer, const void* ncnnModelBuffer, const void* onnxruntimeBuffer,
        unsigned long onnxruntimeSize, const void* libtorchBuffer, unsigned long libtorchSize, int deviceIndex,
        int width, int height);
    int init(std::string ncnnParamPath, std::string ncnnModelPath, std::string onnxruntimeModelPath,
        std::string libtorchModelPath, int deviceIndex, int width, int height);

    // Runs a CV_16UC3 (BGR) image: the back end receives it as RGB floats in
    // [0, 1] and writes its CV_32FC3 result into `output`. 0 on success; on
    // any failure -1 with a log line, and `output` is released (an empty
    // input leaves it untouched), so a failed run is never taken for a
    // result. The flag has no effect.
    int inference(const cv::Mat& input, cv::Mat& output, bool flag = false);

    static int convertSMVer2Cores(int major, int minor);

    // The code of the back end in use (5 before the first successful init).
    int currentBackend() const { return backend; }
    double getMemoryGB() const { return memoryGB; }

private:
    struct SizedModels;
    int initSized(const SizedModels& models, int width, int height);
    // Runs one back end's init and records its code on success.
    template <typename Init> int initWith(int code, const char* failure, Init&& init);

    std::unique_ptr<DeepIspLibtorch> libtorch;
    std::unique_ptr<DeepIspOrt> onnxruntime;
    std::unique_ptr<DeepIspCoreML> coreml;
    std::unique_ptr<DeepIspNCNN> ncnn;
    std::unique_ptr<DeepIspMNN> mnn;
    double memoryGB = 0;
    double swapGB = 0;
    int backend = BACKEND_NONE;
    int width = 0;
    int height = 0;
};

} // namespace velmor
