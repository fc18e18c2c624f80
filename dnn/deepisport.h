// The learned ISP on ONNX Runtime (processor). The network takes one float
// input of 1 x 3 x rows x cols (rows and columns open) and gives one float
// output of the same shape; images go in and come out unscaled, unclamped
// and in their own channel order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dnn/ortsession.h"
#include "ve_tracking/modeltrial.h"

namespace cv {
class Mat;
}

struct OrtApi;
struct OrtStatus;
struct OrtValue;

namespace velmor {

class DeepIspOrt {
public:
    DeepIspOrt() = default;
    DeepIspOrt(const DeepIspOrt&) = delete;
    DeepIspOrt& operator=(const DeepIspOrt&) = delete;
    // Frees only the containers; the library's objects are released by
    // destrory, which the handle always calls first.
    ~DeepIspOrt();

    // An ONNX file (read whole and checked before the library sees it) or an
    // ONNX model in memory. 0 on success, -1 on failure (logged). A failure
    // keeps the model loaded before, if any; the memory form skips a second
    // load of a loaded back end, the file form replaces its model.
    int init(const std::string& modelPath);
    int init(const void*& data, unsigned long size);
    // The largest picture (rows x columns) inference takes, where the model
    // leaves its size open: modeltrial::kOpenDimension (32) x 32 unless set.
    // init tries the network at it and at each lens of it as the studio
    // runs them (its top and bottom halves, rows / 2 x columns, and its left
    // and right, rows x columns / 2). Holds for the next init.
    void setLargestPicture(int rows, int cols);
    // What a network of this back end may take in its trial, and in each
    // of its runs after it (its arena's bound).
    static const modeltrial::Budget& trialBudget();
    // One CV_32FC3 image; `output` receives the CV_32FC3 result of the same
    // size. 0 on success; -1 with a log line when nothing is loaded, the
    // image is not CV_32FC3 or has more rows or columns than the network was
    // tried at, or the library's run fails (its message also on the
    // standard error stream; a run that asks for more memory than the
    // budget fails so), and `output` is then not written.
    int inference(const cv::Mat& input, cv::Mat& output);
    // Releases the library's objects; always 0.
    int destrory();

    bool isLoaded() const { return model.session != nullptr; }

    // true for a null status; otherwise the message goes to the standard
    // error stream and an Ort::Exception (ORT_EP_FAIL) is thrown.
    static bool CheckStatus(const OrtApi* api, OrtStatus* status);
    // Fills `blob` (rows * cols * 3 floats, allocated by the caller) with the
    // planes of a three-channel float image.
    static void BlobFromImage(const cv::Mat& image, float*& blob);
    // Whether a UTF-8 path holds a character from U+4E00 to U+9FA5, which
    // the library's path handling refuses.
    static bool hasHanCharacter(const std::string& path);

private:
    int load(const void* data, size_t size);

    const OrtApi* api = nullptr;
    // Environment, session, options, input and output names, dimensions and
    // element types.
    ortsupport::Session model;
    OrtValue* inputTensor = nullptr;
    OrtValue* outputTensor = nullptr;
    // The planar input of the last run, which inputTensor wraps.
    std::vector<float> blob;
    // The largest picture asked for, and the rows and columns of the loaded
    // model's trial.
    int largestRows = modeltrial::kOpenDimension;
    int largestCols = modeltrial::kOpenDimension;
    int64_t triedRows = 0;
    int64_t triedCols = 0;
};

} // namespace velmor
