/*
 * Denoises pictures through one of three back ends (Core ML, NCNN or LibTorch), whose objects are
 * created on first use. An init chooses by the filled fields of its config and stores the code in
 * `backend`; inference and destrory switch on that code, so an init has to succeed before a
 * picture is run. inference_full turns a 16-bit picture into floats, plans overlapping tiles, in
 * two levels for some large Core ML pictures, and gives inference to runDenoiseTiles as the runner
 * for a tile. The helpers at the end cut a picture into four corner blocks and paste or blend such
 * blocks together.
 */
#include "dnn/deepdenoisehandle.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "dnn/backendslot.h"
#include "dnn/torchscriptmodule.h"
#include "dnn/unavailablebackends.h"

namespace velmor {

namespace {
constexpr const char* kModule = "DeepDenoiseHandle";

using backendslot::ensure;

// (1 - w) a + w b per channel, w from `weight(row, column)`, into `output`.
template <typename Weight> void ramp(const cv::Mat& a, const cv::Mat& b, cv::Mat& output, Weight weight)
{
    // Both inputs are converted into new matrices and the result is built in a third, so `output`
    // may be one of the inputs. The blend runs in float, and the last conversion rounds and
    // saturates to the depth of `a`. Both inputs need the same size and channel count, which the
    // callers see to.
    cv::Mat fa;
    cv::Mat fb;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    cv::Mat blended(fa.size(), fa.type());
    const int channels = fa.channels();
    for (int y = 0; y < fa.rows; ++y) {
        const float* pa = fa.ptr<float>(y);
        const float* pb = fb.ptr<float>(y);
        float* po = blended.ptr<float>(y);
        for (int x = 0; x < fa.cols; ++x) {
            const float w = weight(y, x);
            for (int c = 0; c < channels; ++c) {
                const int k = x * channels + c;
                po[k] = (1.0f - w) * pa[k] + w * pb[k];
            }
        }
    }
    // If `output` is a view of matching size and type, this writes through it into the larger
    // picture. With another type convertTo would allocate a new matrix and the picture would stay
    // as it was.
    blended.convertTo(output, a.depth());
}
} // namespace

// Gaussian with its peak of 1 at x = 0; at x = sigma it gives exp(-0.5), about 0.61. sigma must
// not be zero, as it is a divisor.
float computeWeight(float x, float sigma)
{
    return std::exp(-(x * x) / (2.0f * sigma * sigma));
}

DeepDenoiseHandle::DeepDenoiseHandle() = default;

DeepDenoiseHandle::~DeepDenoiseHandle()
{
    destrory();
    floatImage.release();
}

// A processor of any other kind gives BACKEND_NONE, so callers have to expect that code.
int DeepDenoiseHandle::chooseBackend(const std::string& brand)
{
    switch (classifyProcessor(brand, kModule)) {
    case ProcessorKind::AppleSilicon:
        return BACKEND_COREML;
    case ProcessorKind::IntelCore:
        return BACKEND_NCNN;
    default:
        return BACKEND_NONE;
    }
}

// Proposes a code for this machine and leaves the member `backend` alone; that one is set by init.
int DeepDenoiseHandle::getBackend()
{
    return availableBackend(chooseBackend(processorBrand()), kModule);
}

// `backend` changes only when the callable returns 0, so a failed init keeps the previous code.
template <typename Init> int DeepDenoiseHandle::initWith(int code, const char* failure, Init&& init)
{
    return backendslot::init(kModule, backend, code, failure, std::forward<Init>(init));
}

// The first filled entry decides, in the order NCNN, LibTorch, compiled Core ML model, Core ML
// package. If that back end fails, the result is -1 and later entries are not tried. NCNN needs
// both of its paths; with one of them empty the search goes on.
int DeepDenoiseHandle::init(PathConfig& config)
{
    if (!config.ncnnParamPath.empty() && !config.ncnnModelPath.empty())
        return initWith(BACKEND_NCNN, "NCNN init failed!\n", [&] {
            return ensure(ncnnBackend)
                .init(config.ncnnParamPath.c_str(), config.ncnnModelPath.c_str(), config.ncnnDeviceIndex);
        });
    if (!config.torchModelPath.empty())
        return initWith(BACKEND_LIBTORCH, "Libtorch init fail!\n",
            [&] { return ensure(libtorchBackend).init(config.torchModelPath); });
    if (!config.coremlCompiledPath.empty())
        return initWith(BACKEND_COREML, "CoreML init fail!\n",
            [&] { return ensure(coremlBackend).init(config.coremlCompiledPath, config.lowPrecisionMode); });
    if (!config.coremlPackagePath.empty()) {
        // compile takes the place of init on this route, so the code is set by hand below. The
        // path of the compiled model can then be asked for with getCompiledCoreMLPath.
        if (ensure(coremlBackend).compile(config.coremlPackagePath) != 0) {
            logE(kModule, "init", __LINE__, "CoreML compile failed: %s\n", config.coremlPackagePath.c_str());
            return -1;
        }
        backend = BACKEND_COREML;
        return 0;
    }
    return 0;
}

// Takes models from memory for NCNN and LibTorch, with NCNN first if both are given. A block
// counts only with a non-null pointer and a non-zero size; a config without a usable block gives
// -1.
int DeepDenoiseHandle::init(BufferConfig& config)
{
    if (config.ncnnParamData && config.ncnnModelData && config.ncnnParamSize != 0 && config.ncnnModelSize != 0)
        return initWith(BACKEND_NCNN, "NCNN init failed!\n", [&] {
            return ensure(ncnnBackend)
                .init(config.ncnnParamData, config.ncnnParamSize, config.ncnnModelData, config.ncnnModelSize,
                    config.ncnnDeviceIndex);
        });
    if (config.torchData && config.torchSize != 0)
        return initWith(BACKEND_LIBTORCH, "Libtorch init fail!\n", [&] {
            return ensure(libtorchBackend).init(config.torchData, static_cast<unsigned long>(config.torchSize));
        });
    return -1;
}

// Empty as long as no Core ML object exists.
std::string DeepDenoiseHandle::getCompiledCoreMLPath()
{
    return coremlBackend ? coremlBackend->getCompiledCoreMLPath() : std::string();
}

// An empty input returns before `output` is touched, while a failed run or a missing back end
// object releases `output`. Callers should therefore go by the return value and not by whether
// `output` holds data.
int DeepDenoiseHandle::inference(const cv::Mat& input, cv::Mat& output)
{
    if (input.empty()) {
        logE(kModule, "inference", __LINE__, "\nThe input_mat is empty!!\n");
        return -1;
    }
    switch (backend) {
    case BACKEND_COREML:
        return backendslot::run(
            kModule, backend, coremlBackend, output, [&](DeepDenoiseCoreML& b) { return b.inference(input, output); });
    case BACKEND_NCNN:
        return backendslot::run(
            kModule, backend, ncnnBackend, output, [&](DeepDenoiseNCNN& b) { return b.inference(input, output); });
    case BACKEND_LIBTORCH:
        return backendslot::run(kModule, backend, libtorchBackend, output,
            [&](DeepDenoiseLibtorch& b) { return b.inference(input, output); });
    default:
        return backendslot::unsupported(kModule, backend, output);
    }
}

// Core ML gets an overlap of 400 when either side is exactly 2784, whatever the caller asked for.
// A 4176 x 2784 picture gets 400, a 4000 x 3000 one keeps `overlap`.
int DeepDenoiseHandle::tileOverlapFor(cv::Size size, int code, int overlap)
{
    return code == BACKEND_COREML && (size.height == 2784 || size.width == 2784) ? 400 : overlap;
}

// 0 means that the tiles are not split again. On Core ML, 5000 x 4000 gives 0, 8352 x 5568 gives
// 384 because one side is exactly 5568, and 6000 x 4000 gives `overlap`. The exact match is tested
// after the lower limit, so it wins over the general case.
int DeepDenoiseHandle::subTileOverlapFor(cv::Size size, int code, int overlap)
{
    if (code != BACKEND_COREML || (size.height < 5568 && size.width < 5568))
        return 0;
    return size.height == 5568 || size.width == 5568 ? 384 : overlap;
}

// Takes the back end code and the runner as arguments, so planning does not depend on the handle's
// own state. `output` must already have the size of `image`, since it is passed on without being
// allocated here.
int DeepDenoiseHandle::runTiled(
    const cv::Mat& image, cv::Mat& output, int code, int overlap, const DenoiseTileRunner& run)
{
    std::vector<DenoiseTile> tiles;
    if (!planDenoiseTiles(image.size(), tileOverlapFor(image.size(), code, overlap), tiles)) {
        logE(kModule, "inference_full", __LINE__, "The image of %d x %d is too small to be split into tiles\n",
            image.cols, image.rows);
        return -1;
    }
    const int subOverlap = subTileOverlapFor(image.size(), code, overlap);
    if (subOverlap == 0)
        return runDenoiseTiles(image, output, tiles, run);
    // Second level: each tile is handled like a picture of its own, planned with subOverlap and
    // put together in `result`, which the outer level then receives as the result of that tile.
    return runDenoiseTiles(image, output, tiles, [&](const cv::Mat& tile, cv::Mat& result) {
        std::vector<DenoiseTile> subTiles;
        if (!planDenoiseTiles(tile.size(), subOverlap, subTiles)) {
            logE(kModule, "inference_full", __LINE__, "A tile of %d x %d is too small to be split\n", tile.cols,
                tile.rows);
            return -1;
        }
        // Sub-tiles are written into parts of `result`, so it needs its full size first. create
        // does nothing if it already fits.
        result.create(tile.size(), CV_32FC3);
        return runDenoiseTiles(tile, result, subTiles, run);
    });
}

// Accepts CV_16UC3 and fills `output` with CV_32FC3 of the same size. The two must be different
// Mat objects, because `output` is released and allocated before `input` is read.
int DeepDenoiseHandle::inference_full(const cv::Mat& input, cv::Mat& output)
{
    const int64 start = cv::getTickCount();
    if (input.empty()) {
        logE(kModule, "inference_full", __LINE__, "\nThe input_mat is empty!!\n");
        return -1;
    }
    if (input.type() != CV_16UC3) {
        logE(kModule, "inference_full", __LINE__, "The input_mat type is not CV_16UC3!!\n");
        output.release();
        return -1;
    }
    // A matrix that already fits is kept, so a caller can reuse one buffer from frame to frame.
    if (output.size() != input.size() || output.type() != CV_32FC3) {
        output.release();
        output.create(input.size(), CV_32FC3);
    }
    // Maps 0..65535 to 0..1. floatImage is a member, so its memory is reused for pictures of equal
    // size, and two calls on the same handle must not overlap in time.
    input.convertTo(floatImage, CV_32FC3, 1.0 / 65535.0);
    const int result = runTiled(floatImage, output, backend, tileOverlap,
        [this](const cv::Mat& tile, cv::Mat& tileResult) { return inference(tile, tileResult); });
    // Some tiles may already have been written, so `output` is released and a partial picture is
    // not handed on.
    if (result != 0) {
        logE(kModule, "inference_full", __LINE__, "Denoising in tiles failed on back end %d\n", backend);
        output.release();
        return -1;
    }
    const double ms = static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency() * 1000.0;
    logI(kModule, "inference_full", __LINE__, " use backend:%d costs time:  %.4f ms", backend, ms);
    return 0;
}

// Releases the object that belongs to the current code; without a successful init there is nothing
// to do. `backend` keeps its code, so a later inference finds the slot empty and gives -1 until
// init runs again.
int DeepDenoiseHandle::destrory()
{
    switch (backend) {
    case BACKEND_COREML:
        backendslot::release(coremlBackend);
        break;
    case BACKEND_NCNN:
        backendslot::release(ncnnBackend);
        break;
    case BACKEND_LIBTORCH:
        backendslot::release(libtorchBackend);
        break;
    default:
        break;
    }
    return 0;
}

// ---- tile utilities

std::vector<cv::Mat> DeepDenoiseHandle::splitImage(const cv::Mat& image, int side, int)
{
    std::vector<cv::Mat> blocks;
    if (image.empty() || side <= 0)
        return blocks;
    // The four blocks sit in the corners and overlap in the middle. With 1000 columns and side
    // 600, `right` is 400: the left blocks cover 0..599, the right ones 400..999, and 200 columns
    // are shared. A side larger than the picture is cut down to it.
    const int height = std::min(image.rows, side);
    const int width = std::min(image.cols, side);
    const int bottom = image.rows - height;
    const int right = image.cols - width;
    // Order is top left, top right, bottom left, bottom right, which mergeBlocks and alphaBlend
    // rely on. The clones own their pixels, so changing a block leaves the picture as it was.
    blocks.push_back(image(cv::Rect(0, 0, width, height)).clone());
    blocks.push_back(image(cv::Rect(right, 0, width, height)).clone());
    blocks.push_back(image(cv::Rect(0, bottom, width, height)).clone());
    blocks.push_back(image(cv::Rect(right, bottom, width, height)).clone());
    return blocks;
}

void DeepDenoiseHandle::mergeBlocks(const std::vector<cv::Mat>& blocks, cv::Mat& output, int side, int border)
{
    // Each block loses `border` on the two edges that face its neighbours. With side 600 and
    // border 100, `inner` is 500 and the result 1000 x 1000, which undoes a split of a 1000 x 1000
    // picture. Blocks that do not fit leave `output` unchanged.
    const int inner = side - border;
    if (blocks.size() < 4 || inner <= 0 || border < 0)
        return;
    for (const cv::Mat& block : blocks)
        if (block.rows < side || block.cols < side || block.type() != blocks[0].type())
            return;
    if (output.rows != 2 * inner || output.cols != 2 * inner || output.type() != blocks[0].type())
        output.create(2 * inner, 2 * inner, blocks[0].type());
    const int starts[4][2] = { { 0, 0 }, { 0, border }, { border, 0 }, { border, border } }; // row, column
    for (int k = 0; k < 4; ++k) {
        const cv::Rect from(starts[k][1], starts[k][0], inner, inner);
        // k % 2 is the column and k / 2 the row of the block, so k = 2 lands at the bottom left.
        const cv::Rect to((k % 2) * inner, (k / 2) * inner, inner, inner);
        blocks[static_cast<size_t>(k)](from).copyTo(output(to));
    }
}

void DeepDenoiseHandle::alphaBlendOverlap(const cv::Mat& a, const cv::Mat& b, cv::Mat& output, int n, bool horizontal)
{
    if (a.empty() || a.size() != b.size() || a.type() != b.type())
        return;
    // The weight of `b` rises from 0 at the first row or column to 1 at number n - 1; n = 5 gives
    // 0, 0.25, 0.5, 0.75, 1. `n` should be the extent in the blending direction. For n of 1 or
    // less the scale is 0 and the result is `a`.
    const float scale = n > 1 ? 1.0f / static_cast<float>(n - 1) : 0.0f;
    ramp(a, b, output, [&](int row, int column) { return static_cast<float>(horizontal ? column : row) * scale; });
}

void DeepDenoiseHandle::blendOverlap(
    cv::Mat& output, const cv::Mat& b0, const cv::Mat& b1, const cv::Mat& b2, const cv::Mat& b3, int n)
{
    const cv::Mat* blocks[4] = { &b0, &b1, &b2, &b3 };
    for (const cv::Mat* block : blocks)
        if (block->rows < n || block->cols < n || block->type() != b0.type() || n <= 0)
            return;
    // Each block gets the same Gaussian weight of the distance from the
    // centre, divided by the sum of the four: a quarter each.
    cv::Mat sum = cv::Mat::zeros(n, n, CV_MAKETYPE(CV_32F, b0.channels()));
    // Only the top left n x n pixels of each block count, so callers pass views that start at the
    // shared area.
    const cv::Rect square(0, 0, n, n);
    for (const cv::Mat* block : blocks) {
        cv::Mat f;
        (*block)(square).convertTo(f, CV_32F);
        sum += f;
    }
    // Summing in float avoids saturation: four 16-bit values of 60000 make 240000, and the factor
    // 0.25 brings that back to 60000.
    sum.convertTo(output, b0.depth(), 0.25);
}

// Reworks the seams of a picture that is already pasted together; pixels outside the cross-shaped
// middle stay as they are. Blocks are expected to reach `a` pixels past the centre lines. For a
// 1000 x 1000 output and a = 200 that means side 700, as splitImage cuts them and mergeBlocks
// joins them with border 200.
void DeepDenoiseHandle::alphaBlend(cv::Mat& output, const std::vector<cv::Mat>& blocks, int a)
{
    if (output.empty() || blocks.size() < 4 || a < 2)
        return;
    // For 1000 columns and a = 200, q is 50, length 300 and x0 350, so the seam covers columns
    // 350..649. The right blocks start at column 300, which puts picture column 350 at their
    // column q.
    const int q = a / 4;
    const int length = 2 * a - a / 2;
    const int x0 = output.cols / 2 - a + q;
    const int y0 = output.rows / 2 - a + q;
    const float scale = 1.0f / static_cast<float>(a - 1);
    try {
        auto band = [&](cv::Rect to, const cv::Mat& from, cv::Point fromAt, const cv::Mat& towards, cv::Point towardsAt,
                        bool horizontal) {
            // No band is left on a side where the centre square already reaches the edge of the
            // picture.
            if (to.width <= 0 || to.height <= 0)
                return;
            // A view into `output`, so the blend lands in the picture itself. This needs `output`
            // to have the type of the blocks.
            cv::Mat target = output(to);
            ramp(from(cv::Rect(fromAt, to.size())), towards(cv::Rect(towardsAt, to.size())), target,
                [&](int row, int column) { return static_cast<float>(horizontal ? column : row) * scale; });
        };
        // Vertical seam above and below the centre, mixed from left to right. In the example the
        // lower band starts at row 650, which is row 2 * a - q = 350 of the bottom blocks, as
        // these begin at row 300.
        band(cv::Rect(x0, 0, length, y0), blocks[0], { x0, 0 }, blocks[1], { q, 0 }, true);
        band(cv::Rect(x0, output.rows / 2 + a - q, length, y0), blocks[2], { x0, 2 * a - q }, blocks[3],
            { q, 2 * a - q }, true);
        // Horizontal seam left and right of the centre, mixed from top to bottom.
        band(cv::Rect(0, y0, x0, length), blocks[0], { 0, y0 }, blocks[2], { 0, q }, false);
        band(cv::Rect(output.cols / 2 + a - q, y0, x0, length), blocks[1], { 2 * a - q, y0 }, blocks[3],
            { 2 * a - q, q }, false);
        // All four blocks cover this square, so it gets their plain average. Each view starts at
        // the same picture pixel: x0 or y0 in a block that begins at the picture's edge, q in one
        // that begins further in.
        const cv::Size centre(length, length);
        cv::Mat target = output(cv::Rect(cv::Point(x0, y0), centre));
        blendOverlap(target, blocks[0](cv::Rect(cv::Point(x0, y0), centre)),
            blocks[1](cv::Rect(cv::Point(q, y0), centre)), blocks[2](cv::Rect(cv::Point(x0, q), centre)),
            blocks[3](cv::Rect(cv::Point(q, q), centre)), length);
    } catch (const cv::Exception& error) {
        // OpenCV throws when a rectangle leaves its matrix. Bands blended before that stay in
        // `output`.
        logE(kModule, "alphaBlend", __LINE__, "Blocks do not fit the output: %s\n", error.what());
    }
}

int DeepDenoiseHandle::convertSMVer2Cores(int major, int minor)
{
    // Packs the version into one number with the minor part in the low four bits: 7.5 becomes 0x75
    // and gives 64. `minor` has to stay below 16. A version not listed gives 0, which callers must
    // handle before dividing or multiplying by it.
    switch (major * 16 + minor) {
    case 0x20:
        return 32;
    case 0x21:
    case 0x30:
    case 0x35:
        return 192;
    case 0x50:
    case 0x53:
    case 0x61:
    case 0x62:
        return 128;
    case 0x60:
    case 0x70:
    case 0x72:
    case 0x75:
    case 0x80:
    case 0x86:
        return 64;
    default:
        return 0;
    }
}

} // namespace velmor
