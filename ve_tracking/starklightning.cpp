/*
 * Follows one object from frame to frame. The template network turns the first box into features
 * and a mask, the search network uses them to predict a box in a later frame, and the
 * classification head scores that box against the stored appearance. The order of calls is init or
 * initByBinaryBuffer, setSearchBbox, initTemplate, then setSearchBbox and track per frame; trackV2
 * searches the whole image and needs no crop. Crop geometry, canvases, masks and bbox are members
 * carried from one call to the next, so calls on one tracker must not overlap.
 */
#include "starklightning.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "trackingnet.h"

namespace velmor {
namespace sotTracker {

namespace {
const char* kTag = "tracker_id_0";
// Smallest side of a predicted box in frame pixels, and the distance its top-left corner keeps
// from the right and bottom edges.
constexpr int kMargin = 10;
// Share of the old box in trackV2's blend; the new one gets the remaining 0.2. track does not
// smooth.
constexpr float kSmoothing = 0.8f;
// The networks were trained with these statistics applied to channels 0, 1, 2
// of the frame as it comes (BGR), so they are kept in this order.
const cv::Scalar kMean(0.485, 0.456, 0.406);
const cv::Scalar kStd(0.229, 0.224, 0.225);

// The networks' one run each, and what each may take in its trial.
TrackingNet::Plan searchPlan()
{
    constexpr int64_t side = StarkLightning::kSearchSide;
    TrackingNet::Plan plan;
    // The names must match those runSearch gives to setInput. feat_vec_z has 64 * 1 * 128 = 8192
    // values and is filled from templateFeatMap, so this shape and kFeatLength change together.
    plan.runs = { { { "img_x", { 1, 3, side, side } }, { "mask_x", { 1, side, side } },
        { "feat_vec_z", { 64, 1, 128 } }, { "mask_vec_z", { 1, StarkLightning::kMaskLength } } } };
    plan.budget.memory = size_t(512) << 20;
    plan.budget.processor = std::chrono::milliseconds(5000);
    return plan;
}

// finishLoad takes its input shapes from runs[0] of this same plan, so the trial and the loaded
// network see identical dimensions.
TrackingNet::Plan templatePlan()
{
    constexpr int64_t side = StarkLightning::kTemplateSide;
    TrackingNet::Plan plan;
    plan.runs = { { { "img_z", { 1, 3, side, side } }, { "mask_z", { 1, side, side } } } };
    plan.budget.memory = size_t(256) << 20;
    plan.budget.processor = std::chrono::milliseconds(5000);
    return plan;
}

// Used for log lines only; the networks are opened with the full path.
std::string withoutExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}
} // namespace

// Definitions for the constants declared in the class: emplace_back in setUp takes them by
// reference, which before C++17 needs an object to bind to.
constexpr int StarkLightning::kTemplateSide;
constexpr int StarkLightning::kSearchSide;
constexpr int StarkLightning::kFeatLength;
constexpr int StarkLightning::kMaskLength;

StarkLightning::StarkLightning()
{
    logI(kTag, "StarkLightning", __LINE__, "  create a tracker;\n");
}

StarkLightning::~StarkLightning()
{
    if (!released)
        cleanUpObject();
    logI(kTag, "~StarkLightning", __LINE__, " release a tracker;\n");
}

// Puts the state back to that of a fresh tracker before either loader runs. Clearing loaded first
// means that a load failing at any later point leaves a tracker that refuses to track.
int StarkLightning::setUp(std::string name, size_t count, float threshold)
{
    released = false;
    loaded = false;
    trackerName = std::move(name);
    confidenceThreshold = threshold;
    templateFeatMap.assign(kFeatLength, 0.f);
    templateMaskVec.assign(kMaskLength, 0.f);
    appearanceFeat.assign(ClassificationHead::kFeatureSize, 0.f);
    dynamicAppearanceFeat.assign(ClassificationHead::kFeatureSize, 0.f);
    zeroCosts();
    // Both loaders index entries 0 to 2 without a further check and rely on this one.
    if (count < 3) {
        logE(kTag, "init", __LINE__, " three models are needed, %zu given\n", count);
        return 0;
    }
    templatePatch = cv::Mat::zeros(kTemplateSide, kTemplateSide, CV_32FC3);
    searchCanvas = cv::Mat::zeros(kSearchSide, kSearchSide, CV_32FC3);
    templateBlob.create(3, std::vector<int> { 3, kTemplateSide, kTemplateSide }.data(), CV_32F);
    searchBlob.create(3, std::vector<int> { 3, kSearchSide, kSearchSide }.data(), CV_32F);
    // In the masks 1 marks padding and 0 marks image content; they start as all padding and
    // preprocess clears the part it fills.
    templateMask = cv::Mat::ones(kTemplateSide, kTemplateSide, CV_32F);
    searchMask = cv::Mat::ones(kSearchSide, kSearchSide, CV_32F);
    templatePlanes.clear();
    searchPlanes.clear();
    for (int k = 0; k < 3; ++k) {
        // Each plane is a header over one channel of the blob, not a copy, so what normalise
        // splits into the planes lands directly in the network's input. The planes must be rebuilt
        // whenever the blob may have been reallocated.
        templatePlanes.emplace_back(kTemplateSide, kTemplateSide, CV_32F, templateBlob.ptr<float>(k));
        searchPlanes.emplace_back(kSearchSide, kSearchSide, CV_32F, searchBlob.ptr<float>(k));
    }
    // A repeated init keeps the existing network objects; after release they are null and made
    // anew.
    if (!searchNet)
        searchNet.reset(new TrackingNet);
    if (!templateNet)
        templateNet.reset(new TrackingNet);
    return 1;
}

// Declares the inputs and proves with one run on zeros that each network
// takes them and gives outputs at least as long as the steps read.
int StarkLightning::finishLoad()
{
    searchNet->resizeInputs(searchPlan().runs[0]);
    if (!searchNet->run({ "outputs_coord" }) || searchNet->outputSize(0) < 4) {
        logE(kTag, "loadModel", __LINE__, " the search network does not give a box\n");
        return 0;
    }
    logI(kTag, "loadModel", __LINE__, " tk bool: %d, backend: %d %d\n", 1, 0, 0);
    templateNet->resizeInputs(templatePlan().runs[0]);
    // initTemplate copies exactly kFeatLength and kMaskLength values, so a network with shorter
    // outputs is refused at load.
    if (!templateNet->run({ "feat", "mask" }) || templateNet->outputSize(0) < size_t(kFeatLength)
        || templateNet->outputSize(1) < size_t(kMaskLength)) {
        logE(kTag, "loadModel", __LINE__, " the template network does not give %d features and %d mask values\n",
            kFeatLength, kMaskLength);
        return 0;
    }
    // Both loaders call finishLoad before clsHead.init, so the head has its backend by the time it
    // loads.
    clsHead.forwardType = backendType;
    return 1;
}

// Buffers come in the order search network, template network, classification head. The conditions
// run left to right and stop at the first failure, and finishLoad needs both networks loaded
// before it.
int StarkLightning::initByBinaryBuffer(
    std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers, float threshold)
{
    if (!setUp(std::move(name), buffers.size(), threshold))
        return 0;
    if (!searchNet->loadBuffer(buffers[0].first, buffers[0].second, backendType, kTag, searchPlan())
        || !templateNet->loadBuffer(buffers[1].first, buffers[1].second, backendType, kTag, templatePlan())
        || !finishLoad()
        || !clsHead.init(buffers[2].first, buffers[2].second)) {
        logE(kTag, "initByBinaryBuffer", __LINE__, " cannot load the tracking models\n");
        return 0;
    }
    logI(kTag, "loadModel", __LINE__, " models are loaded successfully;\n");
    loaded = true;
    logI(kTag, "initByBinaryBuffer", __LINE__, " tracker is initialized;\n");
    return 1;
}

int StarkLightning::init(std::string name, const std::vector<std::string>& paths, float threshold)
{
    if (!setUp(std::move(name), paths.size(), threshold))
        return 0;
    for (size_t k = 0; k < 3; ++k)
        logI(kTag, "init", __LINE__, " read file: %s\n", withoutExtension(paths[k]).c_str());
    // The files belong to the caller: they are read, never deleted.
    if (!searchNet->loadFile(paths[0], backendType, kTag, searchPlan())
        || !templateNet->loadFile(paths[1], backendType, kTag, templatePlan()) || !finishLoad()
        || !clsHead.init(paths[2])) {
        logE(kTag, "init", __LINE__, " cannot load the tracking models\n");
        return 0;
    }
    logI(kTag, "loadModel", __LINE__, " models are loaded successfully;\n");
    loaded = true;
    logI(kTag, "init", __LINE__, " tracker is initialized;\n");
    return 1;
}

// Computes the square crop around the box and how far it overhangs the frame on each side; no
// pixels are touched. For a 50x50 box at (0, 0), factor 4 and scale 1, S is 200 and ox is 25 - 100
// = -75, so leftPad is 75 and, in a wide enough frame, the region is 125 wide.
int StarkLightning::setSearchBbox(const cv::Mat& frame, cv::Rect& box, float searchFactor, float searchScale,
    float searchOffsetX, float searchOffsetY)
{
    const double side = std::ceil(std::sqrt(static_cast<double>(box.width) * box.height) * searchFactor);
    const int S = static_cast<int>(static_cast<float>(static_cast<int>(side)) * searchScale);
    const int ox = static_cast<int>(std::round(box.x + box.width * 0.5 - S * 0.5) + searchOffsetX);
    const int oy = static_cast<int>(std::round(box.y + box.height * 0.5 - S * 0.5) + searchOffsetY);
    cropSide = S;
    leftPad = std::max(-ox, 0);
    rightPad = std::max(ox + S - frame.cols, 0);
    topPad = std::max(-oy, 0);
    bottomPad = std::max(oy + S - frame.rows, 0);
    // A square wholly outside the frame gives a negative width or height here; preprocess
    // intersects the region with the frame and then finds it empty.
    searchRegion = cv::Rect(ox + leftPad, oy + topPad, S - leftPad - rightPad, S - topPad - bottomPad);
    return 1;
}

// The product is a new matrix, so the canvas keeps its raw pixel values. Black padding does not
// stay zero: in channel 0 it becomes (0 - 0.485) / 0.229, about -2.12.
void StarkLightning::normalise(const cv::Mat& canvas, std::vector<cv::Mat>& planes)
{
    cv::Mat scaled = canvas * (1.0 / 255.0);
    cv::subtract(scaled, kMean, scaled);
    cv::divide(scaled, kStd, scaled);
    // The planes already have the right size and type, so split writes into their memory, that is,
    // into the blob, instead of allocating.
    cv::split(scaled, planes);
}

// Fills the canvas, mask and planes picked by size from the crop that setSearchBbox left. Canvas
// and mask must arrive as zeros and ones, since only the pasted part is written: initTemplate
// resets its pair beforehand, finishStep resets the search pair after a step.
void StarkLightning::preprocess(const cv::Mat& frame, int size)
{
    cv::Mat& canvas = size == kTemplateSide ? templatePatch : searchCanvas;
    cv::Mat& mask = size == kTemplateSide ? templateMask : searchMask;
    std::vector<cv::Mat>& planes = size == kTemplateSide ? templatePlanes : searchPlanes;
    const int S = cropSide;
    // A region that does not lie in the frame (no preceding setSearchBbox, or
    // a square wholly outside) leaves the canvas as padding.
    const cv::Rect region = searchRegion & cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat resized;
    if (S > 0 && region.area() > 0) {
        // Multiplied before dividing, to keep the fraction until the end. With S = 200 and size =
        // 320, a region 125 wide becomes 200 and a left pad of 75 becomes 120, which together fill
        // the 320.
        const int w = static_cast<int>(static_cast<long>(region.width) * size / S);
        const int h = static_cast<int>(static_cast<long>(region.height) * size / S);
        if (w > 0 && h > 0)
            cv::resize(frame(region), resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    }
    const int64_t start = cv::getTickCount();
    if (!resized.empty()) {
        const int px = static_cast<int>(static_cast<long>(leftPad) * size / S);
        const int py = static_cast<int>(static_cast<long>(topPad) * size / S);
        // Offset and width are truncated separately, so their sum may fall a pixel short, which
        // stays padding. The pads are never negative, so clipping can only cut the right and
        // bottom, and copying from the resized image's (0, 0) stays correct.
        const cv::Rect paste = cv::Rect(px, py, resized.cols, resized.rows) & cv::Rect(0, 0, size, size);
        if (paste.area() > 0) {
            resized(cv::Rect(0, 0, paste.width, paste.height)).convertTo(canvas(paste), CV_32F);
            mask(paste).setTo(0.f);
        }
    }
    normalise(canvas, planes);
    // Network pixels per frame pixel; track divides by it to return to frame coordinates, hence
    // the 1 when there is no crop.
    resizeFactor = S > 0 ? static_cast<float>(size) / static_cast<float>(S) : 1.f;
    transposeCost += msSince(start);
}

// Stretches the whole image to the square without keeping its proportions. No crop is involved, so
// resizeFactor is left alone and trackV2 scales by the image's own width and height.
void StarkLightning::preprocessV2(const cv::Mat& image, int size)
{
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
    resized.convertTo(searchCanvas, CV_32F);
    const int64_t start = cv::getTickCount();
    normalise(searchCanvas, searchPlanes);
    transposeCost += msSince(start);
}

// Stores the appearance of the box in `into`. If the box misses the frame or the head fails,
// `into` keeps its earlier content.
void StarkLightning::capture(const cv::Mat& frame, const cv::Rect& box, std::vector<float>& into)
{
    const cv::Rect inside = box & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inside.area() <= 0) {
        logE(kTag, "capture", __LINE__, " box %d %d %d %d lies outside the frame\n", box.x, box.y, box.width,
            box.height);
        return;
    }
    cv::Mat crop = frame(inside).clone();
    // The target is recognised by its address, so callers must pass the member itself, not a copy.
    cv::Mat& input = &into == &appearanceFeat ? templateClsInput : dynamicClsInput;
    input = clsHead.preprocess(crop);
    std::vector<float> zeros(ClassificationHead::kFeatureSize, 0.f);
    // The flag is on for this one run only, so that the runs from classify do not capture.
    clsHead.captureTemplate = true;
    const int ok = clsHead.inference(input, zeros);
    clsHead.captureTemplate = false;
    if (ok)
        into = clsHead.getTemplateFeat();
}

// Scores the part of the box inside the frame against the reference features; a box wholly outside
// scores 0.
float StarkLightning::classify(const cv::Mat& frame, const cv::Rect& box, std::vector<float>& reference)
{
    const cv::Rect inside = box & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inside.area() <= 0) {
        logE(kTag, "classify", __LINE__, " box %d %d %d %d lies outside the frame\n", box.x, box.y, box.width,
            box.height);
        return 0.f;
    }
    cv::Mat crop = frame(inside).clone();
    cv::Mat input = clsHead.preprocess(crop);
    clsHead.inference(input, reference);
    return clsHead.getBestScore();
}

