/*
 * Pins how the record of one media item starts out, answers questions about itself and behaves
 * when it is reset, compared or copied. The queries are driven by tables: each row fills a fresh
 * record with a few numbers and lists the expected answers, including rows with numbers outside
 * the known groups. Some answers depend on fields of the record itself and others on the metadata
 * object it points to. That object and the IMU results are shared between copies, which is the
 * main thing to keep in mind when changing a copied record.
 */
#include "app/project/data/sourceinfo.h"
#include "record_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

TEST(SourceInfo, DefaultRecord)
{
    const SourceInfo s;
    // Unset fields are not uniform: the lens count, the frame rates and the source index start at
    // -1, while sizes, duration and frame count start at 0. A test for "not set" has to suit the
    // field.
    EXPECT_EQ(s.lens_count, -1);
    EXPECT_EQ(s.source_layout, 0);
    EXPECT_EQ(s.bit_depth, 0);
    EXPECT_EQ(s.color_profile, 0);
    EXPECT_EQ(s.media_type, 0);
    EXPECT_EQ(s.media_kind, 0);
    EXPECT_EQ(s.decode_device, 7);
    EXPECT_EQ(s.decode_output, 0);
    EXPECT_FALSE(s.is_prores);
    EXPECT_TRUE(s.stream_delays.empty());
    EXPECT_EQ(s.imu_frame_offset, 0);
    EXPECT_TRUE(s.lost_frames.empty());
    EXPECT_EQ(s.duration, 0.0);
    EXPECT_EQ(s.video_fps, -1.0);
    EXPECT_EQ(s.record_fps, -1.0);
    EXPECT_EQ(s.timestamp_fps, -1.0);
    EXPECT_EQ(s.frame_count, 0);
    EXPECT_EQ(s.lens_width, 0);
    EXPECT_EQ(s.display_height, 0);
    EXPECT_EQ(s.source_index, -1);
    // startops_test.cpp recognises a slot that holds a default item by this null uuid, so null and
    // merely empty are not interchangeable here.
    EXPECT_TRUE(s.uuid.isNull());
    EXPECT_TRUE(s.file_name.isNull());
    EXPECT_TRUE(s.thumbnail.empty());
    EXPECT_FALSE(s.audio_stream);
    EXPECT_FALSE(s.video_stream);
    EXPECT_FALSE(s.isVideo());
    EXPECT_FALSE(s.isImage());
    EXPECT_FALSE(s.isSingleMedia());
    EXPECT_EQ(s.rig.num_cams, 0);
    EXPECT_EQ(s.dng_info.bayerPattern, velmor::BAYER_UNKNOWN);
    // Every new item gets records of its own.
    ASSERT_TRUE(s.metadata);
    ASSERT_TRUE(s.imu_info);
    EXPECT_EQ(s.metadata->type, velmor::ORVANE_TYPE_NONE);
    EXPECT_EQ(s.imu_info->rs_rows, 80);
    const SourceInfo other;
    // Two records made by the default constructor must not point to the same objects; otherwise
    // probing one item would write into another.
    EXPECT_NE(s.metadata.data(), other.metadata.data());
    EXPECT_NE(s.imu_info.data(), other.imu_info.data());
}

TEST(SourceInfo, MediaTypeQueries)
{
    struct Case {
        // A plain int, cast to the enum below, lets the table try 11, -1 and 1000 as well, which
        // must answer false to each query.
        int type;
        bool video, video2, interval, image, mediaImage, raw, multi;
    };
    // isVideo is true where isVideo2 or isInterval is: type 2 through the first, types 7 and 8
    // through the second. Types 7 and 8 also count as image media, so isMediaImage covers more
    // than isImage. The raw and multi-source answers overlap without being equal: 3 and 8 are raw
    // only, 5 and 9 multi-source only, and 4, 6 and 10 are both.
    const Case cases[] = {
        { 0, false, false, false, false, false, false, false },
        { 1, false, false, false, true, true, false, false },
        { 2, true, true, false, false, false, false, false },
        { 3, false, false, false, true, true, true, false },
        { 4, false, false, false, true, true, true, true },
        { 5, false, false, false, true, true, false, true },
        { 6, false, false, false, true, true, true, true },
        { 7, true, false, true, false, true, false, false }, // image media, yet not an image
        { 8, true, false, true, false, true, true, false },
        { 9, false, false, false, true, true, false, true },
        { 10, false, false, false, true, true, true, true },
        { 11, false, false, false, false, false, false, false },
        { -1, false, false, false, false, false, false, false },
        { 1000, false, false, false, false, false, false, false },
    };
    for (const Case& c : cases) {
        SourceInfo s;
        s.media_type = SourceInfo::MediaType(c.type);
        EXPECT_EQ(s.isVideo(), c.video) << c.type;
        EXPECT_EQ(s.isVideo2(), c.video2) << c.type;
        EXPECT_EQ(s.isInterval(), c.interval) << c.type;
        EXPECT_EQ(s.isImage(), c.image) << c.type;
        EXPECT_EQ(SourceInfo::isMediaImage(s.media_type), c.mediaImage) << c.type;
        EXPECT_EQ(SourceInfo::isMediaRaw(s.media_type), c.raw) << c.type;
        EXPECT_EQ(SourceInfo::isMediaMultiSource(s.media_type), c.multi) << c.type;
    }
}

