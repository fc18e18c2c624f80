// The information page's lines about an item's media, per camera family, and
// the exposure line of stills read from EXIF values.
#include "app/project/data/sourceinfo.h"
#include "app/setting/mediaproc/mediainformation.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

using mediainfo::Family;

namespace {

// A null argument leaves its key out of the map, which differs from a key with an unusable value
// such as "fast". The group keeps its trailing dot because the tag name is appended directly.
std::map<std::string, std::string> exif(const char* iso, const char* time, const char* fnum, const char* bias,
    const char* group = "Exif.Photo.")
{
    std::map<std::string, std::string> m;
    const std::string g(group);
    if (iso) m[g + "ISOSpeedRatings"] = iso;
    if (time) m[g + "ExposureTime"] = time;
    if (fnum) m[g + "FNumber"] = fnum;
    if (bias) m[g + "ExposureBiasValue"] = bias;
    return m;
}

// The display size (3840x3840) and the coded size (4000x2000) differ, so the first information
// line reveals which of the two a family reads.
SourceInfo video(SourceInfo::OrvaneMedia kind, int codec, int style = 0)
{
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.media_kind = kind;
    info.display_width = 3840;
    info.display_height = 3840;
    info.frame_width = 4000;
    info.frame_height = 2000;
    info.video_fps = 30000.0 / 1001.0;
    // This is a code and not a number of bits: 1 reads as "10bit", 0 as "8bit" in the photo case,
    // and the unknown 9 gives an empty line.
    info.bit_depth = 1;
    info.color_profile = style;
    info.lens_count = 2;
    info.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    info.setFilename("/media/clip.mp4");
    // Held by a shared pointer, so copies of this SourceInfo share one stream record. Resetting
    // the pointer in one copy leaves the others with theirs.
    info.video_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    info.video_stream->codecId = codec;
    return info;
}

SourceInfo still(SourceInfo::OrvaneMedia kind, const char* file)
{
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    info.media_kind = kind;
    info.display_width = 6000;
    info.display_height = 3000;
    info.bit_depth = 0;
    info.setFilename(file);
    return info;
}

} // namespace

TEST(MediaInformation, ExposureLineFromExifValues)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        const char* want;
    };
    // Short times show as a rounded reciprocal: 3/1000 gives 1000/3 = 333.3, so "1/333s". For 2/5
    // the reciprocal is 2.5, which no whole number expresses well, so the line says "0.40s", while
    // 1/3 stays a fraction. From one second on, two decimals are used, so 5/2 is "2.50s".
    const Case cases[] = {
        {"the usual still", exif("100", "1/100", "20/10", "0/10"), "ISO 100, 1/100s, f/2.0, 0EV"},
        {"an uneven short time", exif(nullptr, "3/1000", nullptr, nullptr), "1/333s"},
        {"a long time in seconds", exif(nullptr, "5/2", nullptr, nullptr), "2.50s"},
        {"0.4 s is not shown as a half second", exif(nullptr, "2/5", nullptr, nullptr), "0.40s"},
        {"a third of a second", exif(nullptr, "1/3", nullptr, nullptr), "1/3s"},
        {"a zero time adds nothing", exif("200", "0/1", nullptr, nullptr), "ISO 200"},
        {"a zero denominator adds nothing", exif(nullptr, "1/0", "28/0", "1/0"), ""},
        {"f-number below ten", exif(nullptr, nullptr, "18/10", nullptr), "f/1.8"},
        {"f-number eleven", exif(nullptr, nullptr, "11/1", nullptr), "f/11"},
        {"a bias of a third keeps its fraction", exif(nullptr, nullptr, nullptr, "-1/3"), "-0.3EV"},
        {"a whole negative bias", exif(nullptr, nullptr, nullptr, "-10/10"), "-1EV"},
        {"two thirds", exif(nullptr, nullptr, nullptr, "2/3"), "0.7EV"},
        {"a text that is not a rational", exif(nullptr, "fast", "wide", "-"), ""},
        {"image keys when photo keys are absent", exif("400", "1/50", "28/10", nullptr, "Exif.Image."),
            "ISO 400, 1/50s, f/2.8"},
        {"no values", {}, ""},
    };
    for (const Case& c : cases) {
        // A value that is missing, malformed or has a zero denominator drops its own part together
        // with the separator, so "ISO 200" with the time 0/1 leaves no trailing comma. With no
        // usable part the line is empty.
        EXPECT_EQ(mediainfo::exposureLine(c.values).toStdString(), std::string(c.want)) << c.name;
    }
}

