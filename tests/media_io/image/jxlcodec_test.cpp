/*
 * Checks the mapping from quality to JPEG XL distance, then sends pictures through the worker's
 * encode, parse, decode and valid. Unlike the JPEG tests, these expect 16-bit input to come back
 * as 16-bit, and metadata boxes to survive byte for byte. Grey is stored with one channel but
 * decoded to three, and alpha is dropped on encoding. Quality stays on the worker between calls,
 * so a test sets it before encoding.
 */
#include "media_io/image/jxlcodecworker.h"
#include "stills/stillfixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace velmor;

TEST(JxlCodecWorker, DistanceFromQuality)
{
    // In JPEG XL distance 0 stands for lossless and a larger distance for more loss, so quality
    // and distance run in opposite directions. From 90 to 30 the distance grows by 5.4 over 60
    // steps, or 0.09 a step. Carried on to 100, that slope would end at 0.1, so the exact 0 has to
    // be a case of its own.
    EXPECT_FLOAT_EQ(jxlDistanceFromQuality(100.f), 0.f);
    EXPECT_NEAR(jxlDistanceFromQuality(90.f), 1.0f, 1e-5);
    EXPECT_NEAR(jxlDistanceFromQuality(30.f), 6.4f, 1e-5);
    EXPECT_NEAR(jxlDistanceFromQuality(0.f), 25.f, 1e-5);
    // Strictly falling over the whole range: a jump the wrong way or a flat stretch where two
    // pieces of the mapping meet would fail here, though the four points above still matched.
    for (int q = 0; q < 100; ++q)
        EXPECT_GT(jxlDistanceFromQuality(float(q)), jxlDistanceFromQuality(float(q + 1))) << q;
}

TEST(JxlCodecWorker, RoundTripsAtEightAndSixteenBits)
{
    vetest::TempDir dir;
    auto worker = JxlCodecWorker::instance();
    for (int depth : {CV_8U, CV_16U}) {
        worker->setQuality(100);
        const cv::Mat image = vetest::syntheticPanorama(96, 48, depth);
        ImageInfo info;
        info.path = dir.path(depth == CV_8U ? "p8.jxl" : "p16.jxl");
        ASSERT_TRUE(worker->encode(image, info)) << depth;
        auto header = worker->parse(info.path);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 96);
        EXPECT_EQ(header->height, 48);
        EXPECT_EQ(header->channels, 3);
        EXPECT_EQ(header->bitDepth, depth == CV_8U ? 8 : 16);
        // 96 x 3 samples make 288 bytes a row at 8 bits and 576 at 16 bits.
        EXPECT_EQ(header->rowBytes, 96 * 3 * (depth == CV_8U ? 1 : 2));
        EXPECT_TRUE(header->exif.empty());
        EXPECT_TRUE(header->xmp.empty());
        const cv::Mat back = worker->decode(info.path);
        // The depth of the input must be kept; a decoder that reduced 16-bit files to 8 bits would
        // fail here.
        ASSERT_EQ(back.type(), CV_MAKETYPE(depth, 3));
        // The peak value has to follow the depth. With the default of 255 a 16-bit picture would
        // score about 48 dB too low, since 65535 / 255 is 257.
        EXPECT_GT(cv::PSNR(back, image, depth == CV_8U ? 255.0 : 65535.0), 45.0) << depth;
        EXPECT_TRUE(worker->valid(info.path));
    }
}

TEST(JxlCodecWorker, QualityOutOfRangeKeepsDefaultDistance)
{
    vetest::TempDir dir;
    auto worker = JxlCodecWorker::instance();
    const cv::Mat image = vetest::syntheticPanorama(64, 32);
    // Fidelity rises with quality; out-of-range values keep the default distance.
    double previous = 0;
    // The order matters: each quality must beat the one before it. Even identical pictures give a
    // finite PSNR in OpenCV, because a tiny constant is added to the error, so the comparison also
    // works at 100.
    for (int q : {40, 80, 95, 100}) {
        worker->setQuality(q);
        ImageInfo info;
        info.path = dir.path("rise.jxl");
        ASSERT_TRUE(worker->encode(image, info));
        const double psnr = cv::PSNR(worker->decode(info.path), image);
        EXPECT_GT(psnr, previous) << q;
        previous = psnr;
    }
    // A value outside the accepted range must not make the next encode fail. 20 belongs to this
    // group although jxlDistanceFromQuality itself takes it, so the worker's range is narrower
    // than the function's. The floor of 20 dB is a rough check of the picture, not of an exact
    // distance.
    for (int q : {101, -1, 20}) {
        worker->setQuality(q);
        ImageInfo info;
        info.path = dir.path("q" + std::to_string(q) + ".jxl");
        ASSERT_TRUE(worker->encode(image, info)) << q;
        EXPECT_GT(cv::PSNR(worker->decode(info.path), image), 20.0) << q;
    }
}

