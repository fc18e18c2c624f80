/*
 * Runs an anchor-based detection network on an 8-bit three-channel image and keeps the boxes it
 * finds, in image pixels. init() loads and sizes the network and proves it with a blank run. After
 * that, infer() letterboxes the image into a planar blob, runs the network, decodes each scale,
 * thins the boxes with nms() and maps them back through the letterbox geometry. The order of
 * `layers` ties requested outputs, strides and anchors together.
 */
#include "detection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "fastexp.h"
#include "trackingnet.h"

namespace velmor {
namespace objectionDetection {

namespace {
const char* kTag = "Detection";
constexpr float kScoreThreshold = 0.5f;
constexpr float kNmsThreshold = 0.5f;

int clampInt(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}
} // namespace

constexpr int Detection::kClasses[4];

// The approximate exponential makes sigmoid(0) about 0.508 rather than 0.5. Far-out inputs end at
// exactly 0 or 1, and NaN passes through.
float Detection::sigmoid(float x)
{
    return 1.0f / (1.0f + sotTracker::fastExp(-x));
}

Detection::Detection()
    : layers { { "501", 32, { { 116, 90 }, { 156, 195 }, { 373, 326 } } },
        { "487", 16, { { 30, 61 }, { 62, 45 }, { 59, 119 } } },
        { "output", 8, { { 10, 13 }, { 16, 30 }, { 33, 23 } } } }
{
    logI(kTag, "Detection", __LINE__, " create a dectection model.\n");
}

Detection::~Detection()
{
    if (!released)
        cleanUpObject();
    logI(kTag, "~Detection", __LINE__, " release a dectection model.\n");
}

int Detection::init(unsigned char* buffer, long size)
{
    return loadModel(buffer, size, nullptr);
}

int Detection::init(std::string path)
{
    return loadModel(nullptr, 0, &path);
}

// Loads from the file when `path` is not null, else from the buffer. inputSide and forwardType
// have to be set before this runs.
int Detection::loadModel(const unsigned char* buffer, long size, const std::string* path)
{
    released = false;
    if (!net)
        net.reset(new sotTracker::TrackingNet);
    // Tried at the side it runs at (its first input), within its budget.
    sotTracker::TrackingNet::Plan plan;
    plan.runs = { { { "", { 1, 3, inputSide, inputSide } } } };
    plan.budget.memory = size_t(1) << 30;
    plan.budget.processor = std::chrono::milliseconds(10000);
    const bool ok
        = path ? net->loadFile(*path, forwardType, kTag, plan) : net->loadBuffer(buffer, size, forwardType, kTag, plan);
    if (!ok) {
        logE(kTag, "init", __LINE__, " cannot create the detection network\n");
        return 0;
    }
    net->resizeInputs(plan.runs[0]);
    // One run on a blank input proves the three scales have their full grids.
    cv::Mat blank(3, std::vector<int> { 3, inputSide, inputSide }.data(), CV_32F, cv::Scalar(0));
    if (!runNetwork(blank)) {
        net->release();
        return 0;
    }
    logI(kTag, "init", __LINE__, "det bool: %d, backend: %d\n", 1, 0);
    logI(kTag, "init", __LINE__, " initial a dectection model.\n");
    return 1;
}

bool Detection::runNetwork(const cv::Mat& blob)
{
    // Outputs are requested in the order of `layers`, so output k belongs to layers[k] here and in
    // infer().
    std::vector<std::string> names;
    for (const auto& l : layers)
        names.push_back(l.name);
    if (!net || !net->loaded() || !net->setInput("", blob.ptr<float>(), blob.total()) || !net->run(names)) {
        logE(kTag, "infer", __LINE__, " detection network failed\n");
        return false;
    }
    for (size_t k = 0; k < layers.size(); ++k) {
        const std::vector<int> shape = net->outputShape(k);
        const int grid = inputSide / layers[k].stride;
        // The highest label read, 32, sits at index 5 + 32 = 37, hence at least 38 values a cell;
        // kClasses has to keep its largest label last.
        if (shape.size() != 5 || shape[0] < 1 || shape[1] != 3 || shape[2] != grid || shape[3] != grid
            || shape[4] < 5 + kClasses[3] + 1) {
            logE(kTag, "infer", __LINE__, " output %s does not hold 3 x %d x %d cells of at least %d values\n",
                layers[k].name.c_str(), grid, grid, 5 + kClasses[3] + 1);
            return false;
        }
    }
    return true;
}

Letterbox Detection::letterbox(int cols, int rows, int side)
{
    Letterbox lb;
    // The smaller ratio makes the whole image fit: 1280 x 720 on a side of 640 gives min(0.889,
    // 0.5) = 0.5, a 640 x 360 image and 140 rows of padding above and below.
    lb.ratio = std::min(
        static_cast<float>(side) / static_cast<float>(rows), static_cast<float>(side) / static_cast<float>(cols));
    lb.width = static_cast<int>(std::round(cols * lb.ratio));
    lb.height = static_cast<int>(std::round(rows * lb.ratio));
    lb.top = (side - lb.height) / 2;
    lb.bottom = side - lb.height - lb.top;
    lb.left = (side - lb.width) - (side - lb.width) / 2;
    lb.right = side - lb.width - lb.left;
    return lb;
}

bool Detection::infer(cv::Mat& image)
{
    // Cleared before the checks, so a failed call leaves an empty list and not the boxes of the
    // previous image.
    results.clear();
    if (image.empty() || image.type() != CV_8UC3) {
        logE(kTag, "infer", __LINE__, " the detector takes 8-bit 3-channel images\n");
        return false;
    }
    const int side = inputSide;
    const Letterbox lb = letterbox(image.cols, image.rows, side);
    // A very long image can round to nothing: 2000 x 1 has ratio 0.32 and height 0, which
    // cv::resize rejects.
    if (lb.width < 1 || lb.height < 1) {
        logE(kTag, "infer", __LINE__, " image %d x %d is too narrow to letterbox\n", image.cols, image.rows);
        return false;
    }
    cv::Mat resized, boxed;
    cv::resize(image, resized, cv::Size(lb.width, lb.height), 0, 0, cv::INTER_LINEAR);
    cv::copyMakeBorder(
        resized, boxed, lb.top, lb.bottom, lb.left, lb.right, cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114));
    cv::Mat f;
    boxed.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::Mat blob(3, std::vector<int> { 3, side, side }.data(), CV_32F);
    std::vector<cv::Mat> planes(3);
    // These headers wrap the blob's own memory and already have the size and type cv::split needs,
    // so it writes straight into the blob. The reversed index puts channel 2 in plane 0, swapping
    // the first and third channels.
    for (int k = 0; k < 3; ++k)
        planes[2 - k] = cv::Mat(side, side, CV_32F, blob.ptr<float>(k));
    cv::split(f, planes);
    if (!runNetwork(blob))
        return false;