TEST(MediaInformation, CodecAndModelNames)
{
    // One codec id has two names: the Orvane family says H264 where the other two say AVC. A codec
    // without a name, such as MJPEG here, gives an empty string.
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_H264, Family::Orvane), "H264");
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_H264, Family::Zelko), "AVC");
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_H264, Family::Quindle), "AVC");
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_HEVC, Family::Quindle), "HEVC");
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_PRORES, Family::Orvane), "ProRes");
    EXPECT_EQ(mediainfo::codecName(AV_CODEC_ID_MJPEG, Family::Orvane), "");

    const std::map<std::string, std::string> oem { { "Exif.Image.Model", "OEM Cam <b>X</b>" } };
    // Code 4 has a fixed name that wins over the EXIF model, while code 8 takes the EXIF text
    // unchanged, angle brackets included. An unknown code without EXIF gives an empty name.
    EXPECT_EQ(mediainfo::modelName(4, oem), "Orvane Tarvo");
    EXPECT_EQ(mediainfo::modelName(7, {}), "Orvane Tarvo Max");
    EXPECT_EQ(mediainfo::modelName(8, oem), "OEM Cam <b>X</b>") << "kept as plain text";
    EXPECT_EQ(mediainfo::modelName(-1, {}), "");

    // The separator " , " appears only when both parts are present.
    EXPECT_EQ(mediainfo::modelLine("Orvane Tarvo", "1.0.3"), "Orvane Tarvo , 1.0.3");
    EXPECT_EQ(mediainfo::modelLine("", "1.0.3"), "1.0.3");
    EXPECT_EQ(mediainfo::modelLine("Quindle", ""), "Quindle");
    EXPECT_EQ(mediainfo::modelLine("", ""), "");
}

TEST(MediaInformation, LinesPerFamily)
{
    struct Case {
        const char* name;
        SourceInfo info;
        QStringList want;
    };
    // The last argument is the colour style: 1 adds "Rec.2020" and "VM-Log", 3 adds "Rec.2020",
    // "HLG" and "Pro", and the default 0 reads as "SDR" in the stereo and second-brand cases.
    SourceInfo tarvo = video(SourceInfo::ORVANE_MEDIA_TARVO_360, AV_CODEC_ID_HEVC, 1);
    SourceInfo tarvoPro = video(SourceInfo::ORVANE_MEDIA_TARVO_360, AV_CODEC_ID_H264, 3);
    tarvoPro.metadata->hdr = true;
    SourceInfo zelko = video(SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, AV_CODEC_ID_H264);
    SourceInfo quindle = video(SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, AV_CODEC_ID_HEVC);
    SourceInfo noStream = video(SourceInfo::ORVANE_MEDIA_ORVANE_360, 0);
    // Without the stream record the colour lines disappear, but the codec line stays as an empty
    // entry, so the list has four entries and not three.
    noStream.video_stream.reset();
    SourceInfo zelkoLapse = zelko;
    // The flag changes the stereo item to the still layout: the rate goes, the file type and the
    // exposure line come in. The same flag on the Orvane copy below changes no line.
    zelkoLapse.is_timelapse = true;
    zelkoLapse.exif_values = exif("100", "1/100", nullptr, nullptr);
    SourceInfo orvaneLapse = tarvo;
    orvaneLapse.is_timelapse = true;
    SourceInfo photo = still(SourceInfo::ORVANE_MEDIA_ORVANE_360, "/media/pic.jpg");
    photo.exif_values = exif("100", "1/100", "20/10", "0/10");
    SourceInfo dng = still(SourceInfo::ORVANE_MEDIA_KESTRA_360, "/media/raw.dng");
    dng.bit_depth = 9;

    // The doubled width is 2 x 3840 = 7680 with the height kept. Still layouts hold fixed places:
    // a DNG without EXIF has empty strings for bit depth, exposure and the last line instead of a
    // shorter list.
    const Case cases[] = {
        {"a kind-5 video doubles its width", tarvo,
            {"7680x3840", "29.97FPS", "10bit", "Rec.2020", "VM-Log", "HEVC"}},
        {"style 3 with the boost", tarvoPro,
            {"7680x3840", "29.97FPS", "10bit", "Rec.2020", "HLG", "Pro", "DR Boost", "H264"}},
        {"the stereo camera: display size, AVC", zelko, {"3840x3840", "29.97FPS", "10bit", "SDR", "AVC"}},
        {"the second brand: coded size", quindle, {"4000x2000", "29.97FPS", "10bit", "SDR", "HEVC"}},
        {"no stream record: no colour lines, empty codec", noStream, {"3840x3840", "29.97FPS", "10bit", ""}},
        {"a stereo time-lapse reads like a still", zelkoLapse, {"3840x3840", "10bit", "MP4", "ISO 100, 1/100s", ""}},
        {"an Orvane time-lapse reads like a video", orvaneLapse,
            {"7680x3840", "29.97FPS", "10bit", "Rec.2020", "VM-Log", "HEVC"}},
        {"a photo", photo, {"6000x3000", "8bit", "JPG", "ISO 100, 1/100s, f/2.0, 0EV", ""}},
        {"a DNG without EXIF, unknown bit depth", dng, {"6000x3000", "", "DNG", "", ""}},
    };
    for (const Case& c : cases) {
        const QStringList got = mediainfo::informationLines(c.info, mediainfo::familyOf(c.info));
        // Joining keeps empty entries visible, since {"DNG", "", ""} becomes "DNG |  | ", so a
        // missing line and an empty one compare as different here.
        EXPECT_EQ(got.join(" | ").toStdString(), c.want.join(" | ").toStdString()) << c.name;
    }
}
