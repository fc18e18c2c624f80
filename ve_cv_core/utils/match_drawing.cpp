/*
 * Draws point matches between two pictures, saves and loads dense flow fields, and turns flow,
 * depth and disparity into viewable pictures and partly back. Overloads taking key points or
 * DMatch convert their input and forward to the versions on Point2f and MatchPair, where drawPairs
 * paints. writeFlow and readFlow share one little-endian layout behind a 12-byte header, so a
 * change to one needs the same change in the other. The depth and disparity views use fixed
 * constants that their inverse functions repeat and must keep in step.
 */
#include "ve_cv_core/utils/match_drawing.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

namespace velmor {
namespace opencv {

namespace {

const char* const kModule = "velmor::opencv::flow";
// Largest width or height readFlow accepts. With both at the limit the pixel data takes 2^33
// bytes, so its size has to be computed in 64 bits.
constexpr int kMaxFlowSide = 32768;

// Needs m[0] to be a valid index into p1 and m[1] into p2. First points become red circles and
// second points green ones, in the BGR order of the canvas.
void drawPairs(cv::Mat& canvas, const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2,
    const std::vector<MatchPair>& matches)
{
    cv::RNG rng; // the same colours in every call
    for (const MatchPair& m : matches) {
        // The integer form of uniform leaves out its upper bound, so values run from 0 to 254.
        // Three draws per match tie a line's colour to its position in the list, not to its
        // points.
        const double c0 = rng.uniform(0, 255), c1 = rng.uniform(0, 255), c2 = rng.uniform(0, 255);
        const cv::Point a(cvRound(p1[static_cast<size_t>(m[0])].x), cvRound(p1[static_cast<size_t>(m[0])].y));
        const cv::Point b(cvRound(p2[static_cast<size_t>(m[1])].x), cvRound(p2[static_cast<size_t>(m[1])].y));
        cv::circle(canvas, a, 3, cv::Scalar(0, 0, 255), 1, cv::LINE_8);
        cv::circle(canvas, b, 3, cv::Scalar(0, 255, 0), 1, cv::LINE_8);
        cv::line(canvas, a, b, cv::Scalar(c0, c1, c2, 0), 1, cv::LINE_8);
    }
}

std::vector<MatchPair> toPairs(const std::vector<cv::DMatch>& matches)
{
    std::vector<MatchPair> pairs;
    pairs.reserve(matches.size());
    // queryIdx refers to the first picture's points and trainIdx to the second's, which is the
    // order drawPairs expects.
    for (const cv::DMatch& m : matches)
        pairs.push_back(MatchPair { m.queryIdx, m.trainIdx });
    return pairs;
}

std::vector<cv::Point2f> toPoints(const std::vector<cv::KeyPoint>& keypoints)
{
    std::vector<cv::Point2f> points;
    cv::KeyPoint::convert(keypoints, points);
    return points;
}

void putLE32(std::ostream& out, uint32_t v)
{
    // Shifting instead of copying memory makes the file independent of the host's byte order:
    // 0x01020304 is written as 04 03 02 01.
    const unsigned char b[4] = { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24) };
    out.write(reinterpret_cast<const char*>(b), 4);
}

uint32_t getLE32(const unsigned char* b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
        | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t floatBits(float f)
{
    uint32_t u;
    // memcpy moves the bit pattern without breaking the aliasing rules, as a pointer cast would.
    std::memcpy(&u, &f, 4);
    return u;
}

float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The first plane of a one- or three-channel picture, in 32-bit float.
cv::Mat firstPlaneAsFloat(const cv::Mat& picture)
{
    cv::Mat p = picture;
    if (p.channels() == 3)
        cv::extractChannel(picture, p, 0);
    cv::Mat v;
    p.convertTo(v, CV_32F);
    return v;
}

} // namespace

void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::Point2f>& points1, const cv::Mat& image2,
    const std::vector<cv::Point2f>& points2, const std::vector<MatchPair>& matches, cv::Mat& canvas)
{
    // addWeighted needs both pictures to have the same size and channel count. The blend is made
    // before the test for matches, so the canvas is filled even when there is nothing to draw.
    cv::addWeighted(image1, 0.5, image2, 0.5, 0.0, canvas);
    if (matches.empty())
        return;
    drawPairs(canvas, points1, points2, matches);
}

void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::Point2f>& points1, const cv::Mat& image2,
    const std::vector<cv::Point2f>& points2, const std::vector<cv::DMatch>& matches, cv::Mat& canvas)
{
    drawMatchingMerged(image1, points1, image2, points2, toPairs(matches), canvas);
}

