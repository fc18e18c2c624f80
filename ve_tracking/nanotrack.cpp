/*
 * Follows one target through video frames with a backbone and a head network, and scores the box
 * they find with a separate classifier. Setting up loads the models, tries the networks on blank
 * patches and only then marks the tracker loaded. initTemplate stores the target's features.
 * Patches are cut from the region, pads and scale that setSearchBbox leaves in members, so it has
 * to run before them. A tracked frame goes from patch through backbone and head to a box, which
 * the classifier scores and which becomes bbox, the starting point of the next frame.
 */
#include "nanotrack.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "fastexp.h"
#include "trackingnet.h"

namespace velmor {
namespace sotTracker {

namespace {
const char* kTag = "tracker_id_1";

// Planar RGB floats holding the raw 0..255 values of a BGR patch.
std::vector<float> planarRgb(const cv::Mat& patch)
{
    // `n` is the size of one plane: red starts at 0, green at n, blue at 2n. In a 2 x 2 patch the
    // pixel at row 1, column 0 has i = 2 and fills elements 2, 6 and 10.
    const int n = patch.rows * patch.cols;
    std::vector<float> out(static_cast<size_t>(3) * n);
    for (int r = 0; r < patch.rows; ++r) {
        const cv::Vec3b* row = patch.ptr<cv::Vec3b>(r);
        for (int c = 0; c < patch.cols; ++c) {
            const int i = r * patch.cols + c;
            out[i] = row[c][2];
            out[n + i] = row[c][1];
            out[2 * n + i] = row[c][0];
        }
    }
    return out;
}

// The backbone's runs (the exemplar and the search patch) and the head's
// (the two feature maps the backbone gives for them), and what each network
// may take in its trial.
TrackingNet::Plan backbonePlan(int exemplar, int instance)
{
    TrackingNet::Plan plan;
    // One run per patch size, as the same network sees both. The input name and layout must stay
    // those runBackbone uses.
    plan.runs = { { { "in0", { 1, 3, exemplar, exemplar } } }, { { "in0", { 1, 3, instance, instance } } } };
    plan.budget.memory = size_t(512) << 20;
    plan.budget.processor = std::chrono::milliseconds(5000);
    return plan;
}

TrackingNet::Plan headPlan(const std::vector<int>& templateShape, const std::vector<int>& searchShape)
{
    TrackingNet::Plan plan;
    // A single run with both inputs: in0 takes the template's features and in1 those of the search
    // patch, as inferenceProcess sets them.
    plan.runs = { { { "in0", std::vector<int64_t>(templateShape.begin(), templateShape.end()) },
        { "in1", std::vector<int64_t>(searchShape.begin(), searchShape.end()) } } };
    plan.budget.memory = size_t(256) << 20;
    plan.budget.processor = std::chrono::milliseconds(5000);
    return plan;
}

// Wholly inside the image and at least 5 pixels a side. getSimilarity needs this before it takes
// image(box), which throws for a box that reaches outside.
bool boxUsable(const cv::Rect& box, const cv::Mat& image)
{
    return box.x >= 0 && box.y >= 0 && box.width >= 5 && box.height >= 5 && box.x + box.width <= image.cols
        && box.y + box.height <= image.rows;
}
} // namespace

NanoTrack::NanoTrack()
{
    logI(kTag, "NanoTrack", __LINE__, " create a tracker;\n");
}

NanoTrack::~NanoTrack()
{
    if (!released)
        cleanUpObject();
    logI(kTag, "~NanoTrack", __LINE__, " release a tracker;\n");
}

// Makes the tracker ready for a first or a repeated load. Network objects from before are reused,
// and the window and grids, which cleanUpObject frees, are built again. `loaded` stays false until
// finishSetUp is told that all models are in place, so after a failed load track refuses frames.
int NanoTrack::setUp(std::string name, float threshold)
{
    released = false;
    loaded = false;
    trackerName = std::move(name);
    confidenceThreshold = threshold;
    zeroCosts();
    createWindow();
    createGrids();
    templateFeat.resize(ClassificationHead::kFeatureSize, 0.f);
    if (!backboneNet)
        backboneNet.reset(new TrackingNet);
    if (!headNet)
        headNet.reset(new TrackingNet);
    clsHead.forwardType = backendType;
    animalClsHead.forwardType = backendType;
    return 1;
}

// The backbone's features of blank patches, whose shapes the head takes.
bool NanoTrack::blankFeatures()
{
    if (!runBackbone(cv::Mat(exemplarSize, exemplarSize, CV_8UC3, cv::Scalar::all(0)), templateFeature, templateShape)
        || !runBackbone(cv::Mat(instanceSize, instanceSize, CV_8UC3, cv::Scalar::all(0)), searchFeature, searchShape)) {
        logE(kTag, "loadModel", __LINE__, " cannot run the backbone network\n");
        return false;
    }
    return true;
}

// The head is tried at the feature maps the backbone gives for the two
// patches: it loads once the backbone has run on blank ones.
bool NanoTrack::loadHead(const unsigned char* data, long size, const std::string* path)
{
    // The backbone must be loaded before this. A non-null `path` selects the file, and `data` and
    // `size` go unused; otherwise the buffer is loaded.
    if (!blankFeatures())
        return false;
    // The shapes are those the two blank runs just reported, so the plan follows the backbone it
    // is given.
    const TrackingNet::Plan plan = headPlan(templateShape, searchShape);
    return path ? headNet->loadFile(*path, backendType, kTag, plan)
                : headNet->loadBuffer(data, size, backendType, kTag, plan);
}

// One run of each network on blank patches proves the blob names and that
// the head gives full 16 x 16 maps.
bool NanoTrack::checkNetworks()
{
    if (!blankFeatures())
        return false;
    // The values found do not matter here, but the size must not be zero, as changePenalty divides
    // by it.
    cv::Point_<int> position(0, 0);
    cv::Point_<float> size(1.f, 1.f);
    cv::Mat blank(instanceSize, instanceSize, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect region = searchRegion;
    const bool ok = inferenceProcess(blank, position, size);
    searchRegion = region;
    if (!ok) {
        logE(kTag, "loadModel", __LINE__, " the head network does not give %d x %d maps\n", scoreSize, scoreSize);
        return false;
    }
    // The blank runs added to the cost counters, which are to count real frames only.
    zeroCosts();
    return true;
}

// Entry 0 is the backbone, 2 the head, 4 the classifier and 5 the animal classifier; 1 and 3 are
// not read, yet the list must hold six. Too few return 0 before setUp, so an earlier state is
// untouched.
int NanoTrack::initByBinaryBuffer(
    std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers, float threshold)
{
    logD(kTag, "initByBinaryBuffer", __LINE__, " initByBinaryBuffer\n");
    if (buffers.size() < 6) {
        logE(kTag, "initByBinaryBuffer", __LINE__, " six models are needed, %zu given\n", buffers.size());
        return 0;
    }
    setUp(std::move(name), threshold);
    logD(kTag, "loadModel", __LINE__, " loadModel\n");
    bool ok = backboneNet->loadBuffer(
        buffers[0].first, buffers[0].second, backendType, kTag, backbonePlan(exemplarSize, instanceSize));
    logI(kTag, "loadModel", __LINE__, " load backbone over!\n");
    // Each load runs only if the ones before it worked: the head needs the backbone's shapes, and
    // the check needs both networks. The log lines in between mark progress and appear either way.
    ok = ok && loadHead(buffers[2].first, buffers[2].second, nullptr);
    logI(kTag, "loadModel", __LINE__, " load head over!\n");
    ok = ok && checkNetworks() && clsHead.init(buffers[4].first, buffers[4].second)
        && animalClsHead.init(buffers[5].first, buffers[5].second);
    if (ok)
        logI(kTag, "loadModel", __LINE__, " load cls over\n");
    return finishSetUp(ok);
}

int NanoTrack::finishSetUp(bool ok)
{
    logI(kTag, "init", __LINE__, " initial model is created!\n");
    if (!ok) {
        logE(kTag, "init", __LINE__, " cannot load the tracking models\n");
        return 0;
    }
    // Nothing else here sets this to true; tracking, template capture and getSimilarity all depend
    // on it.
    loaded = true;
    return 1;
}

int NanoTrack::init(std::string name, const std::vector<std::string>& paths, float threshold)
{
    logD(kTag, "init", __LINE__, " init\n");
    if (paths.empty()) {
        logE(kTag, "init", __LINE__, " no model folder given\n");
        return 0;
    }
    setUp(std::move(name), threshold);
    // A prefix put straight before the file names: "models/" gives "models/bk.onnx", so a folder
    // needs its closing slash. Further entries are not read.
    const std::string& p = paths[0];
    logD(kTag, "loadModel", __LINE__, " load model: %s\n", (p + "bk").c_str());
    const std::string headPath = p + "head.onnx";
    bool ok = backboneNet->loadFile(p + "bk.onnx", backendType, kTag, backbonePlan(exemplarSize, instanceSize))
        && loadHead(nullptr, 0, &headPath);
    logI(kTag, "loadModel", __LINE__, " read file: %s\n", (p + "bk").c_str());
    logI(kTag, "loadModel", __LINE__, " read file: %s\n", (p + "head").c_str());
    logI(kTag, "loadModel", __LINE__, " read file: %s\n", (p + "cls_model").c_str());
    // The files belong to the caller: they are read, never deleted.
    ok = ok && checkNetworks() && clsHead.init(p + "cls_model.mnn") && animalClsHead.init(p + "cls_model_v0.mnn");
    return finishSetUp(ok);
}

void NanoTrack::createWindow()
{
    const int n = scoreSize;
    std::vector<float> hann(n);
    // A Hann curve, 0 at both ends and close to 1 in the middle: with n = 16, k = 0 gives 0 and k
    // = 7 about 0.989. The divisor needs n above 1.
    for (int k = 0; k < n; ++k)
        hann[k] = std::cos(static_cast<float>(k) * 6.2831855f / static_cast<float>(n - 1)) * (-0.5f) + 0.5f;
    window.resize(static_cast<size_t>(n) * n);
    // Scaled to lie between 0.5 and 1, so that cells at the edge keep half the weight: with n = 16
    // a corner gives 0.5 and row 7, column 7 about 0.989.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            window[r * n + c] = static_cast<float>(0.5 + 0.5 * static_cast<double>(hann[r]) * hann[c]);
}

void NanoTrack::createGrids()
{
    const int n = scoreSize;
    gridX.resize(static_cast<size_t>(n) * n);
    gridY.resize(static_cast<size_t>(n) * n);
    // A cell's place in the search patch, in pixels: row 2, column 3 is at x = 3 * totalStride, y
    // = 2 * totalStride. The index r * n + c is also that of `window` and of each plane the head
    // gives.
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            gridX[r * n + c] = static_cast<float>(c * totalStride);
            gridY[r * n + c] = static_cast<float>(r * totalStride);
        }
    }
}

// Turns a box in the image into the square to cut, left in cropSide, searchRegion and the four
// pads. Neither initTemplate nor track calls it, so their callers must. `box` is only read.
int NanoTrack::setSearchBbox(const cv::Mat& image, cv::Rect& box, float searchFactor, float searchScale,
    float searchOffsetX, float searchOffsetY)
{
    logD(kTag, "setSearchBbox", __LINE__, " setSearchBbox\n");
    const float w = static_cast<float>(box.width), h = static_cast<float>(box.height);
    const float context = contextAmount * (w + h);
    // The side is the geometric mean of the box's sides, each widened by the context: a 100 x 100
    // box with a contextAmount of 0.5 has context 100 and side 200, before searchScale.
    const float s = std::round(std::sqrt((w + context) * (h + context))) * searchScale;
    cropSide = s;
    // Widens the square from exemplar to search size at the same scale. With sizes of 127 and 255
    // and s = 200, scaleZ is 0.635, pad 64 and cropSide 200 + 2 * 100.79 = 401.57. Without a
    // positive searchFactor scaleZ keeps its last value.
    if (searchFactor > 0) {
        scaleZ = static_cast<float>(exemplarSize) / s;
        const int pad = (instanceSize - exemplarSize) / 2;
        cropSide = s + 2 * (static_cast<float>(pad) / scaleZ);
    }
    const double c = (static_cast<double>(cropSide) + 1) * 0.5;
    const int xmin = static_cast<int>(std::round(box.x + 0.5 * box.width - c) + searchOffsetX);
    const int ymin = static_cast<int>(std::round(box.y + 0.5 * box.height - c) + searchOffsetY);
    const int xmax = static_cast<int>(static_cast<float>(xmin) + cropSide - 1.f);
    const int ymax = static_cast<int>(static_cast<float>(ymin) + cropSide - 1.f);
    // How far the square sticks out on each side. With xmin = -30 and cropSide 200, xmax is 169,
    // an inclusive edge; leftPad is 30, and in a wider image the region starts at 0 and is 170
    // wide.
    leftPad = std::max(0, -xmin);
    topPad = std::max(0, -ymin);
    rightPad = std::max(0, xmax - image.cols + 1);
    bottomPad = std::max(0, ymax - image.rows + 1);
    searchRegion = cv::Rect(
        xmin + leftPad, ymin + topPad, xmax - rightPad - (xmin + leftPad) + 1, ymax - bottomPad - (ymin + topPad) + 1);
    return 1;
}

// Scales searchRegion into the patch member that `size` selects; the unnamed rectangle and float
// play no part. The result refers to that member, so the next call for the same size writes over
// it.
cv::Mat& NanoTrack::Preprocess(const cv::Mat& image, const cv::Rect&, int size, float)
{
    logD(kTag, "Preprocess", __LINE__, " Preprocess\n");
    cv::Mat& patch = size == exemplarSize ? templatePatch : searchPatch;
    // A patch of the right size is not repainted: pixels outside the pasted part keep what was
    // there, which is why initTemplate and track fill it with the mean colour.
    if (patch.rows != size || patch.cols != size || patch.type() != CV_8UC3)
        patch = cv::Mat(size, size, CV_8UC3, meanColor);
    // A square that misses the image leaves the patch in the mean colour.
    const cv::Rect region = searchRegion & cv::Rect(0, 0, image.cols, image.rows);
    // Written as a negation so that a cropSide of NaN stops here too.
    if (region.area() <= 0 || !(cropSide > 0))
        return patch;
    const int cw = region.width, ch = region.height;
    // Scaled by size / cropSide: 400 pixels of a square of 510 become 200 in a patch of 255.
    const int sw = static_cast<int>(static_cast<float>(cw * size) / cropSide);
    const int sh = static_cast<int>(static_cast<float>(ch * size) / cropSide);
    // A strip thinner than one patch pixel comes to zero, and cv::resize throws on an empty size.
    if (sw <= 0 || sh <= 0)
        return patch;
    cv::Mat scaled;
    cv::resize(image(region), scaled, cv::Size(sw, sh), 0, 0, cv::INTER_LINEAR);
    int x0 = 0, y0 = 0, width, height;
    if (leftPad || rightPad || topPad || bottomPad) {
        // The image part starts behind the scaled pad. With size 100, cropSide 200, leftPad 30 and
        // 170 pixels of image, x0 is 15 and the width (30 + 170) * 100 / 200 - 15 = 85. The limit
        // sw keeps the copy within what was scaled.
        x0 = static_cast<int>(static_cast<float>(leftPad * size) / cropSide);
        y0 = static_cast<int>(static_cast<float>(topPad * size) / cropSide);
        width = std::min(static_cast<int>(static_cast<float>((leftPad + cw) * size) / cropSide) - x0, sw);
        height = std::min(static_cast<int>(static_cast<float>((topPad + ch) * size) / cropSide) - y0, sh);
    } else {
        width = std::min(size, sw);
        height = std::min(size, sh);
    }
    // A region larger than cropSide, possible when trackV2 takes the whole image, scales past the
    // patch; the surplus on the right and below is cut off.
    const cv::Rect paste = cv::Rect(x0, y0, width, height) & cv::Rect(0, 0, size, size);
    if (paste.area() > 0)
        scaled(cv::Rect(0, 0, paste.width, paste.height)).copyTo(patch(paste));
    return patch;
}

bool NanoTrack::runBackbone(const cv::Mat& patch, std::vector<float>& feature, std::vector<int>& shape)
{
    const int64_t start = cv::getTickCount();
    const std::vector<float> input = planarRgb(patch);
    loadVarCost += msSince(start);
    // The network serves two patch sizes, so its input is set to this patch's before the run.
    backboneNet->resizeInput("in0", { 1, 3, patch.rows, patch.cols });
    if (!backboneNet->setInput("in0", input.data(), input.size()) || !backboneNet->run({ "out0" }))
        return false;
    // Copied out, since the template's features must outlast later runs on search patches. On
    // failure `feature` and `shape` are left as they were.
    feature.assign(backboneNet->output(0), backboneNet->output(0) + backboneNet->outputSize(0));
    shape = backboneNet->outputShape(0);
    return true;
}

ClassificationHead& NanoTrack::chosenHead(const char* logText)
{
    if (useClassifier) {
        if (logText)
            logI(kTag, "classify", __LINE__, "%s", logText);
        return clsHead;
    }
    if (logText)
        logI(kTag, "classify", __LINE__, " inference by cls model animals and balls\n");
    return animalClsHead;
}

void NanoTrack::captureInto(const cv::Mat& image, const cv::Rect& box, std::vector<float>& into)
{
    // A box that sticks out is cut to the image; one wholly outside leaves `into` as it was.
    const cv::Rect inside = box & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() <= 0) {
        logE(kTag, "initTemplate", __LINE__, " box %d %d %d %d lies outside the image\n", box.x, box.y, box.width,
            box.height);
        return;
    }
    cv::Mat crop = image(inside).clone();
    ClassificationHead& head = chosenHead(" inference by cls model.\n");
    cv::Mat input = head.preprocess(crop);
    // Zeros serve as the reference because only the captured features are wanted from this run,
    // not its score.
    std::vector<float> zeros(ClassificationHead::kFeatureSize, 0.f);
    // Raised for this one run and lowered before the result is looked at, so that a failed run
    // does not leave it set for later scoring.
    head.captureTemplate = true;
    const int ok = head.inference(input, zeros);
    head.captureTemplate = false;
    if (ok)
        into = head.getTemplateFeat();
}