// Sets the template that both track and trackV2 search with. setSearchBbox must have been called
// for this frame and box, because preprocess reads its crop and not `box`.
int StarkLightning::initTemplate(const cv::Mat& frame, const cv::Rect& box)
{
    bbox = box;
    logI(kTag, "initTemplate", __LINE__, " initial bbox:  %d %d %d %d\n", box.x, box.y, box.width, box.height);
    if (!loaded) {
        logE(kTag, "initTemplate", __LINE__, " the tracker is not initialized\n");
        return 0;
    }
    // Leftovers of an earlier template would otherwise show through where the new crop has
    // padding.
    templatePatch.setTo(cv::Scalar::all(0));
    templateMask.setTo(1.f);
    preprocess(frame, kTemplateSide);
    logI(kTag, "initTemplate", __LINE__, " initial bbox:  %d %d %d %d\n", box.x, box.y, box.width, box.height);
    capture(frame, box, appearanceFeat);
    if (!templateNet->setInput("img_z", templateBlob.ptr<float>(), templateBlob.total())
        || !templateNet->setInput("mask_z", templateMask.ptr<float>(), templateMask.total())
        || !templateNet->run({ "feat", "mask" }) || templateNet->outputSize(0) < size_t(kFeatLength)
        || templateNet->outputSize(1) < size_t(kMaskLength)) {
        logE(kTag, "initTemplate", __LINE__, " the template network failed\n");
        return 0;
    }
    // The features are copied into members because runSearch feeds them again at every step.
    std::copy(templateNet->output(0), templateNet->output(0) + kFeatLength, templateFeatMap.begin());
    std::copy(templateNet->output(1), templateNet->output(1) + kMaskLength, templateMaskVec.begin());
    logI(kTag, "initTemplate", __LINE__, " template is created successfully;\n");
    return 1;
}