void drawMatchingMerged(const cv::Mat& image1, const std::vector<cv::KeyPoint>& points1, const cv::Mat& image2,
    const std::vector<cv::KeyPoint>& points2, const std::vector<MatchPair>& matches, cv::Mat& canvas)
{
    drawMatchingMerged(image1, toPoints(points1), image2, toPoints(points2), matches, canvas);
}

// The points arrive by value because points2 is moved into canvas coordinates below; the caller's
// vectors stay as they were.
void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::Point2f> points1, const cv::Mat& image2,
    std::vector<cv::Point2f> points2, const std::vector<MatchPair>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop)
{
    cv::Mat left = image1, right = image2;
    if (halfCrop) {
        // Keeps the left half of the first picture and the right half of the second, as views on
        // the same pixels. An odd width gives the right half the extra column: 641 starts at 320
        // and keeps 321. points1 needs no change, as its half still begins at column 0.
        const int w1 = image1.cols, w2 = image2.cols;
        left = image1.colRange(0, w1 / 2);
        right = image2.colRange(w2 / 2, w2);
        for (cv::Point2f& p : points2)
            p.x -= static_cast<float>(w2 / 2);
    }
    // convertTo changes the depth and not the number of channels, so both pictures have to agree
    // in channels already.
    if (right.type() != left.type()) {
        cv::Mat converted;
        right.convertTo(converted, left.depth(), 1.0, 0.0);
        right = converted;
    }
    cv::Point2f shift;
    if (sideBySide) {
        canvas.create(std::max(left.rows, right.rows), left.cols + right.cols, left.type());
        // create keeps an existing buffer of the right size and type along with its old pixels.
        // Clearing it makes the area beside the smaller picture black.
        canvas.setTo(cv::Scalar::all(0));
        left.copyTo(canvas(cv::Rect(0, 0, left.cols, left.rows)));
        right.copyTo(canvas(cv::Rect(left.cols, 0, right.cols, right.rows)));
        shift = cv::Point2f(static_cast<float>(left.cols), 0.f);
    } else {
        canvas.create(left.rows + right.rows, std::max(left.cols, right.cols), left.type());
        canvas.setTo(cv::Scalar::all(0));
        left.copyTo(canvas(cv::Rect(0, 0, left.cols, left.rows)));
        right.copyTo(canvas(cv::Rect(0, left.rows, right.cols, right.rows)));
        shift = cv::Point2f(0.f, static_cast<float>(left.rows));
    }
    // Adds to the crop shift above. With two 640-wide pictures, half crop and side by side, x =
    // 400 first becomes 80 and then 80 + 320 = 400 on the canvas.
    for (cv::Point2f& p : points2)
        p += shift;
    drawPairs(canvas, points1, points2, matches);
}

void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::Point2f> points1, const cv::Mat& image2,
    std::vector<cv::Point2f> points2, const std::vector<cv::DMatch>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop)
{
    drawMatchingStacked(image1, std::move(points1), image2, std::move(points2), toPairs(matches), canvas, sideBySide,
        halfCrop);
}

void drawMatchingStacked(const cv::Mat& image1, std::vector<cv::KeyPoint> points1, const cv::Mat& image2,
    std::vector<cv::KeyPoint> points2, const std::vector<MatchPair>& matches, cv::Mat& canvas, bool sideBySide,
    bool halfCrop)
{
    drawMatchingStacked(image1, toPoints(points1), image2, toPoints(points2), matches, canvas, sideBySide, halfCrop);
}