int NanoTrack::initTemplate(const cv::Mat& image, const cv::Rect& box)
{
    logD(kTag, "initTemplate", __LINE__, " initTemplate\n");
    // The new target's state is set before `loaded` is tested, so bbox and the patches change even
    // without networks. Each path returns 1; a failure shows in the log.
    targetPos = cv::Point_<int>(box.x + box.width / 2, box.y + box.height / 2);
    targetSize = cv::Point_<float>(static_cast<float>(box.width), static_cast<float>(box.height));
    imageRows = image.rows;
    imageCols = image.cols;
    bbox = box;
    meanColor = cv::mean(image);
    templatePatch = cv::Mat(exemplarSize, exemplarSize, CV_8UC3, meanColor);
    searchPatch = cv::Mat(instanceSize, instanceSize, CV_8UC3, meanColor);
    if (!loaded) {
        logE(kTag, "initTemplate", __LINE__, " the tracker is not initialized\n");
        return 1;
    }
    // Cuts at searchRegion, not at `box`, so setSearchBbox must have been called for this box
    // first.
    Preprocess(image, box, exemplarSize);
    if (!runBackbone(templatePatch, templateFeature, templateShape))
        logE(kTag, "initTemplate", __LINE__, " the backbone network failed\n");
    captureInto(image, box, templateFeat);
    logI(kTag, "initTemplate", __LINE__, " initial template is created.\n");
    return 1;
}