// Refreshes only the appearance that getSimilarity uses with useDynamic; the search template and
// the score in track are unaffected.
int StarkLightning::initDynamicTemplate(const cv::Mat& frame, const cv::Rect& box)
{
    if (!loaded)
        return 0;
    capture(frame, box, dynamicAppearanceFeat);
    return 1;
}

bool StarkLightning::runSearch(float out[4])
{
    const int64_t start = cv::getTickCount();
    if (!searchNet->setInput("img_x", searchBlob.ptr<float>(), searchBlob.total())
        || !searchNet->setInput("mask_x", searchMask.ptr<float>(), searchMask.total())
        || !searchNet->setInput("feat_vec_z", templateFeatMap.data(), templateFeatMap.size())
        || !searchNet->setInput("mask_vec_z", templateMaskVec.data(), templateMaskVec.size())) {
        return false;
    }
    loadVarCost += msSince(start);
    if (!searchNet->run({ "outputs_coord" }) || searchNet->outputSize(0) < 4) {
        logE(kTag, "inference", __LINE__, " the search network failed\n");
        return false;
    }
    std::copy(searchNet->output(0), searchNet->output(0) + 4, out);
    // Counted from the same start as loadVarCost, so it includes the time for setting the inputs.
    regModelCost += msSince(start);
    return true;
}