TEST(SourceInfo, MediaKindGroups)
{
    struct Case {
        int kind;
        // No row has more than one of these set, so the groups do not overlap: panorama has 1, 3,
        // 4, 5, 8, 11 and 14, single has 6, 10, 12 and 15, and VR180 has 2, 9 and 13.
        bool panorama, single, vr180;
    };
    const Case cases[] = {
        { 0, false, false, false },
        { 1, true, false, false },
        { 2, false, false, true },
        { 3, true, false, false },
        { 4, true, false, false },
        { 5, true, false, false },
        { 6, false, true, false },
        { 7, false, false, false }, // the stereo camera is in no group
        { 8, true, false, false },
        { 9, false, false, true },
        { 10, false, true, false },
        { 11, true, false, false },
        { 12, false, true, false },
        { 13, false, false, true },
        { 14, true, false, false },
        { 15, false, true, false },
        { 16, false, false, false },
        { -3, false, false, false },
    };
    for (const Case& c : cases) {
        // The group must not depend on the media type, so each kind is asked with both. Only
        // is180Video looks at the two together: kind 6 gives false with type 1 and true with type
        // 2.
        for (int type : { 1, 2 }) {
            SourceInfo s;
            s.media_kind = SourceInfo::OrvaneMedia(c.kind);
            s.media_type = SourceInfo::MediaType(type);
            EXPECT_EQ(SourceInfo::isMediaPanorama(s.media_kind), c.panorama) << c.kind;
            EXPECT_EQ(s.isSingleMedia(), c.single) << c.kind;
            EXPECT_EQ(s.isVR180Media(), c.vr180) << c.kind;
            EXPECT_EQ(s.is180Video(), c.single && type == 2) << c.kind << " type " << type;
        }
    }
}

TEST(SourceInfo, MetadataQueries)
{
    struct Case {
        const char* name;
        int type;
        int kind;
        int cameraType;
        int layout;
        bool stitched;
        bool timelapse;
        bool vr360;
        // Ambisonic support does not follow from being a 360 video. The single-lens row with
        // camera type 7 has it, while the time-lapse and the combined frame are 360 videos without
        // it.
        bool ambisonic;
        // Layouts 1 and 2 put two lenses side by side, 2 x 1000 = 2000, unless the frame is
        // already stitched. Layouts 0, 3 and 4 keep 1000, and the height is 800 in each row.
        int width; // of getResolution for 1000 x 800 lenses
    };
    const Case cases[] = {
        { "dual 360 video", 2, 5, 4, 1, false, false, true, true, 2000 },
        { "dual 360 time-lapse", 2, 5, 4, 1, false, true, true, false, 2000 },
        { "360 photo", 1, 5, 4, 1, false, false, false, false, 2000 },
        { "combined 360 frame", 2, 1, 0, 1, true, false, true, false, 1000 },
        { "stereo 180", 2, 7, 5, 2, false, false, false, false, 2000 },
        { "single lens", 2, 6, 4, 3, false, false, false, false, 1000 },
        { "Tarvo Max camera type", 2, 12, 7, 3, false, false, false, true, 1000 },
        { "Tarvo Max photo", 1, 11, 7, 1, false, false, false, false, 2000 },
        { "layout not set", 2, 0, 2, 0, false, false, false, false, 1000 },
        { "other layout", 2, 0, 2, 4, false, false, false, false, 1000 },
    };
    for (const Case& c : cases) {
        SourceInfo s;
        s.media_type = SourceInfo::MediaType(c.type);
        s.media_kind = SourceInfo::OrvaneMedia(c.kind);
        // Camera type, layout and the stitched flag live in the metadata object, the other inputs
        // in the record itself. The constructor has already made that object, so it can be written
        // at once.
        s.metadata->type = velmor::OrvaneType(c.cameraType);
        s.metadata->layoutKind = c.layout;
        s.metadata->stitched = c.stitched;
        s.is_timelapse = c.timelapse;
        s.lens_width = 1000;
        s.lens_height = 800;
        EXPECT_EQ(s.isVR360Video(), c.vr360) << c.name;
        EXPECT_EQ(s.supportAmbisonic(), c.ambisonic) << c.name;
        EXPECT_EQ(s.getResolution(), std::make_pair(c.width, 800)) << c.name;
    }
}