int NanoTrack::initDynamicTemplate(const cv::Mat& image, const cv::Rect& box)
{
    logD(kTag, "initDynamicTemplate", __LINE__, " initDynamicTemplate\n");
    // A second reference beside templateFeat, read by getSimilarity on request; step keeps scoring
    // against templateFeat.
    if (loaded)
        captureInto(image, box, dynamicTemplateFeat);
    return 1;
}

// Scores a box against a template without moving the target: bbox and score stay as they are. 0
// also stands for a tracker not loaded, a box that boxUsable refuses or a reference too short to
// compare.
float NanoTrack::getSimilarity(cv::Mat& image, cv::Rect& box, bool useDynamic)
{
    logD(kTag, "getSimilarity", __LINE__, " getSimilarity\n");
    std::vector<float>& reference = useDynamic ? dynamicTemplateFeat : templateFeat;
    if (!loaded || !boxUsable(box, image) || reference.size() < ClassificationHead::kFeatureSize)
        return 0.f;
    cv::Mat resized;
    cv::resize(image(box), resized, cv::Size(ClassificationHead::kInputSide, ClassificationHead::kInputSide), 0, 0,
        cv::INTER_LINEAR);
    ClassificationHead& head = chosenHead(" inference by cls model. \n");
    cv::Mat input = head.preprocess(resized);
    head.inference(input, reference);
    return head.getBestScore();
}

