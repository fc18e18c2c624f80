// The writer's decisions: device, container, spherical table, rate control,
// recording time, camera tag block, movie time and photo metadata.

#include "app/processor/writerrules.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "camerafile/camerafile.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/image/imagecodec.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <opencv2/core/mat.hpp>

namespace cf = vetest::camerafile;
using namespace writerrules;

// The device choice depends on codec, width, camera and the spherical-metadata flag together. For
// codec 0 the width limit is inclusive: 8192 still gives device 4, while 8193 falls back to 0.
// Camera 5 loses device 4 when the flag is set and keeps it otherwise.
TEST(WriterRules, EncodingDeviceAndContainer)
{
    struct Case {
        int codec, width, camera;
        bool youtube;
        int device;
    };
    const Case cases[] = {
        { 0, 8192, 4, false, 4 },
        { 0, 8193, 4, false, 0 },
        { 1, 3840, 4, false, 4 },
        { 2, 3840, 4, false, 0 }, // ProRes
        { 0, 3840, 5, true, 0 }, // stereo camera with spherical metadata
        { 0, 3840, 5, false, 4 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeDeviceFor(c.codec, c.width, c.camera, c.youtube), c.device) << c.codec << " " << c.width;
    }
    // Both outputs start with marker values, because containerFor writes through its arguments; a
    // call that leaves one alone can then be told from one that sets it.
    QString suffix = "x";
    std::string encoder = "keep";
    containerFor(2, suffix, encoder);
    EXPECT_EQ(suffix, ".MOV");
    EXPECT_EQ(encoder, "prores");
    containerFor(1, suffix, encoder);
    EXPECT_EQ(suffix, ".mp4");
    EXPECT_EQ(encoder, "libx265");
    // Reset to the marker, since the call before left "libx265" here: codec 7 must not touch the
    // encoder name.
    encoder = "keep";
    containerFor(7, suffix, encoder);
    EXPECT_EQ(encoder, "keep");
    // The second argument is the suffix to fall back on. Format 9 has no suffix of its own and
    // returns ".old" unchanged, while formats 0 and 8 ignore the empty one.
    EXPECT_EQ(photoSuffixFor(0, ""), ".jpg");
    EXPECT_EQ(photoSuffixFor(8, ""), ".exr");
    EXPECT_EQ(photoSuffixFor(9, ".old"), ".old");
}

// 10 bits for every log or HLG output, whatever the source's depth, and for
// deep still series; the render thread reads frames back at the same depth.
TEST(WriterRules, TenBitVideo)
{
    // A video with bitDepth 1 stays false in space 0, so the source's depth alone does not switch
    // a video over; it is the raw interval with depth 4 that turns true in that space.
    struct Case {
        int space;
        SourceInfo::MediaType media;
        int bitDepth;
        bool tenBit;
    } cases[] = {
        { 0, SourceInfo::MEDIA_TYPE_VIDEO, 0, false },
        { 0, SourceInfo::MEDIA_TYPE_VIDEO, 1, false },
        { 1, SourceInfo::MEDIA_TYPE_VIDEO, 0, true },
        { 2, SourceInfo::MEDIA_TYPE_VIDEO, 0, true },
        { 2, SourceInfo::MEDIA_TYPE_VIDEO, 1, true },
        { 0, SourceInfo::MEDIA_TYPE_INTERVAL, 0, false },
        { 0, SourceInfo::MEDIA_TYPE_RAW_INTERVAL, 4, true },
        { 1, SourceInfo::MEDIA_TYPE_INTERVAL, 0, true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writerrules::tenBitVideo(c.space, c.media, c.bitDepth), c.tenBit)
            << c.space << " " << int(c.media) << " " << c.bitDepth;
    }
}

