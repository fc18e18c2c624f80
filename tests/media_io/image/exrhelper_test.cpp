/*
 * Checks exrHelper by writing EXR files into a temporary directory and reading them back, partly
 * with the helper and partly straight through OpenEXR. Going through the library shows channel
 * names, sample types and compression as stored, which a round trip through the helper would hide.
 * writeRGB is expected to store 32-bit floats, while writeRGBD and writeMono keep half precision,
 * so some expected values are rounded to half first. Colour images are in OpenCV's BGR order,
 * whereas separate planes are passed as R, G, B and depth.
 */
#include "media_io/image/exrhelper.h"
#include "stills/stillfixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>

#include <map>

using velmor::exr::exrHelper;

namespace {

// Reads float channels of a file written by writeRGB.
std::map<std::string, cv::Mat> readFloatChannels(const std::string& path, Imf::Compression* compression)
{
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    // The corners of a data window are inclusive, hence the + 1.
    const int w = dw.max.x - dw.min.x + 1;
    const int h = dw.max.y - dw.min.y + 1;
    *compression = file.header().compression();
    std::map<std::string, cv::Mat> out;
    Imf::FrameBuffer frame;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
        EXPECT_EQ(it.channel().type, Imf::FLOAT) << it.name();
        out[it.name()] = cv::Mat(h, w, CV_32FC1);
        // OpenEXR finds a pixel at base + x * 4 + y * 4 * w in window coordinates, so using the
        // plane's start as base fits windows that begin at (0, 0). The matrices must stay alive in
        // the map until readPixels has filled them.
        frame.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out[it.name()].data), 4, 4 * w));
    }
    file.setFrameBuffer(frame);
    file.readPixels(dw.min.y, dw.max.y);
    return out;
}

} // namespace