float NanoTrack::cellScore(float background, float target)
{
    // The target's share of two exponentials: background 0 and target 2 give about 7.39 / 8.39 =
    // 0.88. When both are tiny, as for -12 and -11, the score is 0 instead of a quotient of almost
    // nothing.
    const float ea = fastExp(background), eb = fastExp(target);
    const float s = ea + eb;
    return s < 0.0001f ? 0.f : eb / s;
}

// Gives 1 for an unchanged box and less as size or shape departs from the target's. Growing and
// shrinking count alike: 20 x 20 against 10 x 10 has a size change of 40 / 20 = 2 and a ratio
// change of 1, hence exp(-k), and so has 5 x 5.
float NanoTrack::changePenalty(float pw, float ph, float wt, float ht, float k)
{
    auto change = [](float r) { return std::max(r, 1.f / r); };
    auto sz = [](float w, float h) {
        const float p = (w + h) / 2;
        return std::sqrt((w + p) * (h + p));
    };
    const float sizeChange = change(sz(pw, ph) / sz(wt, ht));
    const float ratioChange = change((wt / ht) / (pw / ph));
    return std::exp(-(sizeChange * ratioChange - 1) * k);
}

// `size` comes in as the target's size in patch pixels and leaves in image pixels; `position` is
// only written. On false both are untouched.
bool NanoTrack::inferenceProcess(const cv::Mat& patch, cv::Point_<int>& position, cv::Point_<float>& size, float)
{
    int64_t start = cv::getTickCount();
    if (!runBackbone(patch, searchFeature, searchShape))
        return false;
    // Includes the conversion that runBackbone also adds to loadVarCost, so the counters overlap.
    regModelCost += msSince(start);

    start = cv::getTickCount();
    headNet->resizeInput("in0", templateShape);
    headNet->resizeInput("in1", searchShape);
    const size_t cells = static_cast<size_t>(scoreSize) * scoreSize;
    // The sizes are tested before the maps are read: two planes of scores and four of distances,
    // `cells` values each.
    if (!headNet->setInput("in0", templateFeature.data(), templateFeature.size())
        || !headNet->setInput("in1", searchFeature.data(), searchFeature.size()) || !headNet->run({ "out0", "out1" })
        || headNet->outputSize(0) < 2 * cells || headNet->outputSize(1) < 4 * cells) {
        logE(kTag, "inferenceProcess", __LINE__, " the head network gave no %d x %d maps\n", scoreSize, scoreSize);
        return false;
    }
    clsModelCost += msSince(start);

    start = cv::getTickCount();
    const float* C = headNet->output(0);
    const float* R = headNet->output(1);
    const float wt = size.x, ht = size.y;
    float best = 0.f;
    size_t bestIndex = 0;
    float bestScore = 0.f;
    for (size_t i = 0; i < cells; ++i) {
        const float cls = cellScore(C[i], C[cells + i]);
        // The planes of R are the distances left, up, right and down from the cell. At gridX 128
        // with 20 and 30 the box runs from 108 to 158: 50 wide, centre 133.
        const float x1 = gridX[i] - R[i], y1 = gridY[i] - R[cells + i];
        const float x2 = gridX[i] + R[2 * cells + i], y2 = gridY[i] + R[3 * cells + i];
        const float penalty = changePenalty(x2 - x1, y2 - y1, wt, ht, penaltyK);
        // The window draws the choice towards the patch's middle. With an influence of 0.4, a
        // penalty of 0.9, a score of 0.8 and a window of 1 this is 0.72 * 0.6 + 0.4 = 0.832.
        const float pscore = penalty * cls * (1 - windowInfluence) + window[i] * windowInfluence;
        // A NaN compares false, so such a cell never wins. The weighted score serves the choice
        // alone; the plain one is what is kept.
        if (pscore > best) {
            best = pscore;
            bestIndex = i;
            bestScore = cls;
        }
    }
    // Index 0 also stands for no cell having beaten 0, and then bestScore was never set.
    if (bestIndex == 0)
        bestScore = cellScore(C[0], C[cells]);
    const size_t i = bestIndex;
    const float x1 = gridX[i] - R[i], y1 = gridY[i] - R[cells + i];
    const float x2 = gridX[i] + R[2 * cells + i], y2 = gridY[i] + R[3 * cells + i];
    const float half = static_cast<float>(instanceSize / 2);
    // From patch to image pixels: centre 133 in a patch of 255 (half 127) with scaleZ 0.5 lies 12
    // pixels right of the region's middle.
    const float dx = ((x1 + x2) / 2 - half) / scaleZ;
    const float dy = ((y1 + y2) / 2 - half) / scaleZ;
    const int ax = searchRegion.x + searchRegion.width / 2;
    const int ay = searchRegion.y + searchRegion.height / 2;
    // Converting NaN or infinity to int is undefined, so both become 0.
    auto toInt = [](float v) { return std::isfinite(v) ? static_cast<int>(v) : 0; };
    position = cv::Point_<int>(toInt(static_cast<float>(ax) + dx), toInt(static_cast<float>(ay) + dy));
    size = cv::Point_<float>((x2 - x1) / scaleZ, (y2 - y1) / scaleZ);
    score = bestScore;
    postprocessCost += msSince(start);
    return true;
}