TEST(WriterRules, SphericalTable)
{
    struct Case {
        const char* name;
        bool z, y, e, v, s;
        int m;
        int sarDen, stereo, projection;
        const char* stereoText; // nullptr: no map
        bool cropped;
    };
    // The stereo layout and the map are decided separately: the side-by-side stereo-camera rows
    // and the reframed VR180 row have layout 2 and yet no map. The sample aspect is separate as
    // well, as "VR180 sbs" has layout 2 with square samples.
    const Case cases[] = {
        { "stereo camera, no metadata", true, false, true, false, false, 2, 1, 0, 0, nullptr, false },
        { "stereo camera, sbs", true, true, true, false, false, 2, 2, 2, 0, nullptr, false },
        { "stereo camera, half sbs", true, true, true, false, false, 3, 1, 2, 0, nullptr, false },
        { "stereo camera, other", true, true, true, false, false, 1, 1, 0, 0, nullptr, false },
        { "reframed VR180 sbs", false, false, false, true, false, 2, 2, 2, 0, nullptr, false },
        { "reframed 360", false, false, false, false, false, 2, 1, 0, 0, nullptr, false },
        { "360 panorama", false, false, true, false, false, 2, 1, 0, 1, "mono", false },
        { "single lens", false, false, true, false, true, 2, 1, 1, 2, "mono", true },
        { "VR180 mono", false, false, true, true, false, 1, 1, 1, 2, "mono", true },
        { "VR180 sbs", false, false, true, true, false, 2, 1, 2, 2, "left-right", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is laid out for the same 4096 x 2048 picture, which the cropped sizes below are
        // derived from.
        const SphericalLayout l = sphericalLayoutFor(c.z, c.y, c.e, c.v, c.s, c.m, 4096, 2048);
        EXPECT_EQ(l.sampleAspect.num, 1);
        // An aspect of 1:2 shows each stored pixel half as wide as it is tall, so 4096 x 2048 is
        // displayed as 2048 x 2048.
        EXPECT_EQ(l.sampleAspect.den, c.sarDen);
        EXPECT_EQ(l.stereoLayout, c.stereo);
        EXPECT_EQ(l.projection, c.projection);
        // Without a projection the map has to be entirely empty, and the key lookups further down
        // apply to the other rows.
        if (!c.stereoText) {
            EXPECT_TRUE(l.map.empty());
            continue;
        }
        EXPECT_EQ(l.map.at("ProjectionType"), "equirectangular");
        EXPECT_EQ(l.map.at("StereoMode"), c.stereoText);
        if (c.cropped) {
            // A cropped picture covers half of the panorama's width: the full width is 2 * 4096 =
            // 8192, and centring leaves (8192 - 4096) / 2 = 2048 on the left. The height is
            // complete, so the top offset is 0.
            EXPECT_EQ(l.map.size(), 8u);
            EXPECT_EQ(l.map.at("FullPanoWidthPixels"), "8192");
            EXPECT_EQ(l.map.at("CroppedAreaLeftPixels"), "2048");
            EXPECT_EQ(l.map.at("CroppedAreaTopPixels"), "0");
        } else {
            EXPECT_EQ(l.map.size(), 2u);
        }
    }
}

TEST(WriterRules, RateControl)
{
    using namespace velmor::ffmpeg;
    // Rates count in units of 1048576 bits: 35 * 1048576 = 36700160 at 30 fps. 60 fps doubles it,
    // but 24 fps gets the same rate as 30, so slower video is not scaled down.
    EXPECT_EQ((long long)hardwareBitrate(0, 3840, 1920, 30, false), 36700160LL);
    // The peak rate is 1.3 times the average; this same 47710208 comes back as maxRate in the
    // table's second row.
    EXPECT_EQ((long long)(hardwareBitrate(0, 3840, 1920, 30, false) * 1.3), 47710208LL);
    EXPECT_EQ((long long)hardwareBitrate(0, 3840, 1920, 60, false), 2 * 36700160LL);
    EXPECT_EQ((long long)hardwareBitrate(0, 3840, 1920, 24, false), 36700160LL);
    EXPECT_EQ((long long)hardwareBitrate(1, 100, 100, 30, true), 115343360LL); // interval: area 1
    EXPECT_EQ((long long)hardwareBitrate(7, 7680, 3840, 30, false), 83886080LL);

    struct Case {
        int codec, bitrateType, bitrate, device;
        long long rate, maxRate;
        int crf, prores;
    };
    // A chosen rate (type 3) gives 100 * 1048576, with a peak 1.3 times as high. Type 0 depends on
    // the device: device 4 gets the computed hardware rate, device 0 gets quality 17 and no rate.
    // Types 1 and 2 give quality 22 and 27. ProRes takes neither, just a flavour tag, and -1
    // stands where no tag was set.
    const Case cases[] = {
        { 0, 3, 100, 0, 104857600LL, 136314880LL, 0, -1 },
        { 0, 0, 0, 4, 36700160LL, 47710208LL, 0, -1 },
        { 0, 0, 0, 0, 0, 0, 17, -1 },
        { 1, 1, 0, 0, 0, 0, 22, -1 },
        { 0, 2, 0, 0, 0, 0, 27, -1 },
        { 0, 5, 0, 0, 0, 0, 0, -1 }, // unknown type: nothing
        { 2, 0, 0, 0, 0, 0, 0, fourcc('a', 'p', 'c', 'h') },
        { 2, 0, 0, 0, 0, 0, 0, -1 }, // flavour 7 below
    };
    // Row number, used in the trace and to pick out the last row, which alone gets ProRes flavour
    // 7. The table has no field for the flavour, so a row added before the last one must move the
    // 7 tested below.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        OutputInfo out;
        out.videoCodec = c.codec;
        out.bitrateType = c.bitrateType;
        out.bitrate = c.bitrate;
        out.width = 3840;
        out.height = 1920;
        out.fps = 30;
        out.prores = n == 7 ? 7 : 0;
        // A fresh stream for every row: the zeros and -1 expected for untouched settings are its
        // initial values, and a reused stream would carry over the previous row's.
        OutputStream s;
        applyRateControl(s, out, c.device, false);
        EXPECT_EQ(s.config.bitRate, c.rate);
        EXPECT_EQ(s.config.minRate, c.rate);
        EXPECT_EQ(s.config.bufferSize, c.rate);
        EXPECT_EQ(s.config.maxRate, c.maxRate);
        EXPECT_EQ(s.config.crf, c.crf);
        EXPECT_EQ(s.config.qp, c.crf);
        EXPECT_EQ(s.config.proresCodecType, c.prores);
        ++n;
    }
    // The first character lands in the highest byte: 'a' 0x61, 'p' 0x70, 'c' 0x63, 'o' 0x6f.
    EXPECT_EQ(fourcc('a', 'p', 'c', 'o'), 0x6170636f);
}