bool writeFlow(const cv::Mat_<cv::Point2f>& flow, const std::string& path)
{
    // The layout is a 4-byte tag, width and height as 32-bit integers, then the rows from top to
    // bottom with x and y interleaved as 32-bit floats.
    const auto stream = FileStream::getOutputFileStreamStr(path);
    std::ofstream& out = *stream;
    if (!out) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s for writing", path.c_str());
        return false;
    }
    out.write("PIEH", 4);
    putLE32(out, static_cast<uint32_t>(flow.cols));
    putLE32(out, static_cast<uint32_t>(flow.rows));
    std::vector<unsigned char> row(static_cast<size_t>(flow.cols) * 8);
    for (int y = 0; y < flow.rows; ++y) {
        for (int x = 0; x < flow.cols; ++x) {
            const cv::Point2f p = flow(y, x);
            const uint32_t u[2] = { floatBits(p.x), floatBits(p.y) };
            // Pixel x fills bytes 8x to 8x + 7, the horizontal part first and the low byte of each
            // float first. For x = 2, the vertical part starts at byte 20.
            for (int k = 0; k < 2; ++k)
                for (int b = 0; b < 4; ++b)
                    row[static_cast<size_t>(x) * 8 + k * 4 + b] = static_cast<unsigned char>(u[k] >> (8 * b));
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    // The row writes are not tested one by one; the result of finish decides what the caller is
    // told.
    if (!FileStream::finish(stream)) {
        logE(kModule, __FUNCTION__, __LINE__, "writing %s failed", path.c_str());
        return false;
    }
    return true;
}

bool readFlow(cv::Mat_<cv::Point2f>& flow, const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open %s", path.c_str());
        return false;
    }
    // The stream was opened at its end, so this position is the file size. A failed tellg gives
    // -1, which the test for 12 bytes rejects too.
    const std::streamoff size = in.tellg();
    in.seekg(0);
    unsigned char head[12];
    if (size < 12 || !in.read(reinterpret_cast<char*>(head), 12)) {
        logE(kModule, __FUNCTION__, __LINE__, "%s is too short for a flow header", path.c_str());
        return false;
    }
    if (std::memcmp(head, "PIEH", 4) != 0) {
        logE(kModule, __FUNCTION__, __LINE__, "%s is not a flow file (magic)", path.c_str());
        return false;
    }
    // Read as signed numbers, sizes of 2^31 and above turn negative and are refused along with
    // those over the limit.
    const int32_t w = static_cast<int32_t>(getLE32(head + 4)), h = static_cast<int32_t>(getLE32(head + 8));
    if (w < 0 || h < 0 || w > kMaxFlowSide || h > kMaxFlowSide) {
        logE(kModule, __FUNCTION__, __LINE__, "%s has an implausible size %d x %d", path.c_str(), w, h);
        return false;
    }
    // The cast comes before the product, so the multiplication runs in 64 bits. A 2 x 3 field
    // needs 12 + 48 = 60 bytes. Comparing before the allocation keeps a short file from claiming a
    // large matrix; extra bytes at the end are accepted.
    const int64_t need = 12 + 8 * static_cast<int64_t>(w) * h;
    if (size < need) {
        logE(kModule, __FUNCTION__, __LINE__, "%s holds %lld bytes, %d x %d needs %lld", path.c_str(),
            static_cast<long long>(size), w, h, static_cast<long long>(need));
        return false;
    }
    // Rows go into a local matrix that is assigned at the very end, so a failed read leaves the
    // caller's flow untouched.
    cv::Mat_<cv::Point2f> out(h, w);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 8);
    for (int y = 0; y < h; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()))) {
            logE(kModule, __FUNCTION__, __LINE__, "%s: reading row %d failed", path.c_str(), y);
            return false;
        }
        for (int x = 0; x < w; ++x)
            out(y, x) = cv::Point2f(bitsFloat(getLE32(&row[static_cast<size_t>(x) * 8])),
                bitsFloat(getLE32(&row[static_cast<size_t>(x) * 8 + 4])));
    }
    flow = out;
    return true;
}