// Gives a box of at least kMargin a side, within any frame at least that large. In a frame 640
// wide, x1 = 700 and w = 50 give cx1 = 630, cx2 = 640 and width 10; x1 = -30 and w = 20 give 0, 10
// and 10.
cv::Rect StarkLightning::clipPredicted(float x1, float y1, float w, float h, int cols, int rows) const
{
    const float cx1 = std::min(static_cast<float>(cols - kMargin), std::max(x1, 0.f));
    const float cy1 = std::min(static_cast<float>(rows - kMargin), std::max(y1, 0.f));
    const float cx2 = std::min(static_cast<float>(cols), std::max(x1 + w, static_cast<float>(kMargin)));
    const float cy2 = std::min(static_cast<float>(rows), std::max(y1 + h, static_cast<float>(kMargin)));
    const float width = std::max(cx2 - cx1, static_cast<float>(kMargin));
    const float height = std::max(cy2 - cy1, static_cast<float>(kMargin));
    // NaN from a broken network collapses to the frame's corner.
    auto toInt = [](float v) { return std::isfinite(v) ? static_cast<int>(v) : 0; };
    return cv::Rect(toInt(cx1), toInt(cy1), std::max(toInt(width), kMargin), std::max(toInt(height), kMargin));
}

// Ends a step, failed searches included: keeps a copy of the mask just used, then restores the
// search canvas and mask to plain padding for the next preprocess.
int StarkLightning::finishStep()
{
    lastSearchMask = searchMask.clone();
    searchCanvas.setTo(cv::Scalar::all(0));
    searchMask.setTo(1.f);
    // The score is scaled by 100 before comparing, so the threshold is on that scale: a score of
    // 0.55 passes a threshold of 55.
    return 100.f * score >= confidenceThreshold ? 1 : 0;
}