TEST(SourceInfo, IsBmffByTheFirstFilesSuffix)
{
    struct Case {
        QStringList files;
        bool bmff;
    };
    // The suffix is compared without regard to case. A dot in a folder name does not count, and
    // neither does a matching second file behind a first one that does not match.
    const Case cases[] = {
        { { "/p/a.heic" }, true },
        { { "/p/a.Jxl" }, true },
        { { "/p/a.AVIF" }, true },
        { { "/p/a.jpg" }, false },
        { { "/p/a.jpg", "/p/b.heic" }, false },
        { { "/p.heic/a" }, false },
        { {}, false },
    };
    for (const Case& c : cases) {
        SourceInfo s;
        // For the row without files the setter is skipped, so that row asks a record that has
        // never been given a name.
        if (!c.files.isEmpty()) {
            s.setFilenames(c.files);
        }
        EXPECT_EQ(s.isBmff(), c.bmff) << c.files.join(",").toStdString();
    }
}

TEST(SourceInfo, NvdecSupportByGpuSeries)
{
    struct Case {
        int series;
        int bitDepth;
        int lensWidth;
        bool supported;
    };
    // The width limit depends on the series and on bit_depth. At 8000 and 9090 even widths of 8000
    // and 100000 pass. At 6000 a bit_depth of 1 fails at 3840 while 0 passes there, and 7999 with
    // 1 still passes at 3839. At 5000 the width 1920 passes and 1921 does not. The pair 4000 and
    // 3999 marks the lowest series that is accepted.
    const Case cases[] = {
        { 8000, 1, 8000, true },
        { 9090, 4, 100000, true },
        { 3080, 1, 3840, false }, // below 4000: never
        { 6000, 1, 3840, false },
        { 7999, 1, 3839, true },
        { 6000, 0, 3840, true },
        { 6500, 2, 5760, true },
        { 5000, 0, 1920, true },
        { 5000, 0, 1921, false },
        { 4000, 1, 1920, true },
        { 3999, 0, 100, false },
        { 1060, 0, 1920, false },
        { 0, 0, 0, false },
        { -5, 0, 0, false },
    };
    for (const Case& c : cases) {
        SourceInfo s;
        s.bit_depth = c.bitDepth;
        s.lens_width = c.lensWidth;
        EXPECT_EQ(s.isNvdecSupported(c.series), c.supported) << c.series << " " << c.bitDepth << " " << c.lensWidth;
    }
}

TEST(SourceInfo, IdentityIsTheSourceIndex)
{
    SourceInfo a;
    SourceInfo b;
    a.source_index = 3;
    b.source_index = 3;
    a.setFilename("/a.mp4");
    b.setFilename("/b.mp4");
    // Equal here means the same source_index and says nothing about contents, as the two different
    // files show. Code that wants to know whether two records hold the same data has to compare
    // the fields.
    EXPECT_TRUE(a == b);
    b.source_index = 4;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
}

TEST(SourceInfo, SetFilenamesKeepsBothFormsInStep)
{
    SourceInfo s;
    // Five names first and three afterwards, so entries left over from the longer list would show
    // in the size.
    s.setFilenames({ "/a/1.jpg", "/a/2.jpg", "/a/3.jpg", "/a/4.jpg", "/a/5.jpg" });
    EXPECT_EQ(s.file_names_utf8.size(), 5u);
    s.setFilenames({ QString::fromUtf8("/b/ä ß.dng"), "/b/2.dng", "/b/3.dng" });
    ASSERT_EQ(s.file_names_utf8.size(), 3u);
    EXPECT_EQ(s.file_name, QString::fromUtf8("/b/ä ß.dng"));
    // In UTF-8 the letters ä and ß take two bytes each, c3 a4 and c3 9f, so the byte string is
    // longer than the QString it came from.
    EXPECT_EQ(s.file_name_utf8, "/b/\xc3\xa4 \xc3\x9f.dng");
    EXPECT_EQ(s.file_names_utf8[0], s.file_name_utf8);
    EXPECT_EQ(s.file_names_utf8[2], "/b/3.dng");
    // The single-name setter rewrites the list too, leaving one entry, so code that walks the list
    // needs no special case for one file.
    s.setFilename("/c/one.mp4");
    ASSERT_EQ(s.file_names_utf8.size(), 1u);
    EXPECT_EQ(s.file_name_utf8, "/c/one.mp4");
    // An empty list leaves no first file behind instead of failing.
    s.setFilenames({});
    EXPECT_TRUE(s.file_name.isEmpty());
    EXPECT_TRUE(s.file_name_utf8.empty());
    EXPECT_TRUE(s.file_names_utf8.empty());
}

