/*
 * Scores an image crop against a stored reference feature with a small network. init loads the
 * model and tries it once, preprocess turns a crop into the network's channel-first input, and
 * inference runs that input together with the reference. When captureTemplate is set, a run also
 * replaces the stored feature, which later calls without an explicit reference compare against.
 * init has to succeed before inference, and release drops both network and feature.
 */
#include "classificationhead.h"

#include <chrono>

#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "trackingnet.h"

namespace velmor {
namespace sotTracker {

namespace {
const char* kTag = "ClassificationHead";

// The classifier's one run, and what it may take in its trial.
TrackingNet::Plan classifierPlan()
{
    constexpr int64_t side = ClassificationHead::kInputSide;
    TrackingNet::Plan plan;
    plan.runs = { { { "images", { 1, 3, side, side } }, { "feat", { 1, int64_t(ClassificationHead::kFeatureSize) } } } };
    plan.budget.memory = size_t(512) << 20;
    plan.budget.processor = std::chrono::milliseconds(5000);
    return plan;
}
} // namespace

ClassificationHead::ClassificationHead()
{
    logI(kTag, "ClassificationHead", __LINE__, " load a  classification head!\n");
}

ClassificationHead::~ClassificationHead()
{
    if (!released)
        cleanUpObject();
    logI(kTag, "~ClassificationHead", __LINE__, " release a  classification head!\n");
}

int ClassificationHead::init(unsigned char* buffer, long size)
{
    return loadModel(buffer, size, nullptr);
}

int ClassificationHead::init(std::string path)
{
    return loadModel(nullptr, 0, &path);
}

// A non-null path selects the file, and buffer and size are then ignored. Gives 1 on success and 0
// on failure.
int ClassificationHead::loadModel(const unsigned char* buffer, long size, const std::string* path)
{
    // Only a feature of the wrong size is reset to zeros, so loading again without a release keeps
    // a captured one.
    if (feature.size() != kFeatureSize)
        feature.assign(kFeatureSize, 0.f);
    // Set before the load, so that release and the destructor clean up after a failed load as
    // well.
    released = false;
    if (!net)
        net.reset(new TrackingNet);
    const TrackingNet::Plan plan = classifierPlan();
    const bool ok
        = path ? net->loadFile(*path, forwardType, kTag, plan) : net->loadBuffer(buffer, size, forwardType, kTag, plan);
    if (!ok) {
        logE(kTag, "loadModel", __LINE__, " cannot create the classification network\n");
        return 0;
    }
    if (!path)
        logI(kTag, "loadModel", __LINE__, "cls bool: %d, backend: %d %d\n", 1, 0, 0);
    net->resizeInputs(plan.runs[0]);
    // One run on zeros proves the inputs and outputs fit before any tracking
    // step relies on them.
    if (!net->run({ "feats", "score" }) || net->outputSize(0) < kFeatureSize || net->outputSize(1) < 1) {
        logE(kTag, "loadModel", __LINE__, " the classification network does not give a %d-value feature and a score\n",
            kFeatureSize);
        net->release();
        return 0;
    }
    logI(kTag, "loadModel", __LINE__, " cls models are loaded successfully;\n");
    return 1;
}

cv::Mat ClassificationHead::preprocess(const cv::Mat& crop)
{
    const int dims[3] = { 3, kInputSide, kInputSide };
    if (crop.empty() || crop.type() != CV_8UC3) {
        logE(kTag, "preprocess", __LINE__, " the classifier takes a non-empty 8-bit 3-channel crop\n");
        // Zeros of the right shape: inference accepts them like any other input, so only the log
        // tells of the rejected crop.
        return cv::Mat(3, dims, CV_32F, cv::Scalar(0));
    }
    cv::Mat& rgb = const_cast<cv::Mat&>(crop);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    cv::Mat resized;
    cv::resize(rgb, resized, cv::Size(kInputSide, kInputSide), 0, 0, cv::INTER_LINEAR);
    cv::Mat f;
    resized.convertTo(f, CV_32F, 1.0 / 255.0);
    // The constants are in red, green, blue order and apply to values from 0 to 1, so the channel
    // swap and the scaling come first. A red value of 255 becomes (1 - 0.485) / 0.229, about 2.25.
    cv::subtract(f, cv::Scalar(0.485, 0.456, 0.406), f);
    cv::divide(f, cv::Scalar(0.229, 0.224, 0.225), f);
    cv::Mat planar(3, dims, CV_32F);
    std::vector<cv::Mat> planes;
    // The planes are views into planar. Their size and type match what split needs, so it writes
    // straight into that memory instead of allocating.
    for (int k = 0; k < 3; ++k)
        planes.emplace_back(kInputSide, kInputSide, CV_32F, planar.ptr<float>(k));
    cv::split(f, planes);
    return planar;
}

int ClassificationHead::inference(const cv::Mat& prepared, std::vector<float>& reference)
{
    // Cleared first, so a failed call leaves 0 and not the previous crop's score.
    bestScore = 0.f;
    if (!net || !net->loaded()) {
        logE(kTag, "inference", __LINE__, " the classification head is not loaded\n");
        return 0;
    }
    // The data is read through a raw pointer, so it must be continuous. A reference longer than
    // kFeatureSize is allowed; the extra values are ignored.
    if (prepared.type() != CV_32F || prepared.total() != size_t(3 * kInputSide * kInputSide) || !prepared.isContinuous()
        || reference.size() < kFeatureSize) {
        logE(kTag, "inference", __LINE__, " wrong classifier input\n");
        return 0;
    }
    if (!net->setInput("images", prepared.ptr<float>(), prepared.total())
        || !net->setInput("feat", reference.data(), kFeatureSize) || !net->run({ "feats", "score" })
        || net->outputSize(0) < kFeatureSize || net->outputSize(1) < 1) {
        logE(kTag, "inference", __LINE__, " classification failed\n");
        return 0;
    }
    if (captureTemplate)
        feature.assign(net->output(0), net->output(0) + kFeatureSize);
    bestScore = net->output(1)[0];
    return 1;
}

int ClassificationHead::inference(const cv::Mat& prepared)
{
    // A copy, because the run may overwrite feature while it also serves as the reference.
    std::vector<float> reference = feature;
    return inference(prepared, reference);
}

int ClassificationHead::release()
{
    if (released)
        return 0;
    cleanUpObject();
    released = true;
    logI(kTag, "release", __LINE__, "cls: released !\n");
    return 1;
}

int ClassificationHead::cleanUpObject()
{
    if (net)
        net->release();
    net.reset();
    // Swapping with an empty vector gives the memory back, which clear() would not. The next load
    // sees the wrong size and fills in zeros.
    std::vector<float>().swap(feature);
    return 0;
}

} // namespace sotTracker
} // namespace velmor