bool writeOpticalFlow(const std::string& path, const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask)
{
    // An empty mask is allowed and means that all vectors are kept.
    if (x.empty() || x.size() != y.size() || (!mask.empty() && mask.size() != x.size())) {
        logE(kModule, __FUNCTION__, __LINE__, "flow planes and mask differ in size");
        return false;
    }
    cv::Mat fx, fy, merged;
    // Both planes become 32-bit float first, as merge needs equal depths and writeFlow takes pairs
    // of floats.
    x.convertTo(fx, CV_32F);
    y.convertTo(fy, CV_32F);
    cv::merge(std::vector<cv::Mat> { fx, fy }, merged);
    if (!mask.empty())
        merged.setTo(cv::Scalar(1e10, 1e10), mask == 0);
    return writeFlow(cv::Mat_<cv::Point2f>(merged), path);
}

void makecolorwheel(std::vector<cv::Scalar>& wheel)
{
    // The six ramps add up to 55 colours in red, green, blue order. They are appended, so the
    // caller passes an empty vector to have the wheel start at index 0.
    const int RY = 15, YG = 6, GC = 4, CB = 11, BM = 13, MR = 6;
    // The integer division steps the green part by 17: i = 3 gives 51 and i = 14 gives 238. The
    // ramp stops one step short of full yellow, which is the first entry of the next one, so no
    // colour repeats at the seam.
    for (int i = 0; i < RY; ++i)
        wheel.push_back(cv::Scalar(255, 255 * i / RY, 0));
    for (int i = 0; i < YG; ++i)
        wheel.push_back(cv::Scalar(255 - 255 * i / YG, 255, 0));
    for (int i = 0; i < GC; ++i)
        wheel.push_back(cv::Scalar(0, 255, 255 * i / GC));
    for (int i = 0; i < CB; ++i)
        wheel.push_back(cv::Scalar(0, 255 - 255 * i / CB, 255));
    for (int i = 0; i < BM; ++i)
        wheel.push_back(cv::Scalar(255 * i / BM, 0, 255));
    for (int i = 0; i < MR; ++i)
        wheel.push_back(cv::Scalar(255, 0, 255 - 255 * i / MR));
}

void motionToColor(cv::Mat flow, cv::Mat& color)
{
    CV_Assert(flow.type() == CV_32FC2);
    // A picture that is already allocated is reused, but it must have the size of the flow and
    // three 8-bit channels.
    if (color.empty())
        color.create(flow.rows, flow.cols, CV_8UC3);
    CV_Assert(color.size() == flow.size() && color.type() == CV_8UC3);
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const std::vector<cv::Scalar> wheel = [] {
        std::vector<cv::Scalar> w;
        makecolorwheel(w);
        return w;
    }();
    const int N = static_cast<int>(wheel.size());
    for (int i = 0; i < flow.rows; ++i) {
        const cv::Vec2f* f = flow.ptr<cv::Vec2f>(i);
        uchar* out = color.ptr<uchar>(i);
        for (int j = 0; j < flow.cols; ++j) {
            // The factor is 1/64, so a movement of 64 pixels has a radius of 1.
            const float fx = f[j][0] * 0.015625f, fy = f[j][1] * 0.015625f;
            uchar* px = out + 3 * j;
            if (std::fabs(fx) > 1e9f || std::fabs(fy) > 1e9f) {
                px[0] = px[1] = px[2] = 0;
                continue;
            }
            const float rad = std::sqrt(fx * fx + fy * fy);
            // Dividing by pi maps the direction to -1 to 1, and the next line spreads that over
            // wheel positions 0 to 54. A flow of (64, 0) gives angle -1 and position 0, pure red.
            const float angle = static_cast<float>(std::atan2(-fy, -fx) / CV_PI);
            const float fk = (angle + 1.f) / 2.f * static_cast<float>(N - 1);
            const int k0 = static_cast<int>(std::floor(fk));
            // Position 54 has no successor, so the modulo blends it with entry 0 and closes the
            // wheel.
            const int k1 = (k0 + 1) % N;
            const float frac = fk - static_cast<float>(k0);
            for (int b = 0; b < 3; ++b) {
                float col = (1 - frac) * static_cast<float>(wheel[static_cast<size_t>(k0)][b]) / 255.f
                    + frac * static_cast<float>(wheel[static_cast<size_t>(k1)][b]) / 255.f;
                // Within radius 1 the colour fades towards white as the movement shrinks, and no
                // movement at all is pure white. Beyond it the colour is dimmed to three quarters,
                // so a full channel drops from 255 to 191.
                if (rad <= 1)
                    col = 1 - rad * (1 - col);
                else
                    col *= 0.75f;
                // The wheel counts red, green, blue and the picture stores blue first, hence the
                // reversed index.
                px[2 - b] = static_cast<uchar>(static_cast<int>(255.f * col));
            }
        }
    }
}

