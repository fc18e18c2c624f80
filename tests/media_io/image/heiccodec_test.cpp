/*
 * Runs images through HEIF and AVIF files and checks the pixels, header fields and metadata that
 * come back. The usual path is an ImageInfo with a file path and optional metadata blocks, then
 * encode, then parse for the header and decode for the pixels. HeicCodecWorker and
 * HeicCodecWorker_YUV are called directly or reached through ImageCodecManager, whose quality and
 * codec type are set before encoding. Compression is lossy, so images are compared by PSNR or mean
 * level, while the Exif and XMP blocks must match byte for byte.
 */
#include "media_io/image/heiccodecworker.h"
#include "media_io/image/heiccodecworker_yuv.h"
#include "media_io/image/imagecodecmanager.h"
#include "stills/stillfixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <libheif/heif.h>

#include <cstring>

using namespace velmor;

namespace {

// The block starts right at the TIFF header, with no prefix, and is 26 bytes long. The metadata
// test depends on that when it skips the 4 bytes stored in front of it.
std::vector<uint8_t> tiffExif()
{
    // A tiny little-endian TIFF with one IFD entry (Make = "Cam").
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0, 0, 0, 0, 0};
}

std::vector<uint8_t> xmpPacket()
{
    // The copy leaves out the string's terminating null, so the size equals that of the stored
    // item.
    const std::string x = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    return std::vector<uint8_t>(x.begin(), x.end());
}

std::vector<uint8_t> bt2020Nclx()
{
    // The library's allocator sets the version and the defaults of the fields that are not
    // assigned below.
    heif_color_profile_nclx* p = heif_nclx_color_profile_alloc();
    p->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    p->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
    p->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    p->full_range_flag = 1;
    // The record carries the profile as a raw copy of the C struct, so writer and reader must
    // share the same libheif struct layout. The struct holds no pointers and can be freed once
    // copied.
    std::vector<uint8_t> bytes(sizeof(*p));
    std::memcpy(bytes.data(), p, sizeof(*p));
    heif_nclx_color_profile_free(p);
    return bytes;
}

} // namespace

TEST(HeicCodecWorker, EightBitRoundTripAndHeader)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker::instance();
    worker->setQuality(90);
    const cv::Mat image = vetest::syntheticPanorama(128, 64);
    ImageInfo info;
    info.path = dir.path("pano.heic");
    ASSERT_TRUE(worker->encode(image, info));
    auto header = worker->parse(info.path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 128);
    EXPECT_EQ(header->height, 64);
    EXPECT_EQ(header->channels, 3);
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(header->rowBytes, 0);
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_8UC3);
    // With a peak of 255, 30 dB allows an RMS error of 255 / 10^1.5, about 8 levels.
    EXPECT_GT(cv::PSNR(back, image), 30.0);
    EXPECT_TRUE(worker->valid(info.path));
}

TEST(HeicCodecWorker, SixteenBitIsWrittenAsTenBitAndScaledBack)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker::instance();
    worker->setQuality(95);
    const cv::Mat image = vetest::syntheticPanorama(64, 64, CV_16U);
    ImageInfo info;
    info.path = dir.path("deep.heic");
    ASSERT_TRUE(worker->encode(image, info));
    // The header gives the depth of the matrix that decode returns, not the 10 bits stored in the
    // file.
    EXPECT_EQ(worker->parse(info.path)->bitDepth, 16);
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_GT(cv::PSNR(back, image, 65535.0), 30.0);
    double maxValue = 0;
    // minMaxLoc wants a single channel, so reshape(1) lays the three side by side. The lower bound
    // below catches samples left unscaled, whose maximum would be 1023.
    cv::minMaxLoc(back.reshape(1), nullptr, &maxValue);
    EXPECT_LE(maxValue, 65472.0); // 10-bit samples times 64
    EXPECT_GT(maxValue, 60000.0);
}

