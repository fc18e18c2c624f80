/*
 * Runs the learned ISP on one ONNX Runtime session kept in the object. Both init forms end in
 * load, which tries the model bytes at the expected picture sizes, opens a new session, checks its
 * interface and only then swaps it in. inference refuses a picture beyond the sizes tried, lays
 * the image out as planes in blob, runs the network on them and merges the output planes again.
 * The tensors stay in the object until a later run, load or destrory releases them, so calls on
 * one object must not overlap.
 */
#include "dnn/deepisport.h"

#include <algorithm>
#include <chrono>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "dnn/modelbytes.h"
#include "dnn/ortsupport.h"
#include "dnn/planarlayout.h"

namespace velmor {

namespace {

constexpr const char* kTag = "DeepIspOrt";

// Returns -1 so that a caller can log and leave in one statement. The text goes in as a %s
// argument, so a percent sign in the library's message is printed and not read as a format.
int initFailed(const std::string& text)
{
    const std::string message = "[ORT]:" + text;
    logE(kTag, "init", __LINE__, "Create session failed!\n");
    logE(kTag, "init", __LINE__, "Error message: %s\n", message.c_str());
    return -1;
}

} // namespace

DeepIspOrt::~DeepIspOrt()
{
    // The handle calls destrory first; a back end dropped without it still
    // gives its objects back.
    ortsupport::releaseValue(api, inputTensor);
    ortsupport::releaseValue(api, outputTensor);
    model.release(api);
}

// Walks the path one UTF-8 sequence at a time and stops at the first code point in the range. The
// bytes E4 B8 AD, for instance, give 4 from the lead byte, then 0x138 and 0x4E2D as six bits come
// in from each following byte, so the path is refused.
bool DeepIspOrt::hasHanCharacter(const std::string& path)
{
    size_t i = 0;
    while (i < path.size()) {
        const auto lead = static_cast<unsigned char>(path[i]);
        int extra = 0;
        // An ASCII byte or a stray continuation byte stands for itself; at 0xBF or less it cannot
        // reach the range tested below.
        unsigned long code = lead;
        if (lead >= 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else if (lead >= 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        }
        if (extra > 0 && i + static_cast<size_t>(extra) >= path.size())
            return false; // a sequence cut off at the end
        for (int k = 1; k <= extra; ++k)
            code = (code << 6) | (static_cast<unsigned char>(path[i + static_cast<size_t>(k)]) & 0x3F);
        if (code >= 0x4E00 && code <= 0x9FA5)
            return true;
        i += static_cast<size_t>(extra) + 1;
    }
    return false;
}

bool DeepIspOrt::CheckStatus(const OrtApi* table, OrtStatus* status)
{
    ortsupport::checkStatus(table, status, nullptr);
    return true;
}

void DeepIspOrt::BlobFromImage(const cv::Mat& image, float*& blob)
{
    if (blob == nullptr || image.empty())
        return;
    const size_t bytes = static_cast<size_t>(image.rows) * static_cast<size_t>(image.cols)
        * static_cast<size_t>(image.channels()) * sizeof(float);
    (void)packPlanar(image, CV_32F, blob, bytes);
}

int DeepIspOrt::init(const std::string& modelPath)
{
    if (hasHanCharacter(modelPath)) {
        logE(kTag, "init", __LINE__, "Model path error.Change your model path without chinese characters.");
        return -1;
    }
    // The file is read once, checked and handed over as bytes: the library
    // never opens the path (nor files beside it) itself.
    std::string bytes;
    std::string reason;
    if (!readModelBytes(modelPath, ortsupport::maxModelBytes(), bytes, reason))
        return initFailed(reason);
    return load(bytes.data(), bytes.size());
}

int DeepIspOrt::init(const void*& data, unsigned long size)
{
    // Tested before the buffer, so a loaded back end answers 0 even for a null one; destrory has
    // to come first for another model to be taken from memory.
    if (isLoaded()) {
        logI(kTag, "init", __LINE__, "Onnxruntime has been initialized! skip this step\n");
        return 0;
    }
    if (data == nullptr || size == 0)
        return initFailed("the model buffer is empty");
    return load(data, size);
}

void DeepIspOrt::setLargestPicture(int rows, int cols)
{
    // Zero and negative sizes become 1, so the trial picture in load has at least one pixel.
    largestRows = std::max(1, rows);
    largestCols = std::max(1, cols);
}

const modeltrial::Budget& DeepIspOrt::trialBudget()
{
    static const modeltrial::Budget budget { size_t(1536) << 20, std::chrono::milliseconds(0) };
    return budget;
}

int DeepIspOrt::load(const void* data, size_t size)
{
    std::string reason;
    // The picture and each lens of it: the sizes the studio runs.
    std::vector<ortsupport::Picture> pictures = { { largestRows, largestCols } };
    // A side of 1 would halve to 0, so that half is left out. A largest picture of 3000 x 4000 is
    // tried at 3000 x 4000, 1500 x 4000 and 3000 x 2000.
    if (largestRows >= 2)
        pictures.push_back({ largestRows / 2, largestCols });
    if (largestCols >= 2)
        pictures.push_back({ largestRows, largestCols / 2 });
    std::vector<std::vector<int64_t>> tried;
    if (!ortsupport::checkModelBytes(data, size, ORT_ENABLE_BASIC, pictures, trialBudget(), reason, &tried))
        return initFailed("the model is not usable: " + reason);
    const OrtApi* table = ortsupport::api();
    if (!table)
        return initFailed("the library has no interface of version " + std::to_string(ortsupport::kApiVersion));
    // Made apart and taken over only when complete: a failure keeps what
    // was loaded before.
    ortsupport::Session fresh;
    try {
        ortsupport::Settings settings;
        settings.logId = "Onnxruntime_ISP";
        settings.intraOpThreads = 8;
        settings.optimisation = ORT_ENABLE_BASIC;
        settings.disableCpuArena = true;
        // A picture the trial did not see cannot take more than the budget.
        settings.runMemory = trialBudget().memory;
        ortsupport::open(table, nullptr, settings, data, size, fresh);
    } catch (const std::exception& error) {
        fresh.release(table);
        return initFailed(error.what());
    }
    if (!ortsupport::checkInterface(fresh, 3, 1, reason)) {
        fresh.release(table);
        return initFailed("the model does not fit the learned ISP: " + reason);
    }
    // The old objects go back through the table they were made with, so this has to come before
    // api is replaced.
    ortsupport::releaseValue(api, inputTensor);
    ortsupport::releaseValue(api, outputTensor);
    model.release(api);
    api = table;
    model = std::move(fresh);
    // checkInterface took a 1 x 3 x rows x columns input: so were the
    // trial's.
    triedRows = 0;
    triedCols = 0;
    for (const std::vector<int64_t>& dims : tried) {
        if (dims.size() != 4)
            continue;
        // Rows and columns take their maximum separately: trials at 3000 x 4000, 1500 x 4000 and
        // 3000 x 2000 leave 3000 and 4000. With no entry of four dimensions both stay 0 and
        // inference refuses every picture.
        triedRows = std::max(triedRows, dims[2]);
        triedCols = std::max(triedCols, dims[3]);
    }
    logI(kTag, "init", __LINE__, "Onnxruntime init success!\n");
    return 0;
}

int DeepIspOrt::inference(const cv::Mat& input, cv::Mat& output)
{
    if (!isLoaded()) {
        logE(kTag, "inference", __LINE__, "No model is loaded!\n");
        return -1;
    }
    if (input.empty() || input.type() != CV_32FC3) {
        logE(kTag, "inference", __LINE__, "The input must be a non-empty CV_32FC3 image!\n");
        return -1;
    }
    const int rows = input.rows;
    const int cols = input.cols;
    // What a run takes at a size larger than its trial's is unknown.
    if (rows > triedRows || cols > triedCols) {
        logE(kTag, "inference", __LINE__, "The picture of %d x %d is larger than the %lld x %lld the network was tried at!\n",
            rows, cols, static_cast<long long>(triedRows), static_cast<long long>(triedCols));
        return -1;
    }
    const size_t plane = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    try {
        blob.resize(plane * 3);
        float* planar = blob.data();
        BlobFromImage(input, planar);
        ortsupport::releaseValue(api, inputTensor);
        ortsupport::releaseValue(api, outputTensor);
        std::vector<int64_t> dims = model.inputs[0].dims;
        dims[2] = rows;
        dims[3] = cols;
        ortsupport::run(api, nullptr, model, planar, blob.size(), dims, inputTensor, 1, &outputTensor);
        const float* result = ortsupport::floatData(api, nullptr, outputTensor, plane * 3);
        float* planes = const_cast<float*>(result);
        // These headers only point into outputTensor: for 4 x 5 pixels plane is 20 and they begin
        // at floats 0, 20 and 40. merge copies them, so the caller's image outlives the tensor.
        const cv::Mat channels[3] = { cv::Mat(rows, cols, CV_32F, planes), cv::Mat(rows, cols, CV_32F, planes + plane),
            cv::Mat(rows, cols, CV_32F, planes + 2 * plane) };
        cv::merge(channels, 3, output);
    } catch (const std::exception& error) {
        logE(kTag, "inference", __LINE__, "Error during the run: %s\n", error.what());
        return -1;
    }
    return 0;
}

int DeepIspOrt::destrory()
{
    // inputTensor goes before blob, whose memory it wraps, and api is cleared only after the three
    // releases that use it.
    ortsupport::releaseValue(api, inputTensor);
    ortsupport::releaseValue(api, outputTensor);
    model.release(api);
    api = nullptr;
    blob.clear();
    blob.shrink_to_fit();
    triedRows = 0;
    triedCols = 0;
    logD(kTag, "destrory", __LINE__, "destroy onnxruntime\n");
    return 0;
}

} // namespace velmor