cv::Mat viewableFlow(cv::Mat flow)
{
    cv::Mat color;
    motionToColor(flow, color);
    return color;
}

cv::Mat viewableFlow(cv::Mat x, cv::Mat y)
{
    cv::Mat flow;
    // The planes must match in size and be 32-bit float, since motionToColor asserts a two-channel
    // float matrix.
    cv::merge(std::vector<cv::Mat> { x, y }, flow);
    return viewableFlow(flow);
}

void scaleDisparity(cv::Mat disparity, cv::Mat& output, cv::Size size)
{
    // Disparities are horizontal distances in pixels, so the values follow the width ratio and the
    // height plays no part. Going from 640 to 320 columns turns 10 into 5.
    const float ratio = static_cast<float>(size.width) / static_cast<float>(disparity.cols);
    cv::resize(disparity, output, size, 0, 0, cv::INTER_LINEAR);
    output *= ratio;
}

cv::Mat viewableDepth(cv::Mat depth, int channels)
{
    cv::Mat d;
    if (depth.depth() != CV_32F)
        depth.convertTo(d, CV_32F);
    else
        d = depth.clone();
    cv::Mat v;
    cv::log(d + 100.f, v);
    // Amounts to 70 * ln(1 + d / 100): depth 0 gives 0 and depth 100 gives 48.5, stored as 49.
    // Small depths get finer steps than large ones, and values above roughly 3720 saturate at 255.
    // The threshold after it sets negative results to 0.
    v = 70.f * (v - std::log(100.f));
    cv::threshold(v, v, 0, 0, cv::THRESH_TOZERO);
    cv::Mat out;
    if (channels == 3) {
        cv::Mat three;
        cv::merge(std::vector<cv::Mat> { v, v, v }, three);
        three.convertTo(out, CV_8UC3);
    } else {
        v.convertTo(out, CV_8U);
    }
    return out;
}

cv::Mat viewableDepth2Original(cv::Mat picture)
{
    if (picture.empty())
        return cv::Mat();
    const cv::Mat v = firstPlaneAsFloat(picture);
    cv::Mat depth;
    // Undoes the logarithm of viewableDepth, up to the rounding to 8 bits: a stored 49 comes back
    // as about 101.4 instead of 100. The constants must equal those used there.
    cv::exp(v / 70.f + std::log(100.f), depth);
    depth -= 100.f;
    cv::threshold(depth, depth, 0, 0, cv::THRESH_TOZERO);
    return depth;
}

cv::Mat viewableDisp(cv::Mat disparity, float scale, int type)
{
    cv::Mat d;
    if (disparity.depth() != CV_32F)
        disparity.convertTo(d, CV_32F);
    else
        d = disparity;
    cv::Mat v;
    // The picture value is inversely proportional to the disparity. With scale 1, a disparity of
    // 500 gives 51 and one of 100 gives 255; smaller positive ones saturate once converted to 8
    // bits.
    cv::divide(25500.0 * scale, d, v);
    // Runs after the division so that whatever quotient a zero or negative disparity produced is
    // replaced.
    v.setTo(0, d <= 0);
    if (type == CV_8UC3) {
        cv::Mat three, out;
        cv::merge(std::vector<cv::Mat> { v, v, v }, three);
        three.convertTo(out, CV_8U);
        return out;
    }
    // Just the depth part of the type is used, so the channel count stays that of the input.
    // Asking for the float type returns the unrounded values.
    if (type != v.type()) {
        cv::Mat out;
        v.convertTo(out, CV_MAT_DEPTH(type));
        return out;
    }
    return v;
}

cv::Mat viewableDisp2Original(cv::Mat picture, float scale)
{
    if (picture.empty())
        return cv::Mat();
    const cv::Mat v = firstPlaneAsFloat(picture);
    cv::Mat disp;
    // The same quotient inverts itself: 51 with scale 1 gives 500 again. The scale has to be the
    // one the picture was made with.
    cv::divide(25500.0 * scale, v, disp);
    disp.setTo(0, disp <= 0);
    // A picture value of 0 or less has no usable quotient and is given the fixed disparity 10000.
    disp.setTo(10000, v <= 0);
    return disp;
}