TEST(SourceInfo, ResetPreparesTheNextProbeOnly)
{
    SourceInfo s = fixtures::filledSourceInfo();
    s.reset();
    EXPECT_EQ(s.media_type, 0);
    EXPECT_EQ(s.media_kind, 0);
    EXPECT_EQ(s.decode_device, 0); // not the constructor's automatic choice
    EXPECT_EQ(s.source_layout, 0);
    EXPECT_EQ(s.bit_depth, 0);
    // After a reset the name is empty but not null, whereas a new record has a null one; isEmpty
    // covers both states.
    EXPECT_TRUE(s.file_name.isEmpty());
    EXPECT_FALSE(s.file_name.isNull());
    // The forms for a single file are cleared, while the list file_names_utf8 checked below keeps
    // its two entries until names are set again.
    EXPECT_TRUE(s.file_name_utf8.empty());
    EXPECT_EQ(s.source_index, -1);
    // Everything else stays.
    EXPECT_EQ(s.file_names_utf8.size(), 2u);
    EXPECT_EQ(s.lens_count, 2);
    EXPECT_EQ(s.lens_width, 3840);
    EXPECT_EQ(s.frame_count, 375);
    EXPECT_EQ(s.decode_output, SourceInfo::DECODE_OUTPUT_ALTERNATE);
    EXPECT_EQ(s.metadata->serialNumber, "SN123");
}

TEST(SourceInfo, CopiesShareMetadataAndImuResultsOnly)
{
    const SourceInfo source = fixtures::filledSourceInfo();
    SourceInfo copy = source;
    fixtures::expectSameSourceInfo(source, copy);

    // Results computed through one copy are seen by the other.
    copy.imu_info->stab_rotations.assign(3, Eigen::Quaterniond::Identity());
    copy.metadata->hasVisualBias = true;
    EXPECT_EQ(source.imu_info->stab_rotations.size(), 3u);
    EXPECT_TRUE(source.metadata->hasVisualBias);

    // Lists, maps and strings edited in the copy leave the source untouched.
    copy.stream_delays.push_back(1.0f);
    copy.lost_frames.clear();
    // This writes inside a vector within a list element, so it also shows that the copy goes
    // deeper than the outer list.
    copy.dng_infos[0].colorMatrix2[0] = -1.0;
    copy.dng_info.colorMatrix2.clear();
    copy.camera_info.fovAngles.clear();
    copy.rig.num_cams = 1;
    copy.rig.info = "changed";
    copy.file_names_utf8[1] = "x";
    copy.stream_files[0].append("extra");
    copy.import_errors.clear();
    copy.companion_files.clear();
    copy.image_info.exif.clear();
    copy.exif_values["Make"] = "Other";
    copy.uuid = "other";
    // This only drops the copy's reference to the image. Copies of a cv::Mat share their pixels,
    // so writing into the thumbnail instead of replacing it would be seen by the source.
    copy.thumbnail = cv::Mat();
    EXPECT_EQ(source.stream_delays.size(), 2u);
    EXPECT_EQ(source.lost_frames.size(), 2u);
    EXPECT_EQ(source.dng_infos[0].colorMatrix2[0], 1.0);
    EXPECT_EQ(source.dng_info.colorMatrix2.size(), 9u);
    EXPECT_EQ(source.camera_info.fovAngles.size(), 2u);
    EXPECT_EQ(source.rig.num_cams, 2);
    EXPECT_EQ(source.rig.info, "rig text");
    EXPECT_EQ(source.file_names_utf8[1], "/media/a_02.mp4");
    EXPECT_EQ(source.stream_files[0].size(), 1);
    EXPECT_EQ(source.import_errors.size(), 1);
    EXPECT_EQ(source.companion_files.size(), 1);
    EXPECT_EQ(source.image_info.exif.size(), 3u);
    EXPECT_EQ(source.exif_values.at("Make"), "Velmor");
    EXPECT_EQ(source.uuid, QStringLiteral("3f2b7c1e-0000-4000-8000-000000000001"));
    EXPECT_FALSE(source.thumbnail.empty());

    // Assignment and move keep the same sharing.
    SourceInfo assigned;
    assigned = source;
    EXPECT_EQ(assigned.metadata.data(), source.metadata.data());
    // The result is compared with source and not with assigned, whose contents should not be
    // relied on after the move.
    SourceInfo moved = std::move(assigned);
    EXPECT_EQ(moved.imu_info.data(), source.imu_info.data());
}