TEST(HeicCodecWorker, TwelveBitFilesAreScaledNotSaturated)
{
    vetest::TempDir dir;
    // Values up to 4095 (12 bits); a 10-bit scaling would saturate most of them.
    cv::Mat deep(64, 64, CV_16UC3);
    // The pattern stays within 12 bits: blue climbs to 63 * 60 = 3780 and red falls from 4000 to
    // 2110.
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            deep.at<cv::Vec3w>(y, x) = cv::Vec3w(uint16_t(x * 60), uint16_t(2000), uint16_t(4000 - y * 30));
    const std::string path = dir.path("twelve.heic");
    if (!vetest::writeDeepHeif(path, deep, 12))
        GTEST_SKIP() << "this libheif build cannot write 12-bit HEVC";
    cv::Mat expected;
    deep.convertTo(expected, CV_16U, 16.0); // 12 bits to 16
    const cv::Mat back = HeicCodecWorker::instance()->decode(path);
    ASSERT_EQ(back.type(), CV_16UC3);
    EXPECT_GT(cv::PSNR(back, expected, 65535.0), 30.0);
    double maxValue = 0;
    cv::minMaxLoc(back.reshape(1), nullptr, &maxValue);
    // The largest expected sample is 4000 * 16 = 64000, under this limit of about 64880, so
    // reaching the limit points to clipping. With the 10-bit factor of 64, even the constant green
    // of 2000 would overflow 16 bits.
    EXPECT_LT(maxValue, 65535.0 * 0.99);

    // The YUV worker converts with its own matrix, so only the level is compared.
    const cv::Mat yuvBack = HeicCodecWorker_YUV::instance()->decode(path);
    ASSERT_EQ(yuvBack.type(), CV_16UC3);
    // The expected mean is about 2315 * 16 = 37040. A tolerance of 3200 leaves room for another
    // matrix, but not for a scale that is off by a factor of two.
    EXPECT_NEAR(cv::mean(yuvBack.reshape(1))[0], cv::mean(expected.reshape(1))[0], 0.1 * 32000);
}

TEST(HeicCodecWorker, AlphaIsKept)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker::instance();
    worker->setQuality(95);
    for (int depth : {CV_8U, CV_16U}) {
        const cv::Mat image = vetest::syntheticPanorama(64, 32, depth, 4);
        ImageInfo info;
        info.path = dir.path(depth == CV_8U ? "a8.heic" : "a16.heic");
        ASSERT_TRUE(worker->encode(image, info));
        EXPECT_EQ(worker->parse(info.path)->channels, 4);
        const cv::Mat back = worker->decode(info.path);
        ASSERT_EQ(back.type(), CV_MAKETYPE(depth, 4));
        // 16-bit alpha is scaled like colour, not left at 10 bits.
        EXPECT_GT(cv::PSNR(back, image, depth == CV_8U ? 255.0 : 65535.0), 28.0) << depth;
    }
}

TEST(HeicCodecWorker, MetadataAndNclxAreCarried)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker::instance();
    ImageInfo info;
    info.path = dir.path("meta.heic");
    info.exif = tiffExif();
    info.xmp = xmpPacket();
    info.nclx = bt2020Nclx();
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(64, 32), info));
    auto header = worker->parse(info.path);
    ASSERT_TRUE(header);
    // The item holds the TIFF header offset (0) followed by the block.
    ASSERT_EQ(header->exif.size(), info.exif.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(header->exif.begin() + 4, header->exif.end()), info.exif);
    EXPECT_EQ(header->xmp, info.xmp);
    // 52 bytes is the padded struct: 4 for the version, 12 for three enums, 4 for the range flag
    // and 32 for eight floats. The size is asserted before memcpy reads that many bytes.
    ASSERT_EQ(header->nclx.size(), 52u);
    heif_color_profile_nclx nclx;
    std::memcpy(&nclx, header->nclx.data(), sizeof(nclx));
    EXPECT_EQ(nclx.color_primaries, heif_color_primaries_ITU_R_BT_2020_2_and_2100_0);
    EXPECT_EQ(nclx.transfer_characteristics, heif_transfer_characteristic_ITU_R_BT_2100_0_PQ);

    // Re-encoding the parsed record keeps the blocks as they are.
    ImageInfo again = *header;
    again.path = dir.path("again.heic");
    ASSERT_TRUE(worker->encode(worker->decode(info.path), again));
    auto header2 = worker->parse(again.path);
    ASSERT_TRUE(header2);
    EXPECT_EQ(header2->exif, header->exif);
    EXPECT_EQ(header2->xmp, header->xmp);
    EXPECT_EQ(header2->nclx.size(), 52u);

    // Empty blocks add nothing.
    ImageInfo plain;
    plain.path = dir.path("plain.heic");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(32, 32), plain));
    EXPECT_TRUE(worker->parse(plain.path)->exif.empty());
    EXPECT_TRUE(worker->parse(plain.path)->xmp.empty());
}