// Expects searchPatch already cut. `regionImage` blends the new box with the old one and scores
// with clsHead whatever useClassifier says. bbox takes the new box at any score, while targetPos
// and targetSize change only if trackStrategy adopts it. Returns 0, with score 0, when a network
// fails.
int NanoTrack::step(const cv::Mat& image, bool regionImage)
{
    const int64_t inner = cv::getTickCount();
    cv::Point_<int> position = targetPos;
    cv::Point_<float> size(targetSize.x * scaleZ, targetSize.y * scaleZ);
    if (!inferenceProcess(searchPatch, position, size)) {
        score = 0.f;
        return 0;
    }
    const int cols = image.cols, rows = image.rows;
    auto toInt = [](float v) { return std::isfinite(v) ? static_cast<int>(v) : 0; };
    const int wc = std::max(10, std::min(toInt(size.x), cols));
    const int hc = std::max(10, std::min(toInt(size.y), rows));
    const float cx = static_cast<float>(position.x), cy = static_cast<float>(position.y);
    // Keeps at least 10 pixels inside the image even for a centre outside it: 640 columns, cx =
    // 700 and wc = 40 give x1 = 630 and x2 = 640. This needs an image of 10 x 10 or more, which
    // track and trackV2 check.
    const float x1 = std::min(std::max(0.f, cx - wc / 2.f), static_cast<float>(cols - 10));
    const float x2 = std::min(static_cast<float>(cols), std::max(10.f, cx + wc / 2.f));
    const float y1 = std::min(std::max(0.f, cy - hc / 2.f), static_cast<float>(rows - 10));
    const float y2 = std::min(static_cast<float>(rows), std::max(10.f, cy + hc / 2.f));
    predictedBbox = cv::Rect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(std::max(10.f, x2 - x1)),
        static_cast<int>(std::max(10.f, y2 - y1)));

    int64_t start = cv::getTickCount();
    cv::Mat crop = image(predictedBbox & cv::Rect(0, 0, cols, rows)).clone();
    ClassificationHead* head = &clsHead;
    if (regionImage) {
        cv::resize(crop, crop, cv::Size(ClassificationHead::kInputSide, ClassificationHead::kInputSide), 0, 0,
            cv::INTER_LINEAR);
    } else {
        head = &chosenHead(" inference by cls model\n");
    }
    cv::Mat input = head->preprocess(crop);
    head->inference(input, templateFeat);
    // Replaces the score inferenceProcess left: from here on the classifier's counts.
    score = head->getBestScore();
    clsModelCost += msSince(start);
    innerTrackCost += msSince(inner);

    int bx, by;
    float bwf, bhf;
    if (regionImage) {
        // Seven tenths of the old box and three of the new: left edges of 100 and 120 give 106,
        // widths of 50 and 60 give 53. The long constant is 0.3f widened to double.
        const float px = (targetPos.x - 0.5f * targetSize.x) * 0.7f;
        const float py = (targetPos.y - 0.5f * targetSize.y) * 0.7f;
        bx = static_cast<int>(static_cast<float>((position.x - 0.5 * wc) * 0.30000001192092896 + px));
        by = static_cast<int>(static_cast<float>((position.y - 0.5 * hc) * 0.30000001192092896 + py));
        bwf = wc * 0.3f + targetSize.x * 0.7f;
        bhf = hc * 0.3f + targetSize.y * 0.7f;
    } else {
        bx = static_cast<int>(position.x - 0.5 * wc);
        by = static_cast<int>(position.y - 0.5 * hc);
        bwf = static_cast<float>(wc);
        bhf = static_cast<float>(hc);
    }
    const int bw = static_cast<int>(bwf), bh = static_cast<int>(bhf);
    const cv::Rect adopted = trackStrategy.processStrategy(score, cv::Rect(bx, by, bw, bh), targetPos, targetSize);
    // An all-zero rectangle means that the box was not adopted.
    if (adopted != cv::Rect(0, 0, 0, 0)) {
        targetPos = cv::Point_<int>(adopted.x + adopted.width / 2, adopted.y + adopted.height / 2);
        targetSize = cv::Point_<float>(static_cast<float>(adopted.width), static_cast<float>(adopted.height));
    }
    // A negative corner moves to 0, and the size is then limited to what is left of the image. If
    // under 5 pixels remain, the next track returns 0 at its bounds test.
    const int x0 = std::max(0, bx), y0 = std::max(0, by);
    bbox = cv::Rect(x0, y0, static_cast<int>(std::min(bwf, static_cast<float>(cols - x0))),
        static_cast<int>(std::min(bhf, static_cast<float>(rows - y0))));
    return 1;
}

