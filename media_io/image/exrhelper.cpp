/*
 * Stores images as OpenEXR files and reads colour-and-depth files back. writeRGB splits an
 * interleaved image and hands the library 32-bit float planes, while the other writers check their
 * planes with fits and go through writeHalfPlanes, which packs each plane as half floats first.
 * readRGBD runs the opposite way, from half buffers to 32-bit float matrices, and asks for the
 * same four channel names that writeRGBD puts in. OpenEXR and OpenCV report errors by throwing, so
 * the file work runs inside try blocks that turn an exception into a log line and false.
 */
#include "media_io/image/exrhelper.h"

#include "base/velog.h"
#include "media_io/image/codecutil.h"

#include <opencv2/core.hpp>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>

#include <vector>

namespace velmor {
namespace exr {

namespace {

const char* const kTag = "velmor::exr::exrHelper";

// A plane as 32-bit floats: float planes as they are, integer planes scaled
// to 0..1 by their full range.
cv::Mat toFloat(const cv::Mat& plane)
{
    // The returned header shares its pixels with the argument, so writing into the result would
    // change the caller's image.
    if (plane.depth() == CV_32F)
        return plane;
    cv::Mat out;
    double scale = 1.0 / 255.0;
    // Depths without a branch here keep the 8-bit factor: a byte of 51 becomes 0.2. Signed 16-bit
    // samples keep their sign, with 32767 mapping to 1.0, and doubles only change type.
    if (plane.depth() == CV_16U)
        scale = 1.0 / 65535.0;
    else if (plane.depth() == CV_16S)
        scale = 1.0 / 32767.0;
    else if (plane.depth() == CV_64F)
        scale = 1.0;
    plane.convertTo(out, CV_32F, scale);
    return out;
}

// Packs a CV_32F plane into half floats with no padding between rows, whatever row step the matrix
// has. writeHalfPlanes relies on this when it gives the library a row stride of exactly width
// halves.
std::vector<Imath::half> halfBuffer(const cv::Mat& floats)
{
    std::vector<Imath::half> buffer(static_cast<size_t>(floats.rows) * floats.cols);
#pragma omp parallel for schedule(static)
    // Each row writes its own stretch of the buffer, so the rows can be converted in parallel
    // without locking.
    for (int y = 0; y < floats.rows; ++y) {
        const float* src = floats.ptr<float>(y);
        Imath::half* dst = buffer.data() + static_cast<size_t>(y) * floats.cols;
        for (int x = 0; x < floats.cols; ++x)
            dst[x] = Imath::half(src[x]);
    }
    return buffer;
}

// The slices carry only pointers and strides, so a plane smaller than the header's size would be
// read past its end. This test has to pass before writeHalfPlanes is called.
bool fits(const cv::Mat& plane, int32_t width, int32_t height)
{
    return !plane.empty() && plane.channels() == 1 && plane.cols == width && plane.rows == height;
}

// Names and planes are paired by index, so both lists need the same length and order. The function
// never returns false: a failure leaves it as an exception, which the callers catch.
bool writeHalfPlanes(const char* path, const std::vector<const char*>& names, const std::vector<cv::Mat>& planes,
                     int32_t width, int32_t height, bool scale)
{
    Imf::Header header(width, height, 1.f, Imath::V2f(0, 0), 1.f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
    for (const char* name : names)
        header.channels().insert(name, Imf::Channel(Imf::HALF));
    // The frame buffer stores raw pointers into these vectors, so they have to stay alive until
    // writePixels has returned.
    std::vector<std::vector<Imath::half>> buffers;
    for (const cv::Mat& plane : planes) {
        cv::Mat floats;
        // Without scaling only the type changes: a 16-bit sample of 1000 is stored as 1000.0
        // instead of about 0.015. Half floats hold whole numbers exactly up to 2048; beyond that
        // they round, so 2049 becomes 2048.
        if (scale)
            floats = toFloat(plane);
        else
            plane.convertTo(floats, CV_32F);
        buffers.push_back(halfBuffer(floats));
    }
    Imf::FrameBuffer frame;
    for (size_t i = 0; i < names.size(); ++i)
        frame.insert(names[i], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(buffers[i].data()), sizeof(Imath::half),
                                          sizeof(Imath::half) * width, 1, 1, 0.0));
    Imf::OutputFile file(path, header, Imf::globalThreadCount());
    file.setFrameBuffer(frame);
    file.writePixels(height);
    return true;
}

} // namespace

bool exrHelper::writeRGB(const char* path, const cv::Mat& image)
{
    if (!path || image.empty() || image.channels() != 3) {
        logW(kTag, "writeRGB", __LINE__, "image of %d channels is not a 3-channel image", image.channels());
        return false;
    }
    try {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        Imf::Header header(image.cols, image.rows, 1.f, Imath::V2f(0, 0), 1.f, Imf::INCREASING_Y,
                           Imf::ZIP_COMPRESSION);
        const char* names[3] = {"R", "G", "B"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        // Replaces the ZIP setting passed to the constructor. It has to be set before the
        // OutputFile is created, because the file takes its compression from the header given
        // there.
        header.compression() = Imf::PIZ_COMPRESSION;
        Imf::OutputFile file(path, header, Imf::globalThreadCount());
        // The library reads the float planes in place, row step included.
        const cv::Mat floats[3] = {toFloat(planes[2]), toFloat(planes[1]), toFloat(planes[0])};
        // OpenCV keeps the planes in B, G, R order, hence the reversed indices above: planes[2]
        // becomes channel R. The floats array also keeps the converted planes alive while the
        // slices point at them.
        Imf::FrameBuffer frame;
        for (int i = 0; i < 3; ++i)
            frame.insert(names[i], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(floats[i].data),
                                              sizeof(float), floats[i].step[0], 1, 1, 0.0));
        file.setFrameBuffer(frame);
        file.writePixels(image.rows);
    } catch (const std::exception& e) {
        logW(kTag, "writeRGB", __LINE__, "exr file:%s write failed:%s", path, e.what());
        return false;
    }
    logI(kTag, "writeRGB", __LINE__, "write exr file:%s success", path);
    return true;
}

bool exrHelper::writeRGBD(const char* path, const cv::Mat& R, const cv::Mat& G, const cv::Mat& B, const cv::Mat& D,
                          int32_t width, int32_t height)
{
    if (!path || !fits(R, width, height) || !fits(G, width, height) || !fits(B, width, height) ||
        !fits(D, width, height)) {
        logW(kTag, "writeRGBD", __LINE__, "planes are not %dx%d single-channel images", width, height);
        return false;
    }
    try {
        // Depth is scaled like the colours, so a 16-bit depth of 13107 is stored as about 0.2, and
        // readRGBD returns that fraction, not the integer.
        writeHalfPlanes(path, {"Stitched.R", "Stitched.G", "Stitched.B", "Depth"}, {R, G, B, D}, width, height, true);
    } catch (const std::exception& e) {
        logW(kTag, "writeRGBD", __LINE__, "exr file:%s write failed:%s", path, e.what());
        return false;
    }
    return true;
}

bool exrHelper::writeRGBD(const char* path, const cv::Mat& color, const cv::Mat& depth, int32_t width, int32_t height)
{
    if (color.channels() != 3) {
        logW(kTag, "writeRGBD", __LINE__, "color image of %d channels is not a 3-channel image", color.channels());
        return false;
    }
    std::vector<cv::Mat> planes;
    cv::split(color, planes);
    // Red is the third plane of a BGR image. The path, the sizes and the depth plane are checked
    // by the overload called here.
    return writeRGBD(path, planes[2], planes[1], planes[0], depth, width, height);
}

bool exrHelper::writeMono(const char* path, const cv::Mat& image, int32_t width, int32_t height)
{
    if (!path || !fits(image, width, height)) {
        logW(kTag, "writeMono", __LINE__, "image is not a %dx%d single-channel image", width, height);
        return false;
    }
    try {
        writeHalfPlanes(path, {"Z"}, {image}, width, height, false);
    } catch (const std::exception& e) {
        logW(kTag, "writeMono", __LINE__, "exr file:%s write failed:%s", path, e.what());
        return false;
    }
    return true;
}

bool exrHelper::readRGBD(const char* path, cv::Mat& R, cv::Mat& G, cv::Mat& B, cv::Mat& D, int32_t& width,
                         int32_t& height)
{
    if (!path)
        return false;
    try {
        Imf::InputFile file(path, Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        // Both corners of the data window are inclusive, hence the + 1: 0 to 1919 is 1920 columns.
        // The 64-bit arithmetic keeps extreme corners from overflowing before the size is checked.
        const int64_t w = int64_t(window.max.x) - window.min.x + 1;
        const int64_t h = int64_t(window.max.y) - window.min.y + 1;
        if (!codecutil::sizeAcceptable(w, h)) {
            logW(kTag, "readRGBD", __LINE__, "exr file:%s data window %lldx%lld is not readable", path,
                 static_cast<long long>(w), static_cast<long long>(h));
            return false;
        }
        const char* names[4] = {"Stitched.R", "Stitched.G", "Stitched.B", "Depth"};
        std::vector<std::vector<Imath::half>> buffers(4, std::vector<Imath::half>(static_cast<size_t>(w * h)));
        Imf::FrameBuffer frame;
        const size_t xStride = sizeof(Imath::half);
        const size_t yStride = sizeof(Imath::half) * static_cast<size_t>(w);
        // With min (10, 5) and 100 columns, the base lies 10 * 2 + 5 * 200 = 1020 bytes before the
        // buffer. The library adds the same 1020 bytes for pixel (10, 5) and so lands on element
        // 0. A channel the file lacks is filled with the slice's last argument, 0.0.
        for (int i = 0; i < 4; ++i) {
            // Based so that (min x, min y) lands at the start of the buffer.
            char* base = reinterpret_cast<char*>(buffers[i].data()) - window.min.x * int64_t(xStride) -
                         window.min.y * int64_t(yStride);
            frame.insert(names[i], Imf::Slice(Imf::HALF, base, xStride, yStride, 1, 1, 0.0));
        }
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        // The caller's matrices and sizes are first touched here, so a file that cannot be opened
        // or read leaves them as they were.
        cv::Mat* outs[4] = {&R, &G, &B, &D};
        for (int i = 0; i < 4; ++i) {
            outs[i]->create(static_cast<int>(h), static_cast<int>(w), CV_32FC1);
            float* dst = outs[i]->ptr<float>(0);
            for (size_t k = 0; k < buffers[i].size(); ++k)
                dst[k] = float(buffers[i][k]);
        }
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
    } catch (const std::exception& e) {
        logW(kTag, "readRGBD", __LINE__, "exr file:%s read failed:%s", path, e.what());
        return false;
    }
    return true;
}

} // namespace exr
} // namespace velmor
