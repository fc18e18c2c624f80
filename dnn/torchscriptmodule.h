// An image-to-image TorchScript network run by libtorch on the processor:
// the common body of the learned-ISP and denoise libtorch back ends.
//
// The network takes one float tensor [1, 3, rows, cols] (the image's channels
// as given, values as given) and returns rows x cols pixels of three
// interleaved floats ([1, rows, cols, 3]). Nothing is scaled, clamped or
// reordered on the way.
#pragma once

#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace velmor {

class TorchScriptModulePrivate;

class TorchScriptModule {
public:
    TorchScriptModule(const TorchScriptModule&) = delete;
    TorchScriptModule& operator=(const TorchScriptModule&) = delete;
    virtual ~TorchScriptModule();

    // From a TorchScript file inside the model folder (ModelFolder), or from
    // a serialised module in memory. 0 on success, also when a module is
    // already loaded (it is kept); -1 with a log line otherwise.
    int init(const std::string& modelPath);
    int init(const void* data, unsigned long size);

    // One run on a CV_32FC3 image (a region of a larger image is fine). On
    // success `output` is CV_32FC3 of the input's size and 0 is returned; a
    // failed run (no module, wrong input, error inside the network, a result
    // of the wrong size or type) logs, releases `output` and returns -1.
    int inference(const cv::Mat& input, cv::Mat& output);

    // Releases the module; always 0.
    int destrory();

    bool isLoaded() const;

protected:
    // `module` names the log lines (the back end's class name).
    explicit TorchScriptModule(const char* module);

private:
    int load(const std::string* path, const void* data, unsigned long size);

    const char* tag;
    std::unique_ptr<TorchScriptModulePrivate> d;
};

// The learned-ISP network on libtorch.
class DeepIspLibtorch : public TorchScriptModule {
public:
    DeepIspLibtorch()
        : TorchScriptModule("DeepIspLibtorch")
    {
    }
};

// The denoise network on libtorch (one tile per run).
class DeepDenoiseLibtorch : public TorchScriptModule {
public:
    DeepDenoiseLibtorch()
        : TorchScriptModule("DeepDenoiseLibtorch")
    {
    }
};

} // namespace velmor