TEST(HeicCodecWorker, AvifUsesAv1)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    manager.setQuality(90);
    ImageInfo info;
    // The file extension is the one thing in this record that asks for AVIF.
    info.path = dir.path("pano.avif");
    const cv::Mat image = vetest::syntheticPanorama(64, 32);
    ASSERT_TRUE(manager.encode(image, info));
    const std::vector<uint8_t> bytes = vetest::readBytes(info.path);
    ASSERT_GT(bytes.size(), 12u);
    // The file opens with a box made of a 4-byte size and a 4-byte type, so bytes 8 to 11 hold the
    // major brand. The size check above keeps these iterators in range.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "avif");
    EXPECT_GT(cv::PSNR(manager.decode(info.path), image), 28.0);
}

TEST(HeicCodecWorker, DamagedFilesAndFailedWrites)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker::instance();
    ImageInfo info;
    info.path = dir.path("good.heic");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(64, 64), info));
    const auto good = vetest::readBytes(info.path);
    // The cuts run from an empty file to one that lacks its last 40 bytes. The good file must be
    // longer than 40 bytes, or the unsigned subtraction would wrap.
    for (size_t keep : {size_t(0), size_t(20), good.size() / 3, good.size() - 40}) {
        const std::string path = dir.path("cut" + std::to_string(keep) + ".heic");
        vetest::writeBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + keep));
        EXPECT_TRUE(worker->decode(path).empty()) << keep;
        EXPECT_TRUE(HeicCodecWorker_YUV::instance()->decode(path).empty()) << keep;
    }
    EXPECT_FALSE(worker->parse(dir.path("missing.heic")));
    EXPECT_FALSE(worker->valid(dir.path("missing.heic")));
    // Missing directories are not created; encode returns false, as it does for an empty path.
    info.path = dir.path("no/such/dir/x.heic");
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(16, 16), info));
    info.path.clear();
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(16, 16), info));
    EXPECT_FALSE(worker->encode(cv::Mat(), info));
}

TEST(HeicCodecWorkerYuv, RoundTripsThroughOwnConversion)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    // This has to come before encode and decode, as it switches the manager to the codec with its
    // own YUV conversion. That codec writes no alpha, so a four-channel input returns with three.
    manager.setCodecType(true);
    manager.setQuality(95);
    ImageInfo info;
    info.path = dir.path("yuv.heic");
    const cv::Mat image = vetest::syntheticPanorama(96, 48, CV_8U, 4);
    ASSERT_TRUE(manager.encode(image, info));
    const cv::Mat back = manager.decode(info.path);
    ASSERT_EQ(back.type(), CV_8UC3); // alpha dropped
    cv::Mat bgr;
    // The reference loses its alpha as well, because PSNR needs two matrices of the same type.
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_GT(cv::PSNR(back, bgr), 28.0);

    // Flat areas: white, black and mid-grey come back unchanged; colours within 3.
    const cv::Scalar flats[] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {40, 160, 220}};
    for (const cv::Scalar& c : flats) {
        cv::Mat flat(32, 32, CV_8UC3, c);
        info.path = dir.path("flat.heic");
        ASSERT_TRUE(manager.encode(flat, info));
        // Averaging evens out compression noise, which leaves the level shift of each channel to
        // compare.
        const cv::Scalar m = cv::mean(manager.decode(info.path));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i], c[i], 3.0) << c;
    }
}

