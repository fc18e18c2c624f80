/*
 * Writes small pictures through the worker obtained from instance(), reads them back from a
 * temporary folder, and checks the header that parse returns against the pixels that decode
 * returns. JPEG loses detail, so pixels are compared by PSNR or mean colour rather than bit for
 * bit. Whatever the file stores, grey, colour or four inks, decode is expected to give 8-bit BGR,
 * while parse reports the stored channel count. Failure shows as false, an unset header or an
 * empty cv::Mat. Quality is a setting on the worker, not an argument of encode, so a test that
 * depends on it sets it first.
 */
#include "media_io/image/jpgcodecworker.h"
#include "stills/stillfixtures.h"
#include "tests/support/peakmemory.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace velmor;

TEST(JpgCodecWorker, RoundTripKeepsPixelsAndHeader)
{
    vetest::TempDir dir;
    auto worker = JpgCodecWorker::instance();
    worker->setQuality(95);
    const cv::Mat image = vetest::syntheticPanorama(96, 48);
    ImageInfo info;
    info.path = dir.path("pano.jpg");
    ASSERT_TRUE(worker->encode(image, info));
    auto header = worker->parse(info.path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 96);
    EXPECT_EQ(header->height, 48);
    EXPECT_EQ(header->channels, 3);
    EXPECT_EQ(header->bitDepth, 8);
    // The row size is that of tightly packed samples: 96 pixels of 3 bytes give 288, with no
    // padding.
    EXPECT_EQ(header->rowBytes, 96 * 3);
    EXPECT_TRUE(header->exif.empty());
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_GT(cv::PSNR(back, image), 30.0);
    // Channel order: a pure red area stays red (BGR on both sides).
    const cv::Vec3b red = back.at<cv::Vec3b>(48 / 3, 3 * 96 / 4);
    // The sample is at row 16, column 72, because at() takes the row first. In a Vec3b of BGR data
    // index 2 is red and index 0 is blue, so swapped channels would fail both checks.
    EXPECT_GT(red[2], 200);
    EXPECT_LT(red[0], 60);
    EXPECT_TRUE(worker->valid(info.path));
}

TEST(JpgCodecWorker, SixteenBitAndAlphaInputs)
{
    vetest::TempDir dir;
    auto worker = JpgCodecWorker::instance();
    worker->setQuality(100);
    ImageInfo info;
    info.path = dir.path("wide.jpg");
    const cv::Mat wide = vetest::syntheticPanorama(64, 32, CV_16U);
    ASSERT_TRUE(worker->encode(wide, info));
    cv::Mat expected;
    // A 16-bit sample is expected to be scaled down by 256, not clipped: 32768 becomes 128. The
    // top value 65535 gives 255.996, which rounds to 256 and is saturated to 255.
    wide.convertTo(expected, CV_8U, 1.0 / 256.0);
    EXPECT_GT(cv::PSNR(worker->decode(info.path), expected), 32.0);

    info.path = dir.path("alpha.jpeg");
    const cv::Mat bgra = vetest::syntheticPanorama(64, 32, CV_8U, 4);
    ASSERT_TRUE(worker->encode(bgra, info));
    cv::Mat bgr;
    // This conversion drops the fourth channel and leaves the colours as they are, so the
    // comparison below expects alpha to be discarded, not blended against a background.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_GT(cv::PSNR(back, bgr), 32.0);
    EXPECT_EQ(worker->parse(info.path)->channels, 3);
}

TEST(JpgCodecWorker, GreyAndCmykFilesDecodeToThreeChannels)
{
    vetest::TempDir dir;
    auto worker = JpgCodecWorker::instance();
    // 40 rows by 24 columns: the sides differ so that the size check would notice swapped width
    // and height.
    cv::Mat grey(40, 24, CV_8UC1, cv::Scalar(90));
    vetest::writeGreyJpeg(dir.path("grey.jpg"), grey);
    EXPECT_EQ(worker->parse(dir.path("grey.jpg"))->channels, 1);
    cv::Mat g = worker->decode(dir.path("grey.jpg"));
    ASSERT_EQ(g.type(), CV_8UC3);
    ASSERT_EQ(g.size(), grey.size());
    // Grey must be repeated in the colour channels. Blue and red are both checked, so filling just
    // one of them would not pass.
    EXPECT_NEAR(cv::mean(g)[0], 90, 2);
    EXPECT_NEAR(cv::mean(g)[2], 90, 2);

    // Ink: no cyan, full magenta, no yellow, no black -> red-blue mix (R 255, G 0, B 255 - 0) = magenta.
    cv::Mat ink(32, 16, CV_8UC4, cv::Scalar(0, 255, 0, 0));
    // The same ink goes through both settings of the helper's last argument and has to come out as
    // the same magenta. A decoder that handled just one kind of file would give a wrong colour for
    // the other.
    for (bool adobe : {true, false}) {
        const std::string path = dir.path(adobe ? "adobe.jpg" : "plain.jpg");
        vetest::writeCmykJpeg(path, ink, adobe);
        // The header tells what is stored, four components, although decode hands back three.
        EXPECT_EQ(worker->parse(path)->channels, 4);
        cv::Mat rgb = worker->decode(path);
        ASSERT_EQ(rgb.type(), CV_8UC3) << path;
        ASSERT_EQ(rgb.size(), ink.size());
        const cv::Scalar m = cv::mean(rgb);
        EXPECT_NEAR(m[0], 255, 4) << path; // blue
        EXPECT_NEAR(m[1], 0, 4) << path;   // green
        EXPECT_NEAR(m[2], 255, 4) << path; // red
    }
}