namespace {
TagMap tagsOf(const std::string& block)
{
    return velmor::BoxParser::parseTags(block);
}
std::string contentOf(const std::string& block)
{
    return block;
}
} // namespace

TEST(WriterRules, RecordingTime)
{
    // The text has 19 characters, and 13 zero bytes fill the 32 declared; the result must come
    // back without that padding.
    const std::string timeTag = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    const std::string block = cf::tagBlock({ cf::textTag("SN", "ABC"), timeTag });
    EXPECT_EQ(captureTimeFrom(contentOf(block), tagsOf(block), "/x/VID_1.mp4"), "2023-05-01 12:00:00");

    // Name without a tag entry (a text that merely contains it): the file-name rule.
    const std::string other = cf::tagBlock({ cf::textTag("NOTE", "VIDEO_CAPTIME") });
    EXPECT_EQ(captureTimeFrom(other, tagsOf(other), "/x/Interval_20230501_102030_000001.jpg"), "2023-05-01 10:20:30");
    // The file-name rule is case-sensitive, and it also wants a date of eight digits: the seven
    // digits tried further down give an empty time.
    EXPECT_EQ(captureTimeFrom(other, tagsOf(other), "/x/interval_20230501_102030_000001.jpg"), "");
    EXPECT_EQ(captureTimeFrom("", {}, "/x/Interval_20230501_102030_000001.jpg"), "2023-05-01 10:20:30");
    EXPECT_EQ(captureTimeFrom("", {}, "/x/Interval_2023050_102030_000001.jpg"), "");

    // The tag's name within the last 44 bytes of the content: the data would start past it.
    const std::string cut = block.substr(0, block.find("VIDEO_CAPTIME") + 20);
    EXPECT_EQ(captureTimeFrom(cut, tagsOf(block), "/x/Interval_20230501_102030_000001.jpg"), "2023-05-01 10:20:30");
    EXPECT_EQ(captureTimeFrom(cut, tagsOf(block), "/x/VID.mp4"), "");
    // Data cut short by the content's end: what is there.
    const std::string shortData = block.substr(0, block.find("VIDEO_CAPTIME") + 44 + 10);
    EXPECT_EQ(captureTimeFrom(shortData, tagsOf(block), "/x/VID.mp4"), "2023-05-01");
}

