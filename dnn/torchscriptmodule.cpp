/*
 * Loads one serialised TorchScript network and runs it on float images with gradients off. Both
 * init() forms meet in load(), which hands the work to loadTorchScript(): it gets the whole
 * archive into memory, has it checked, and only then lets libtorch parse it. The module pointer in
 * the private object is the state that init(), inference() and destrory() share, and null there
 * means nothing is loaded. Exceptions thrown by libtorch while loading or running are turned into
 * log lines and a null or -1 result.
 */
#include "dnn/torchscriptmodule.h"

#include <sstream>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "dnn/modelarchivecheck.h"
#include "dnn/modelbytes.h"
#include "dnn/modelfiles/modelfolder.h"
#include "dnn/torchscriptload_p.h"

namespace velmor {

namespace {
// Largest TorchScript file read (the largest networks are some hundred MB).
constexpr size_t kMaxArchiveBytes = size_t(512) << 20;
} // namespace

// Keeps the libtorch type out of the header, which only forward-declares this class.
class TorchScriptModulePrivate {
public:
    std::unique_ptr<torch::jit::Module> module;
};

// The tag pointer is stored without copying the text, so it must outlive the object; the derived
// classes pass string literals.
TorchScriptModule::TorchScriptModule(const char* module)
    : tag(module)
    , d(std::make_unique<TorchScriptModulePrivate>())
{
}

// Defined here because destroying the unique_ptr needs the complete TorchScriptModulePrivate.
TorchScriptModule::~TorchScriptModule() = default;

bool TorchScriptModule::isLoaded() const
{
    return d->module != nullptr;
}

// The address is non-null even for an empty path, so load() takes the file branch and the folder
// check decides.
int TorchScriptModule::init(const std::string& modelPath)
{
    return load(&modelPath, nullptr, 0);
}

int TorchScriptModule::init(const void* data, unsigned long size)
{
    return load(nullptr, data, size);
}

int TorchScriptModule::load(const std::string* path, const void* data, unsigned long size)
{
    // A second init() does not replace the network, even with another path; destrory() has to come
    // first.
    if (d->module) {
        logI(tag, "init", __LINE__, "Libtorch has been initialized! skip this step\n");
        return 0;
    }
    d->module = loadTorchScript(tag, path, data, size);
    return d->module ? 0 : -1;
}

std::unique_ptr<torch::jit::Module> loadTorchScript(
    const char* tag, const std::string* path, const void* data, unsigned long size)
{
    // Gradient mode is per thread, so the guard is set again in inference(), which may run on
    // another thread.
    torch::NoGradGuard noGrad;
    if (path) {
        // The folder is checked before the file is opened.
        if (!ModelFolder::contains(*path)) {
            logE(tag, "init", __LINE__, "Refusing a model outside the model folder %s: %s\n",
                ModelFolder::path().c_str(), path->c_str());
            return nullptr;
        }
    } else if (data == nullptr || size == 0) {
        logE(tag, "init", __LINE__, "The model buffer is empty!\n");
        return nullptr;
    }
    std::unique_ptr<torch::jit::Module> module;
    try {
        // libtorch's reader trusts the archive: it only sees one whose
        // directory and checksums hold, read whole from a file first.
        std::string bytes;
        if (path) {
            std::string reason;
            if (!readModelBytes(*path, kMaxArchiveBytes, bytes, reason)) {
                logE(tag, "init", __LINE__, "error loading the model\n");
                logE(tag, "init", __LINE__, "error message: %s\n", reason.c_str());
                return nullptr;
            }
        } else {
            // The copy means the caller's buffer is needed only until init() returns.
            bytes.assign(static_cast<const char*>(data), size);
        }
        std::string reason;
        if (!checkModelArchive(bytes.data(), bytes.size(), reason)) {
            logE(tag, "init", __LINE__, "error loading the model\n");
            logE(tag, "init", __LINE__, "error message: the model is not usable: %s\n", reason.c_str());
            return nullptr;
        }
        std::istringstream stream(std::move(bytes));
        torch::jit::Module loaded = torch::jit::load(stream);
        // The weights go to the processor because inference() builds its input tensor there.
        loaded.to(torch::Device(torch::kCPU), false);
        module = std::make_unique<torch::jit::Module>(std::move(loaded));
    } catch (const c10::Error& error) {
        logE(tag, "init", __LINE__, "error loading the model\n");
        logE(tag, "init", __LINE__, "error message: %s\n", error.what_without_backtrace());
        return nullptr;
    } catch (const std::exception& error) {
        logE(tag, "init", __LINE__, "error loading the model\n");
        logE(tag, "init", __LINE__, "error message: %s\n", error.what());
        return nullptr;
    } catch (...) {
        logE(tag, "init", __LINE__, "error loading the model\n");
        return nullptr;
    }
    logI(tag, "init", __LINE__, "Libtorch init success!\n");
    return module;
}

int TorchScriptModule::inference(const cv::Mat& input, cv::Mat& output)
{
    if (!d->module) {
        logE(tag, "inference", __LINE__, "No model is loaded!\n");
        output.release();
        return -1;
    }
    if (input.empty() || input.type() != CV_32FC3) {
        logE(tag, "inference", __LINE__, "The input must be a non-empty CV_32FC3 image!\n");
        output.release();
        return -1;
    }
    torch::NoGradGuard noGrad;
    const int rows = input.rows;
    const int cols = input.cols;
    try {
        // The pixels are wrapped where they lie, row step included, so a
        // region of a larger image goes in without a copy.
        const int64_t rowStride = static_cast<int64_t>(input.step[0] / sizeof(float));
        torch::Tensor pixels
            = torch::from_blob(const_cast<uchar*>(input.data), { rows, cols, 3 }, { rowStride, 3, 1 }, torch::kFloat);
        // The type already matches, so to() copies nothing; unsqueeze gives [1, rows, cols, 3] and
        // permute reorders that to [1, 3, rows, cols] by changing strides alone.
        torch::Tensor nchw = pixels.to(torch::kFloat).unsqueeze(0).permute({ 0, 3, 1, 2 });
        torch::Tensor result = d->module->forward({ nchw }).toTensor();
        // Type and value count are compared, not the shape: a 480 x 640 image needs 921600 floats.
        // The 64-bit casts keep the product from overflowing int.
        if (result.scalar_type() != torch::kFloat
            || result.numel() != static_cast<int64_t>(rows) * static_cast<int64_t>(cols) * 3) {
            logE(tag, "inference", __LINE__, "The network gave %lld values of type %s, expected %d x %d x 3 floats\n",
                static_cast<long long>(result.numel()), std::string(c10::toString(result.scalar_type())).c_str(), rows,
                cols);
            output.release();
            return -1;
        }
        // The result may be a view (even of the input): read it in its
        // logical order.
        result = result.contiguous();
        // The Mat here only borrows the tensor's memory, which ends with this block, so the pixels
        // are copied into output.
        cv::Mat(rows, cols, CV_32FC3, result.data_ptr<float>()).copyTo(output);
    } catch (const c10::Error& error) {
        logE(tag, "inference", __LINE__, "Error during forward pass: %s\n", error.what_without_backtrace());
        output.release();
        return -1;
    } catch (const std::exception& error) {
        logE(tag, "inference", __LINE__, "Error during forward pass: %s\n", error.what());
        output.release();
        return -1;
    } catch (...) {
        logE(tag, "inference", __LINE__, "Error during forward pass\n");
        output.release();
        return -1;
    }
    return 0;
}

// The private object stays, so init() can load a network again afterwards.
int TorchScriptModule::destrory()
{
    d->module.reset();
    logD(tag, "destrory", __LINE__, "destroy libtorch\n");
    return 0;
}

} // namespace velmor