// The part both steps share: prepare the search input, run the search
// network. False (logged) when there is nothing to run.
bool StarkLightning::searchStep(const cv::Mat& image, bool wholeImage, float out[4], int64_t& innerStart)
{
    if (!loaded || image.empty()) {
        logE(kTag, wholeImage ? "trackV2" : "track", __LINE__, " the tracker is not initialized\n");
        return false;
    }
    const int64_t start = cv::getTickCount();
    if (wholeImage)
        preprocessV2(image, kSearchSide);
    else
        preprocess(image, kSearchSide);
    preprocessCost += msSince(start);
    innerStart = cv::getTickCount();
    if (!runSearch(out)) {
        // A failed search leaves bbox and predictedBbox as they were, but not the old score.
        score = 0.f;
        finishStep();
        return false;
    }
    return true;
}

// Returns 1 when the score reaches the threshold. bbox moves to the prediction either way, so a
// return of 0 after a successful search still changes it.
int StarkLightning::track(const cv::Mat& frame)
{
    int64_t inner = 0;
    float o[4];
    if (!searchStep(frame, false, o, inner))
        return 0;
    const float r = resizeFactor;
    const float px = static_cast<float>(bbox.x + bbox.width * 0.5);
    const float py = static_cast<float>(bbox.y + bbox.height * 0.5);
    // The outputs are fractions of the crop, and the crop's centre is taken to be the centre of
    // bbox. With kSearchSide 320 and a 200-pixel crop, r is 1.6: o[0] = 0.55 gives 110 - 100, so
    // the centre moves 10 pixels right.
    const float cx = kSearchSide * o[0] / r + (px - 160.f / r);
    const float cy = kSearchSide * o[1] / r + (py - 160.f / r);
    const float w = kSearchSide * o[2] / r;
    const float h = kSearchSide * o[3] / r;
    const float x1 = static_cast<float>(cx - w / 2.0);
    const float y1 = static_cast<float>(cy - h / 2.0);
    predictedBbox = clipPredicted(x1, y1, w, h, frame.cols, frame.rows);

    int64_t start = cv::getTickCount();
    score = classify(frame, predictedBbox, appearanceFeat);
    clsModelCost += msSince(start);
    start = cv::getTickCount();
    bbox = predictedBbox;
    postprocessCost += msSince(start);
    innerTrackCost += msSince(inner);

    const int ok = finishStep();
    printf_output(__FILE__, "track", __LINE__, "score: %f\n", score);
    return ok;
}