TEST(ExrHelper, WriteRgbScalesIntegersAndKeepsFloats)
{
    vetest::TempDir dir;
    exrHelper exr;
    cv::Mat eight = vetest::syntheticPanorama(32, 16);
    // In BGR order the 255 is red, so it must turn up in the R channel as 1.0.
    eight.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 128, 255);
    ASSERT_TRUE(exr.writeRGB(dir.path("a.exr").c_str(), eight));
    Imf::Compression compression;
    auto planes = readFloatChannels(dir.path("a.exr"), &compression);
    EXPECT_EQ(compression, Imf::PIZ_COMPRESSION);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_FLOAT_EQ(planes["R"].at<float>(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(planes["G"].at<float>(0, 0), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(planes["B"].at<float>(0, 0), 0.0f);
    EXPECT_EQ(planes["R"].cols, 32);
    EXPECT_EQ(planes["R"].rows, 16);

    const cv::Mat floats = vetest::syntheticPanorama(32, 16, CV_32F);
    ASSERT_TRUE(exr.writeRGB(dir.path("f.exr").c_str(), floats));
    planes = readFloatChannels(dir.path("f.exr"), &compression);
    std::vector<cv::Mat> bgr;
    cv::split(floats, bgr);
    // The infinity norm is the largest single difference, so 0.0 means identical pixels: floats
    // are neither scaled nor clamped, as the 10 and -0.5 below confirm.
    EXPECT_EQ(cv::norm(planes["R"], bgr[2], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(planes["B"], bgr[0], cv::NORM_INF), 0.0);
    EXPECT_FLOAT_EQ(planes["R"].at<float>(0, 0), 10.f);
    EXPECT_FLOAT_EQ(planes["G"].at<float>(0, 0), -0.5f);

    // 16-bit input uses its own full range: 65535 is 1.0.
    cv::Mat sixteen(4, 4, CV_16UC3, cv::Scalar(0, 32768, 65535));
    ASSERT_TRUE(exr.writeRGB(dir.path("s.exr").c_str(), sixteen));
    planes = readFloatChannels(dir.path("s.exr"), &compression);
    EXPECT_FLOAT_EQ(planes["R"].at<float>(2, 2), 1.0f);
    // 32768 / 65535 is 0.500008, too far from one half for EXPECT_FLOAT_EQ.
    EXPECT_NEAR(planes["G"].at<float>(2, 2), 0.5f, 1e-4);
}

TEST(ExrHelper, DepthFilesRoundTripAtHalfPrecision)
{
    vetest::TempDir dir;
    exrHelper exr;
    const int w = 24, h = 12;
    std::vector<cv::Mat> in(4);
    // The fixed seed repeats the same planes on each run. Between 128 and 200 a half moves in
    // steps of 0.125, so the values are compared with their own half conversion instead of the
    // original floats.
    cv::RNG rng(7);
    for (cv::Mat& m : in) {
        m.create(h, w, CV_32FC1);
        rng.fill(m, cv::RNG::UNIFORM, -3.0, 200.0);
    }
    ASSERT_TRUE(exr.writeRGBD(dir.path("d.exr").c_str(), in[0], in[1], in[2], in[3], w, h));
    cv::Mat r, g, b, d;
    int32_t rw = 0, rh = 0;
    ASSERT_TRUE(exr.readRGBD(dir.path("d.exr").c_str(), r, g, b, d, rw, rh));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    const cv::Mat* outs[4] = {&r, &g, &b, &d};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(outs[i]->type(), CV_32FC1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(outs[i]->at<float>(y, x), float(Imath::half(in[i].at<float>(y, x)))) << i;
    }

    // The colour-image form splits BGR into the three planes.
    cv::Mat color(h, w, CV_8UC3, cv::Scalar(0, 51, 255));
    ASSERT_TRUE(exr.writeRGBD(dir.path("c.exr").c_str(), color, in[3], w, h));
    ASSERT_TRUE(exr.readRGBD(dir.path("c.exr").c_str(), r, g, b, d, rw, rh));
    EXPECT_FLOAT_EQ(r.at<float>(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(g.at<float>(1, 1), float(Imath::half(0.2f)));
    EXPECT_FLOAT_EQ(b.at<float>(1, 1), 0.0f);

    // writeMono keeps integer values as they are.
    cv::Mat mono(h, w, CV_8UC1);
    // Linear indexing relies on a freshly created matrix having no row padding. With 288 pixels
    // the ramp wraps after 255, and a half holds these whole numbers exactly.
    for (int i = 0; i < w * h; ++i)
        mono.data[i] = uint8_t(i % 256);
    ASSERT_TRUE(exr.writeMono(dir.path("z.exr").c_str(), mono, w, h));
    Imf::InputFile file(dir.path("z.exr").c_str());
    ASSERT_TRUE(file.header().channels().findChannel("Z"));
    EXPECT_EQ(file.header().channels().findChannel("Z")->type, Imf::HALF);
    std::vector<Imath::half> z(w * h);
    Imf::FrameBuffer frame;
    frame.insert("Z", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(z.data()), 2, 2 * w));
    file.setFrameBuffer(frame);
    file.readPixels(0, h - 1);
    EXPECT_EQ(float(z[255]), 255.f);
    EXPECT_EQ(float(z[7]), 7.f);
}

TEST(ExrHelper, ReadsOffsetDataWindow)
{
    vetest::TempDir dir;
    const std::string path = dir.path("window.exr");
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(99, 99));
    const Imath::Box2i data(Imath::V2i(10, 20), Imath::V2i(17, 24)); // 8 x 5
    Imf::Header header(display, data);
    header.channels().insert("Stitched.R", Imf::Channel(Imf::HALF));
    std::vector<Imath::half> px(8 * 5);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = Imath::half(float(i));
    {
        // The inner block ends the writer's life before the file is read, because the OutputFile
        // destructor completes the file.
        Imf::OutputFile out(path.c_str(), header);
        Imf::FrameBuffer frame;
        // The base pointer moves back by the window's origin, (10 + 20 * 8) samples of 2 bytes =
        // 340 bytes, so that OpenEXR's offset for pixel (10, 20) lands on px[0].
        char* base = reinterpret_cast<char*>(px.data()) - (10 + 20 * 8) * 2;
        frame.insert("Stitched.R", Imf::Slice(Imf::HALF, base, 2, 2 * 8));
        out.setFrameBuffer(frame);
        out.writePixels(5);
    }
    exrHelper exr;
    cv::Mat r, g, b, d;
    int32_t w = 0, h = 0;
    // The reported size is that of the data window, not of the 100 x 100 display window, and the
    // red channel is found despite its layer prefix. Row 4, column 7 is sample 4 * 8 + 7 = 39.
    ASSERT_TRUE(exr.readRGBD(path.c_str(), r, g, b, d, w, h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(r.at<float>(0, 0), 0.f);
    EXPECT_EQ(r.at<float>(4, 7), 39.f);
    EXPECT_EQ(cv::countNonZero(d), 0); // missing channel filled with 0
}

TEST(ExrHelper, FailuresAreReportedNotThrown)
{
    vetest::TempDir dir;
    exrHelper exr;
    cv::Mat r, g, b, d;
    int32_t w = 0, h = 0;
    // Missing, truncated and non-EXR files must all yield false; an exception leaving the helper
    // would fail the test as well.
    EXPECT_FALSE(exr.readRGBD(dir.path("missing.exr").c_str(), r, g, b, d, w, h));
    ASSERT_TRUE(exr.writeRGB(dir.path("ok.exr").c_str(), vetest::syntheticPanorama(64, 64)));
    std::vector<uint8_t> bytes = vetest::readBytes(dir.path("ok.exr"));
    bytes.resize(bytes.size() / 2);
    vetest::writeBytes(dir.path("cut.exr"), bytes);
    EXPECT_FALSE(exr.readRGBD(dir.path("cut.exr").c_str(), r, g, b, d, w, h));
    vetest::writeBytes(dir.path("text.exr"), {'n', 'o', 'p', 'e'});
    EXPECT_FALSE(exr.readRGBD(dir.path("text.exr").c_str(), r, g, b, d, w, h));
    EXPECT_FALSE(exr.writeRGB(dir.path("no/dir/x.exr").c_str(), vetest::syntheticPanorama(8, 8)));
    // These inputs are refused for their shape: four channels, a stated width of 5 for planes 4
    // wide, and a colour image given as a single plane.
    EXPECT_FALSE(exr.writeRGB(dir.path("x.exr").c_str(), cv::Mat(4, 4, CV_8UC4)));
    const cv::Mat plane(4, 4, CV_32FC1, cv::Scalar(1));
    EXPECT_FALSE(exr.writeRGBD(dir.path("x.exr").c_str(), plane, plane, plane, plane, 5, 4));
    EXPECT_FALSE(exr.writeMono(dir.path("x.exr").c_str(), cv::Mat(4, 4, CV_8UC3), 4, 4));
}