int NanoTrack::trackNanotrack(const cv::Mat&, const cv::Mat& image)
{
    // The patch argument is ignored, here and in trackNanotrackV2; step reads searchPatch itself.
    return step(image, false);
}

int NanoTrack::trackNanotrackV2(const cv::Mat&, const cv::Mat& image)
{
    return step(image, true);
}

int NanoTrack::track(const cv::Mat& image)
{
    logD(kTag, "track", __LINE__, " track\n");
    if (!loaded || image.cols < 10 || image.rows < 10) {
        logE(kTag, "track", __LINE__, " the tracker is not initialized\n");
        score = 0.f;
        return 0;
    }
    // bbox is not changed here, so frames of this size go on being refused until it is set anew,
    // as initTemplate does.
    if (bbox.x < 0 || bbox.y < 0 || bbox.width < 5 || bbox.height < 5 || bbox.x + bbox.width > image.cols
        || bbox.y + bbox.height > image.rows) {
        score = 0.f;
        return 0;
    }
    targetPos = cv::Point_<int>(bbox.x + bbox.width / 2, bbox.y + bbox.height / 2);
    targetSize = cv::Point_<float>(static_cast<float>(bbox.width), static_cast<float>(bbox.height));
    imageRows = image.rows;
    imageCols = image.cols;
    const int64_t start = cv::getTickCount();
    Preprocess(image, bbox, instanceSize);
    preprocessCost += msSince(start);
    trackNanotrack(searchPatch, image);
    // Preprocess paints only the part the image covers, so without a fresh patch pixels of this
    // frame would show through in the next.
    searchPatch = cv::Mat(instanceSize, instanceSize, CV_8UC3, meanColor);
    // The threshold is in percent: a score of 0.62 passes at 60. A failed step has set the score
    // to 0, so its own result need not be read.
    return 100.f * score >= confidenceThreshold ? 1 : 0;
}