TEST(WriterRules, CameraTagBlock)
{
    const std::string sw = cf::textTag("SW_VER", "1.2.7.0");
    const std::string source = cf::tagBlock({ cf::textTag("SN", "ABC"), sw });
    int count = -1;
    const std::string block = fixBoxBlock("Orvane+Tarvo", source, tagsOf(source), true, kFixBoxSize, &count);
    EXPECT_EQ(count, 4);
    const TagMap tags = tagsOf(block);
    ASSERT_EQ(tags.size(), 4u);
    ASSERT_TRUE(tags.count("PRODUCT") && tags.count("SW_VER") && tags.count("STITCHED") && tags.count("FOV"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags.at("PRODUCT")->data()), 12), "Orvane+Tarvo");
    EXPECT_EQ(tags.at("PRODUCT")->count(), 16);
    EXPECT_EQ(tags.at("STITCHED")->data()[0], 1);
    // The angle is stored low byte first: 360 is 0x0168, so the bytes are 0x68 and 0x01, and 104 +
    // 256 = 360.
    EXPECT_EQ(tags.at("FOV")->data()[0] | (tags.at("FOV")->data()[1] << 8), 360);
    // Order: PRODUCT, SW_VER, STITCHED, FOV.
    EXPECT_LT(block.find("PRODUCT"), block.find("SW_VER"));
    EXPECT_LT(block.find("SW_VER"), block.find("STITCHED"));
    EXPECT_LT(block.find("STITCHED"), block.find("FOV"));
    // The version tag is carried over from the source byte for byte, its header included, rather
    // than built anew.
    EXPECT_EQ(block.substr(block.find("SW_VER"), sw.size()), sw);

    // Unknown camera, not stitched, no source tag: an empty block with count 0.
    const std::string none = fixBoxBlock("", "", {}, false, kFixBoxSize, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none, std::string(4, '\0'));

    // A crafted version tag larger than the box is left out, never copied past it.
    const std::string huge = cf::tagBlock({ cf::tag("SW_VER", "CHAR", 4000, std::string(4000, 'v')) });
    const std::string clamped = fixBoxBlock("Orvane+Tarvo", huge, tagsOf(huge), true, kFixBoxSize, &count);
    // PRODUCT, STITCHED and FOV remain: the count covers the tags really written, not those asked
    // for.
    EXPECT_EQ(count, 3);
    EXPECT_LE(clamped.size(), size_t(kFixBoxSize));
    EXPECT_EQ(clamped.find("vvvv"), std::string::npos);
}

TEST(WriterRules, MovieTime)
{
    uint32_t s = 0;
    ASSERT_TRUE(movieTime("2023-05-01 12:00:00", 0, 30.f, s));
    // Seconds since the start of 1904, the epoch of MP4 movie headers, which is why the 1904 date
    // below gives 0. The value is above 2147483647 and so needs the unsigned type.
    EXPECT_EQ(s, 3765787200u);
    EXPECT_EQ(s, 0xE0755A40u);
    ASSERT_TRUE(movieTime("2023-05-01 12:00:00", 95, 30.f, s)); // 3.17 s: three whole seconds
    EXPECT_EQ(s, 3765787203u);
    ASSERT_TRUE(movieTime("1904-01-01 00:00:00", 0, 30.f, s));
    EXPECT_EQ(s, 0u);
    ASSERT_TRUE(movieTime("2000-03-01 00:00:00", 0, 30.f, s)); // after a leap day of a year divisible by 400
    EXPECT_EQ(s, 3034713600u);
    // Text that is no date is reported by the return value; what s holds afterwards is not part of
    // the contract tested here.
    EXPECT_FALSE(movieTime("", 0, 30.f, s));
    EXPECT_FALSE(movieTime("yesterday", 0, 30.f, s));
}