TEST(JpgCodecWorker, DamagedFilesFailWithoutEndingTheProcess)
{
    vetest::TempDir dir;
    auto worker = JpgCodecWorker::instance();
    worker->setQuality(90);
    ImageInfo info;
    info.path = dir.path("good.jpg");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(128, 64), info));
    const std::vector<uint8_t> good = vetest::readBytes(info.path);

    // Cut off in the headers: refused by valid, parse and decode.
    vetest::writeBytes(dir.path("head.jpg"), std::vector<uint8_t>(good.begin(), good.begin() + 100));
    EXPECT_FALSE(worker->valid(dir.path("head.jpg")));
    EXPECT_FALSE(worker->parse(dir.path("head.jpg")));
    EXPECT_TRUE(worker->decode(dir.path("head.jpg")).empty());

    // Cut off in the scan: the header is fine but the pixels are not all there.
    vetest::writeBytes(dir.path("scan.jpg"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    EXPECT_TRUE(worker->parse(dir.path("scan.jpg")));
    // A half-read picture must not be returned with its missing rows blank or grey; the result is
    // empty as a whole.
    EXPECT_TRUE(worker->decode(dir.path("scan.jpg")).empty());

    // A frame header claiming 60000 x 60000 pixels is refused before any pixel memory is taken.
    std::vector<uint8_t> huge = good;
    // Looks for the baseline frame marker FF C0, starting behind the two-byte start-of-image
    // marker. After the marker come two length bytes and one precision byte, so the height is at i
    // + 5 and the width at i + 7, high byte first: 0xEA60 is 60000. The limit on i keeps the write
    // to i + 8 inside the vector.
    for (size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    }
    vetest::writeBytes(dir.path("huge.jpg"), huge);
    auto hugeHeader = worker->parse(dir.path("huge.jpg"));
    ASSERT_TRUE(hugeHeader);
    // parse still reports the claimed size, so the size limit belongs to decode. At three bytes a
    // pixel this picture would need 10.8 billion bytes.
    EXPECT_EQ(hugeHeader->width, 60000);
    EXPECT_TRUE(worker->decode(dir.path("huge.jpg")).empty());

    // A progressive file within the pixel bound whose whole-picture
    // coefficients would pass the byte bound besides the pixels: refused
    // before the library sets them up, the process's memory barely rising.
    cv::Mat small = vetest::syntheticPanorama(64, 32);
    std::vector<uint8_t> progressive;
    ASSERT_TRUE(cv::imencode(".jpg", small, progressive, { cv::IMWRITE_JPEG_PROGRESSIVE, 1 }));
    bool patched = false;
    for (size_t i = 2; i + 8 < progressive.size() && !patched; ++i) {
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xC2) {
            // A progressive frame starts with FF C2 but has the same layout as the baseline one.
            // 0x3E80 is 16000, for the height and then the width.
            progressive[i + 5] = 0x3E, progressive[i + 6] = 0x80, progressive[i + 7] = 0x3E, progressive[i + 8] = 0x80;
            patched = true; // 16000 x 16000
        }
    }
    // Without a patched marker the file would still be a good 64 x 32 picture, and the memory
    // check below would say nothing about large sizes.
    ASSERT_TRUE(patched);
    vetest::writeBytes(dir.path("progressive.jpg"), progressive);
    const double growth
        = fixtures::peakGrowthMb([&] { EXPECT_TRUE(worker->decode(dir.path("progressive.jpg")).empty()); });
    // The pixels alone would take 16000 x 16000 x 3 = 768 million bytes, so staying below 200
    // means that the refusal came before such a buffer was filled.
    EXPECT_LT(growth, 200.0);

    // Garbage after the start-of-image marker.
    std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x12, 0x34, 0x56};
    // The frame segment gives its length as 2, which covers just the length field itself and
    // leaves no room for precision, size or components.
    vetest::writeBytes(dir.path("junk.jpg"), junk);
    EXPECT_FALSE(worker->valid(dir.path("junk.jpg")));
    EXPECT_TRUE(worker->decode(dir.path("junk.jpg")).empty());

    // A PNG named .jpg, a one-byte file, a missing file.
    ASSERT_TRUE(cv::imwrite(dir.path("p.png"), vetest::syntheticPanorama(8, 8)));
    // cv::imwrite picks the format from the extension, so the PNG is written under its own name
    // and renamed afterwards. The worker has to judge by content, not by name.
    std::rename(dir.path("p.png").c_str(), dir.path("p.jpg").c_str());
    vetest::writeBytes(dir.path("one.jpg"), {0xFF});
    for (const char* name : {"p.jpg", "one.jpg", "missing.jpg"}) {
        EXPECT_FALSE(worker->valid(dir.path(name))) << name;
        EXPECT_FALSE(worker->parse(dir.path(name))) << name;
        EXPECT_TRUE(worker->decode(dir.path(name)).empty()) << name;
    }
    // Later calls work normally.
    EXPECT_FALSE(worker->decode(info.path).empty());
}

TEST(JpgCodecWorker, EncodeRefusals)
{
    vetest::TempDir dir;
    auto worker = JpgCodecWorker::instance();
    ImageInfo info;
    info.path = dir.path("x.jpg");
    EXPECT_FALSE(worker->encode(cv::Mat(), info));
    // Float samples are refused outright; the 8-bit and 16-bit inputs above are accepted.
    EXPECT_FALSE(worker->encode(cv::Mat(4, 4, CV_32FC3), info));
    info.path.clear();
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(8, 8), info));
    info.path = dir.path("no/such/folder/x.jpg");
    // encode does not create folders on the way to the file; a missing one makes it return false.
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(8, 8), info));
    EXPECT_TRUE(worker->decode("").empty());
}