int NanoTrack::trackV2(const cv::Mat& image)
{
    logD(kTag, "trackV2", __LINE__, " trackV2\n");
    if (!loaded || image.cols < 10 || image.rows < 10) {
        logE(kTag, "trackV2", __LINE__, " the tracker is not initialized\n");
        score = 0.f;
        return 0;
    }
    targetPos = cv::Point_<int>(bbox.x + bbox.width / 2, bbox.y + bbox.height / 2);
    targetSize = cv::Point_<float>(static_cast<float>(bbox.width), static_cast<float>(bbox.height));
    imageRows = image.rows;
    imageCols = image.cols;
    // Searches the whole image instead of the square from setSearchBbox; cropSide, scaleZ and the
    // pads keep their earlier values.
    searchRegion = cv::Rect(0, 0, image.cols, image.rows);
    const int64_t start = cv::getTickCount();
    Preprocess(image, bbox, instanceSize);
    preprocessCost += msSince(start);
    trackNanotrackV2(searchPatch, image);
    searchPatch = cv::Mat(instanceSize, instanceSize, CV_8UC3, meanColor);
    return 100.f * score >= confidenceThreshold ? 1 : 0;
}

int NanoTrack::release()
{
    // A second call does nothing and returns 0, until setUp clears the flag.
    if (released)
        return 0;
    cleanUpObject();
    released = true;
    return 1;
}

int NanoTrack::cleanUpObject()
{
    clsHead.release();
    animalClsHead.release();
    templatePatch.release();
    templateMask.release();
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<float>().swap(gridX);
    std::vector<float>().swap(gridY);
    std::vector<float>().swap(window);
    if (backboneNet)
        backboneNet->release();
    if (headNet)
        headNet->release();
    // The network objects stay, released, for setUp to use again; until a new load succeeds, track
    // and trackV2 stop at this flag and do not read the emptied grids.
    loaded = false;
    std::vector<float>().swap(templateFeature);
    std::vector<float>().swap(searchFeature);
    searchPatch.release();
    return 0;
}

} // namespace sotTracker
} // namespace velmor