    const yolocv::YoloSize inputSize { side, side };
    for (size_t k = layers.size(); k-- > 0;) {
        std::vector<BoxInfo> boxes = decodeInfer(
            net->output(k), net->outputShape(k), layers[k].stride, inputSize, layers[k].anchors, kScoreThreshold);
        results.insert(results.end(), boxes.begin(), boxes.end());
    }
    nms(results, kNmsThreshold);
    // Padding was added after the resize, so it comes off before the division. For a 1280 x 720
    // image, y = 320 becomes (320 - 140) / 0.5 = 360.
    for (auto& b : results) {
        b.x1 = static_cast<int>((b.x1 - lb.left) / lb.ratio);
        b.x2 = static_cast<int>((b.x2 - lb.left) / lb.ratio);
        b.y1 = static_cast<int>((b.y1 - lb.top) / lb.ratio);
        b.y2 = static_cast<int>((b.y2 - lb.top) / lb.ratio);
    }
    logI(kTag, "infer", __LINE__, "det size: %d\n", static_cast<int>(results.size()));
    return !results.empty();
}

std::vector<BoxInfo> Detection::decodeInfer(const float* data, const std::vector<int>& shape, int stride,
    const yolocv::YoloSize& inputSize, const std::vector<yolocv::YoloSize>& anchors, float threshold)
{
    std::vector<BoxInfo> out;
    if (!data || shape.size() != 5 || shape[1] > static_cast<int>(anchors.size()) || shape[4] < 5 + kClasses[3] + 1)
        return out;
    const int batches = shape[0], anchorCount = shape[1], rows = shape[2], cols = shape[3], values = shape[4];
    const float* p = data;
    for (int b = 0; b < batches; ++b) {
        for (int a = 0; a < anchorCount; ++a) {
            for (int i = 0; i < rows; ++i) {
                // p moves by one cell's values at each step, so the loop nesting has to follow the
                // memory order batch, anchor, row, column.
                for (int j = 0; j < cols; ++j, p += values) {
                    const float obj = sigmoid(p[4]);
                    for (int c : kClasses) {
                        const float score = sigmoid(p[5 + c]) * obj;
                        // Written as a negation so that a NaN score is skipped too. One cell can
                        // pass for several labels and then gives identical rectangles, of which
                        // nms() keeps the best scored.
                        if (!(score > threshold))
                            continue;
                        // The centre can lie from half a cell before the cell's origin to one and
                        // a half cells past it. With a sigmoid of 0.5, column 10 at stride 8 gives
                        // (1 - 0.5 + 10) * 8 = 84.
                        const float cx = (2.f * sigmoid(p[0]) - 0.5f + j) * stride;
                        const float cy = (2.f * sigmoid(p[1]) - 0.5f + i) * stride;
                        // Squaring lets a side range from 0 to 4 times its anchor; a sigmoid of
                        // 0.5 gives the anchor itself.
                        const double sw = 2.0 * sigmoid(p[2]);
                        const double sh = 2.0 * sigmoid(p[3]);
                        const float w = static_cast<float>(sw * sw * anchors[a].width);
                        const float h = static_cast<float>(sh * sh * anchors[a].height);
                        BoxInfo box;
                        box.x1 = clampInt(static_cast<int>(cx - w / 2), 0, inputSize.width);
                        box.y1 = clampInt(static_cast<int>(cy - h / 2), 0, inputSize.height);
                        box.x2 = clampInt(static_cast<int>(cx + w / 2), 0, inputSize.width);
                        box.y2 = clampInt(static_cast<int>(cy + h / 2), 0, inputSize.height);
                        box.label = c;
                        box.score = score;
                        out.push_back(box);
                    }
                }
            }
        }
    }
    return out;
}

void Detection::nms(std::vector<BoxInfo>& boxes, float threshold)
{
    std::sort(boxes.begin(), boxes.end(), [](const BoxInfo& a, const BoxInfo& b) { return a.score > b.score; });
    std::vector<float> areas(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        areas[i]
            = static_cast<float>(boxes[i].x2 - boxes[i].x1 + 1) * static_cast<float>(boxes[i].y2 - boxes[i].y1 + 1);
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (size_t j = i + 1; j < boxes.size();) {
            const float w = std::max(
                0.f, static_cast<float>(std::min(boxes[i].x2, boxes[j].x2) - std::max(boxes[i].x1, boxes[j].x1) + 1));
            const float h = std::max(
                0.f, static_cast<float>(std::min(boxes[i].y2, boxes[j].y2) - std::max(boxes[i].y1, boxes[j].y1) + 1));
            const float inter = w * h;
            // Corners count as inclusive pixels. Boxes (0,0)-(9,9) and (0,0)-(9,4) have areas 100
            // and 50 and share 50, so 50 / (100 + 50 - 50) = 0.5 reaches a threshold of 0.5 and
            // the later box goes.
            if (inter / (areas[i] + areas[j] - inter) >= threshold) {
                // Both lists shrink together to keep areas[j] with boxes[j], and j stays put
                // because the next box has moved into its place.
                boxes.erase(boxes.begin() + static_cast<long>(j));
                areas.erase(areas.begin() + static_cast<long>(j));
            } else {
                ++j;
            }
        }
    }
}

// Returns 1 on the call that releases and 0 on a repeat, until init() is called again.
int Detection::release()
{
    if (released)
        return 0;
    cleanUpObject();
    released = true;
    logI(kTag, "release", __LINE__, "det: released !\n");
    return 1;
}

int Detection::cleanUpObject()
{
    if (net)
        net->release();
    net.reset();
    std::vector<BoxInfo>().swap(results);
    return 0;
}

} // namespace objectionDetection
} // namespace velmor