TEST(JxlCodecWorker, BoxesAreWrittenAndReadUnchanged)
{
    vetest::TempDir dir;
    auto worker = JxlCodecWorker::instance();
    worker->setQuality(90);
    ImageInfo info;
    info.path = dir.path("meta.jxl");
    // Four bytes of offset, here 0, and then a bare TIFF block: little-endian mark, 42, first
    // directory at 8, no entries and no next directory. It makes 18 bytes, and the worker must
    // hand them back with the offset still in front.
    info.exif = {0, 0, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // More than one 64 KiB step of XMP.
    std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    // 150000 bytes of padding fill two steps of 65536 and part of a third, so a reader that stops
    // after its first buffer, or loses the rest at the end, would not give back the same bytes.
    xmp += std::string(150000, ' ');
    xmp += "</x:xmpmeta>";
    info.xmp.assign(xmp.begin(), xmp.end());
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(32, 32), info));
    auto header = worker->parse(info.path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->exif, info.exif);
    EXPECT_EQ(header->xmp, info.xmp);
}

TEST(JxlCodecWorker, AlphaAndGreyInputs)
{
    vetest::TempDir dir;
    auto worker = JxlCodecWorker::instance();
    worker->setQuality(100);
    ImageInfo info;
    info.path = dir.path("alpha.jxl");
    const cv::Mat bgra = vetest::syntheticPanorama(48, 24, CV_8U, 4);
    ASSERT_TRUE(worker->encode(bgra, info));
    // Three channels in the header show that alpha was left out of the file, not merely dropped on
    // decoding.
    EXPECT_EQ(worker->parse(info.path)->channels, 3);
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_8UC3);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_GT(cv::PSNR(back, bgr), 40.0);

    info.path = dir.path("grey.jxl");
    cv::Mat grey(24, 24, CV_8UC1, cv::Scalar(77));
    ASSERT_TRUE(worker->encode(grey, info));
    EXPECT_EQ(worker->parse(info.path)->channels, 1);
    const cv::Mat g = worker->decode(info.path);
    // The file holds one channel, as parse has just shown; the expansion to BGR takes place in
    // decode.
    ASSERT_EQ(g.type(), CV_8UC3);
    EXPECT_NEAR(cv::mean(g)[2], 77, 1.0);

    // Two channels, float samples and an empty picture are refused. The first two matrices are
    // never filled, which does no harm because their type alone decides.
    EXPECT_FALSE(worker->encode(cv::Mat(4, 4, CV_8UC2), info));
    EXPECT_FALSE(worker->encode(cv::Mat(4, 4, CV_32FC3), info));
    EXPECT_FALSE(worker->encode(cv::Mat(), info));
}

TEST(JxlCodecWorker, DamagedAndMissingFiles)
{
    vetest::TempDir dir;
    auto worker = JxlCodecWorker::instance();
    worker->setQuality(90);
    ImageInfo info;
    info.path = dir.path("good.jxl");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(128, 64), info));
    const auto good = vetest::readBytes(info.path);

    // Half of the file leaves the start intact but not the whole picture; decode must return
    // nothing rather than a partial image.
    vetest::writeBytes(dir.path("pixels.jxl"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    EXPECT_TRUE(worker->decode(dir.path("pixels.jxl")).empty());

    // Three bytes end inside the header, before the size is complete, so valid and parse must fail
    // as well as decode.
    vetest::writeBytes(dir.path("head.jxl"), std::vector<uint8_t>(good.begin(), good.begin() + 3));
    EXPECT_FALSE(worker->valid(dir.path("head.jxl")));
    EXPECT_FALSE(worker->parse(dir.path("head.jxl")));
    EXPECT_TRUE(worker->decode(dir.path("head.jxl")).empty());

    vetest::writeBytes(dir.path("text.jxl"), {'n', 'o', 't', ' ', 'j', 'x', 'l'});
    EXPECT_FALSE(worker->valid(dir.path("text.jxl")));
    EXPECT_TRUE(worker->decode(dir.path("text.jxl")).empty());

    EXPECT_FALSE(worker->parse(dir.path("missing.jxl")));
    EXPECT_TRUE(worker->decode(dir.path("missing.jxl")).empty());
    info.path = dir.path("no/dir/x.jxl");
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(16, 16), info));
}