// Like track, but over the whole image and with a smoothed bbox. predictedBbox stays unsmoothed,
// and the score belongs to it.
int StarkLightning::trackV2(const cv::Mat& image)
{
    int64_t inner = 0;
    float o[4];
    if (!searchStep(image, true, o, inner))
        return 0;
    const float C = static_cast<float>(image.cols), R = static_cast<float>(image.rows);
    const float cx = o[0] * C, cy = o[1] * R, w = o[2] * C, h = o[3] * R;
    predictedBbox = clipPredicted(cx - w / 2.f, cy - h / 2.f, w, h, image.cols, image.rows);

    int64_t start = cv::getTickCount();
    score = classify(image, predictedBbox, appearanceFeat);
    clsModelCost += msSince(start);

    start = cv::getTickCount();
    const float oldCx = bbox.x + bbox.width / 2.f, oldCy = bbox.y + bbox.height / 2.f;
    const float newCx = predictedBbox.x + predictedBbox.width / 2.f;
    const float newCy = predictedBbox.y + predictedBbox.height / 2.f;
    // With an old centre of 100 and a new one of 150, the result is 80 + 30 = 110.
    const float sCx = kSmoothing * oldCx + (1 - kSmoothing) * newCx;
    const float sCy = kSmoothing * oldCy + (1 - kSmoothing) * newCy;
    const float sW = kSmoothing * bbox.width + (1 - kSmoothing) * predictedBbox.width;
    const float sH = kSmoothing * bbox.height + (1 - kSmoothing) * predictedBbox.height;
    float x1 = sCx - sW / 2.f, y1 = sCy - sH / 2.f;
    float x2 = x1 + sW, y2 = y1 + sH;
    x1 = std::min(std::max(x1, 0.f), C);
    x2 = std::min(std::max(x2, 0.f), C);
    y1 = std::min(std::max(y1, 0.f), R);
    y2 = std::min(std::max(y2, 0.f), R);
    // The clamped span is never wider than sW, so the size stays the smoothed one and only the
    // corner is clamped; near the right or bottom edge bbox can reach beyond the image.
    bbox = cv::Rect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(std::max(x2 - x1, sW)),
        static_cast<int>(std::max(y2 - y1, sH)));
    postprocessCost += msSince(start);
    innerTrackCost += msSince(inner);
    return finishStep();
}

// Leaves score and bbox untouched. Until initDynamicTemplate succeeds, the dynamic reference is
// the zeros from setUp.
float StarkLightning::getSimilarity(cv::Mat& frame, cv::Rect& box, bool useDynamic)
{
    if (!loaded)
        return 0.f;
    return classify(frame, box, useDynamic ? dynamicAppearanceFeat : appearanceFeat);
}

// Returns 1 when it freed something and 0 when already released; a later init makes the tracker
// usable again.
int StarkLightning::release()
{
    if (released)
        return 0;
    cleanUpObject();
    released = true;
    return 1;
}

// Clears loaded as well, so that track, initTemplate and getSimilarity refuse instead of reaching
// the null networks.
int StarkLightning::cleanUpObject()
{
    clsHead.release();
    templatePatch.release();
    templateMask.release();
    if (searchNet)
        searchNet->release();
    if (templateNet)
        templateNet->release();
    searchNet.reset();
    templateNet.reset();
    loaded = false;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(templateFeatMap);
    std::vector<float>().swap(templateMaskVec);
    std::vector<float>().swap(appearanceFeat);
    std::vector<float>().swap(dynamicAppearanceFeat);
    searchCanvas.release();
    templateBlob.release();
    searchBlob.release();
    searchMask.release();
    templateClsInput.release();
    dynamicClsInput.release();
    // The planes hold bare pointers into the blobs and do not keep them alive, so they have to go
    // along with them.
    std::vector<cv::Mat>().swap(templatePlanes);
    std::vector<cv::Mat>().swap(searchPlanes);
    return 0;
}

} // namespace sotTracker
} // namespace velmor