TEST(WriterRules, PhotoMetadata)
{
    EXPECT_EQ(exifFilters(".JPG").size(), 5u);
    EXPECT_EQ(exifFilters(".DNG").size(), 21u);
    EXPECT_EQ(exifFilters(".TIFF").size(), 23u);
    EXPECT_EQ(exifFilters(".TIF").size(), 23u);
    // Suffixes are matched by exact case: ".TIF" has the 23 filters of ".TIFF", while ".tif" gets
    // five, as many as ".JPG".
    EXPECT_EQ(exifFilters(".tif").size(), 5u);
    EXPECT_EQ(exifFilters(".DNG").back(), "Exif.SubImage1.ImageWidth");
    EXPECT_EQ(exifFilters(".TIF").back(), "Exif.Image.DNGVersion");

    RenderConfig config;
    config.source_info.metadata->type = velmor::ORVANE_TYPE_TARVO;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    config.dst_width = 7680;
    config.dst_height = 3840;
    // For a 360 source the full size comes from the output's 7680 x 3840, and the 100 x 50 passed
    // in has no influence on it.
    MetaPairs m = panoramaMeta(config, true, 100, 50);
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0], (std::pair<std::string, std::string>("Xmp.GPano.FullPanoWidthPixels", "7680")));
    EXPECT_EQ(m[1].second, "3840");
    EXPECT_EQ(m[4].second, "0");
    for (const auto& p : m) {
        EXPECT_EQ(p.first.find("StereoMode"), std::string::npos);
    }
    EXPECT_EQ(panoramaMeta(config, false, 100, 50)[0].first, "FullPanoWidthPixels");

    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
    config.stereo_mode = 2;
    // A VR180 source goes by the size passed in instead: the full width is 2 * 4096 = 8192, not
    // the config's 7680. StereoMode now leads the list, so the entries known from the 360 case
    // move up by one and there are nine.
    m = panoramaMeta(config, true, 4096, 2048);
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].second, "left-right");
    EXPECT_EQ(m[1].second, "8192");
    EXPECT_EQ(m[3].second, "4096");
    EXPECT_EQ(m[5].second, "2048");
    EXPECT_EQ(m[8], (std::pair<std::string, std::string>("Xmp.GPano.UsePanoramaViewer", "true")));
    config.stereo_mode = 1;
    EXPECT_EQ(panoramaMeta(config, true, 4096, 2048)[0].second, "mono");
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    // Set back to 2 so that "mono" below follows from the single-lens kind and not from the mode
    // left by the check before.
    config.stereo_mode = 2;
    EXPECT_EQ(panoramaMeta(config, true, 4096, 2048)[0].second, "mono");

    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    EXPECT_TRUE(panoramaMeta(config, true, 4096, 2048).empty());
    // The projection is restored first, so the empty result that follows is due to the camera type
    // alone.
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.source_info.metadata->type = velmor::ORVANE_TYPE_ZELKO;
    EXPECT_TRUE(panoramaMeta(config, true, 4096, 2048).empty());

    // An empty picture yields a blank record: even the path and the EXIF passed in are dropped.
    const velmor::ImageInfo empty = codecRecord(cv::Mat(), "/x/a.heic", { 1 }, { 2 });
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.path.empty());
    EXPECT_TRUE(empty.exif.empty());
    const velmor::ImageInfo rec = codecRecord(cv::Mat(20, 30, CV_16UC3), "/x/a.heic", { 1 }, { 2, 3 });
    EXPECT_EQ(rec.width, 30);
    EXPECT_EQ(rec.height, 20);
    EXPECT_EQ(rec.channels, 3);
    EXPECT_EQ(rec.bitDepth, 16);
    // Three channels of 16 bits take 6 bytes a pixel, so a row of 30 pixels is 180 bytes.
    EXPECT_EQ(rec.rowBytes, 30 * 6);
    EXPECT_EQ(rec.xmp.size(), 2u);

    // With the second argument set, the version keeps its place even when it is empty, hence the
    // two spaces; without it the place is dropped. The last argument adds STITCHED and FOV as a
    // pair.
    EXPECT_EQ(photoComment("M", true, "", true), "PRODUCT=M  STITCHED=1 FOV=360");
    EXPECT_EQ(photoComment("M", false, "", true), "PRODUCT=M STITCHED=1 FOV=360");
    EXPECT_EQ(photoComment("M", true, "1.2", true), "PRODUCT=M SW_VER=1.2 STITCHED=1 FOV=360");
    EXPECT_EQ(photoComment("M", true, "1.2", false), "PRODUCT=M SW_VER=1.2");
    EXPECT_EQ(photoComment("", false, "", false), "PRODUCT=");
}