cv::Mat viewableByGradient(cv::Mat image, cv::Mat values, float scale)
{
    cv::Mat gx, gy;
    // With the anchors used below, these take the right neighbour minus the pixel and the pixel
    // above minus the pixel. Replicated borders make the difference 0 in the last column and the
    // first row. The signs vanish in the squares.
    const cv::Mat kx = (cv::Mat_<float>(1, 2) << -1, 1), ky = (cv::Mat_<float>(2, 1) << 1, -1);
    cv::filter2D(image, gx, CV_32F, kx, cv::Point(0, 0), 0, cv::BORDER_REPLICATE);
    cv::filter2D(image, gy, CV_32F, ky, cv::Point(0, 1), 0, cv::BORDER_REPLICATE);
    cv::Mat g = gx.mul(gx) + gy.mul(gy);
    cv::Mat sum = cv::Mat::zeros(image.size(), CV_32F);
    std::vector<cv::Mat> planes;
    // Squared differences are added up over the channels, so a colour edge counts even where a
    // single channel barely changes.
    cv::split(g, planes);
    for (const cv::Mat& p : planes)
        sum += p;
    cv::Mat w;
    cv::sqrt(sum, w);
    w *= scale;
    // Capping at 1 before the fifth power keeps strong edges at full brightness, while the power
    // pushes weak ones to black: 0.5 becomes about 0.03.
    cv::threshold(w, w, 1, 1, cv::THRESH_TRUNC);
    cv::pow(w, 5, w);
    cv::Mat w3;
    cv::merge(std::vector<cv::Mat> { w, w, w }, w3);
    cv::Mat jet, jetF, out;
    // applyColorMap takes 8-bit values, and the product below needs them to have the size of the
    // image.
    cv::applyColorMap(values, jet, cv::COLORMAP_JET);
    jet.convertTo(jetF, CV_32FC3);
    jetF = jetF.mul(w3);
    jetF.convertTo(out, CV_8UC3);
    return out;
}

void concatFrames(const std::vector<cv::Mat>& frames, cv::Mat& canvas, int perRow)
{
    if (frames.empty() || frames[0].empty() || perRow < 1)
        return;
    const int R = frames[0].rows, C = frames[0].cols, type = frames[0].type();
    const int count = static_cast<int>(frames.size());
    const int G = static_cast<int>(std::ceil(static_cast<float>(count) / static_cast<float>(perRow)));
    canvas.create(G * R, perRow * C, type);
    // The integer quotient differs from the rounded-up row count when the last row is incomplete:
    // 5 frames at 3 per row give 1 against 2. The canvas is then cleared so that the spare cells
    // are black.
    if (count / perRow != G)
        canvas.setTo(cv::Scalar::all(0));
    for (int i = 0; i < count; ++i) {
        try {
            cv::Mat f = frames[static_cast<size_t>(i)];
            if (f.empty())
                continue;
            // Frames are brought to the size and depth of the first one in new matrices, which
            // leaves the caller's pictures unchanged.
            if (f.size() != cv::Size(C, R)) {
                cv::Mat r;
                cv::resize(f, r, cv::Size(C, R), 0, 0, cv::INTER_LINEAR);
                f = r;
            }
            if (f.depth() != frames[0].depth()) {
                cv::Mat c;
                f.convertTo(c, frames[0].depth(), 1.0, 0.0);
                f = c;
            }
            // After those steps a differing channel count can still remain, and such a frame is
            // skipped.
            if (f.size() != cv::Size(C, R) || f.type() != type)
                continue;
            // The cell follows from the index alone, so a skipped frame does not move later ones
            // up. With 3 per row, frame 4 lands in the second column of the second row.
            f.copyTo(canvas(cv::Rect((i % perRow) * C, (i / perRow) * R, C, R)));
        } catch (const cv::Exception&) {
            // A frame that cannot be placed leaves its cell as it is.
        }
    }
}

} // namespace opencv
} // namespace velmor