TEST(HeicCodecWorkerYuv, FilesDeclareTheConversionTheyWereWrittenWith)
{
    // Written without a colour record, read by the library's own conversion:
    // the file must say BT.709 full range, or colours shift.
    vetest::TempDir dir;
    auto yuv = HeicCodecWorker_YUV::instance();
    yuv->setQuality(95);
    auto plain = HeicCodecWorker::instance();
    // Saturated BGR colours expose a wrong matrix, where greys would not: full-range red has luma
    // 54 under BT.709 but 76 under BT.601.
    const cv::Scalar flats[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 160, 220}};
    for (const cv::Scalar& c : flats) {
        ImageInfo info;
        info.path = dir.path("nclx.heic");
        ASSERT_TRUE(yuv->encode(cv::Mat(32, 32, CV_8UC3, c), info));
        const auto header = plain->parse(info.path);
        ASSERT_TRUE(header);
        ASSERT_EQ(header->nclx.size(), sizeof(heif_color_profile_nclx));
        heif_color_profile_nclx nclx;
        std::memcpy(&nclx, header->nclx.data(), sizeof(nclx));
        EXPECT_EQ(nclx.matrix_coefficients, heif_matrix_coefficients_ITU_R_BT_709_5);
        EXPECT_EQ(nclx.full_range_flag, 1);
        EXPECT_EQ(nclx.color_primaries, heif_color_primaries_ITU_R_BT_709_5);
        // Decoding with the other worker tests the declared profile in use: the colours return
        // within 4 levels if the reader applies the matrix the samples were made with.
        const cv::Scalar m = cv::mean(plain->decode(info.path));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i], c[i], 4.0) << c;
    }
    // A record's own primaries and transfer are kept; the matrix and range are what was written.
    ImageInfo hdr;
    hdr.path = dir.path("hdr.heic");
    hdr.nclx = bt2020Nclx();
    // The record's BT.2020 matrix must not be copied into the file. The samples are made with
    // BT.709, and a reader that applied the other matrix would shift the colours.
    ASSERT_TRUE(yuv->encode(cv::Mat(16, 16, CV_8UC3, cv::Scalar(10, 20, 30)), hdr));
    const auto header = plain->parse(hdr.path);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->nclx.size(), sizeof(heif_color_profile_nclx));
    heif_color_profile_nclx nclx;
    std::memcpy(&nclx, header->nclx.data(), sizeof(nclx));
    EXPECT_EQ(nclx.color_primaries, heif_color_primaries_ITU_R_BT_2020_2_and_2100_0);
    EXPECT_EQ(nclx.transfer_characteristics, heif_transfer_characteristic_ITU_R_BT_2100_0_PQ);
    EXPECT_EQ(nclx.matrix_coefficients, heif_matrix_coefficients_ITU_R_BT_709_5);
}

TEST(HeicCodecWorkerYuv, SixteenBitAndOddSizes)
{
    vetest::TempDir dir;
    auto worker = HeicCodecWorker_YUV::instance();
    worker->setQuality(95);
    ImageInfo info;
    info.path = dir.path("deep.heic");
    const cv::Mat white(16, 16, CV_16UC3, cv::Scalar::all(65535));
    ASSERT_TRUE(worker->encode(white, info));
    const cv::Mat back = worker->decode(info.path);
    ASSERT_EQ(back.type(), CV_16UC3);
    // White becomes 1023 in 10 bits and returns as 1023 * 64 = 65472. The tolerance of 192 equals
    // three 10-bit steps.
    EXPECT_NEAR(cv::mean(back)[1], 65472.0, 64.0 * 3);

    info.path = dir.path("odd.heic");
    // 33 x 17 does not divide into whole 2x2 chroma blocks, yet the decoded image must keep its
    // exact size.
    const cv::Mat odd = vetest::syntheticPanorama(33, 17);
    ASSERT_TRUE(worker->encode(odd, info));
    const cv::Mat oddBack = worker->decode(info.path);
    ASSERT_EQ(oddBack.size(), odd.size());
    EXPECT_GT(cv::PSNR(oddBack, odd), 25.0);
    // A 1x1 image has no complete 2x2 block at all, and encode refuses it.
    EXPECT_FALSE(worker->encode(cv::Mat(1, 1, CV_8UC3), info));
}
