// Probing the files of one input stream into the reader's SourceInfo.

#include "app/sourcereader/reader.h"

#include "base/velog.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/pictureheader.h"
#include "ve_cv_core/raw_processor/dng_helper.h"

#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace {

const char* const kModule = "Reader";

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

// Two lenses one above the other or side by side (integer halving), else one.
void splitLayout(bool topBottom, bool sideBySide, int w, int h, SourceInfo::SourceLayout& layout, int& lensWidth,
    int& lensHeight)
{
    // Top and bottom wins when both flags are set, and only the split dimension is halved: a
    // stacked 2880 x 5760 frame gives lenses of 2880 x 2880.
    layout = topBottom ? SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM
        : sideBySide   ? SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE
                       : SourceInfo::SOURCE_LAYOUT_SINGLE;
    lensWidth = topBottom || !sideBySide ? w : w / 2;
    lensHeight = topBottom ? h / 2 : h;
}

// The difference must be strictly below 1 fps, so 59.94 counts as 60 while 59 does not.
bool about(double fps, double rate)
{
    return std::fabs(fps - rate) < 1.0;
}

} // namespace

// The fixed sizes come before the general rule because their lens size does not follow from the
// frame size. A single-track 2880 x 1440 video at 50 or 60 fps gets one lens of 2880 x 2880, while
// the same frame at 30 fps falls through to the split and gets two of 1440 x 1440.
void Reader::videoLayout(int w, int h, double fps, int videoTracks, SourceInfo::SourceLayout& layout, int& lensWidth,
    int& lensHeight)
{
    if (w == 1920 && h == 1920 && about(fps, 60) && videoTracks == 1) {
        layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
        lensWidth = lensHeight = 1920;
    } else if (w == 2880 && h == 1440 && (about(fps, 60) || about(fps, 50)) && videoTracks == 1) {
        layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        lensWidth = lensHeight = 2880;
    } else if (w == 3840 && h == 1920 && about(fps, 60) && videoTracks == 2) {
        layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        lensWidth = lensHeight = 3840;
    } else if (w == 1440 && h == 2880 && (about(fps, 60) || about(fps, 50)) && videoTracks == 1) {
        layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        lensWidth = lensHeight = 2880;
    } else {
        // Only an aspect of 2:1 or more splits the frame, so 3840 x 2160 stays one lens of full
        // size.
        splitLayout(w <= h / 2, h <= w / 2, w, h, layout, lensWidth, lensHeight);
    }
}

void Reader::stillLayout(int width, int height, SourceInfo::SourceLayout& layout, int& lensWidth, int& lensHeight)
{
    // Stills split from an aspect of 1.9 on, looser than the half used for videos: 6000 x 3100
    // counts as side by side (3100 <= 3157.9) with lenses of 3000 x 3100.
    splitLayout(height / 1.9 >= width, height <= width / 1.9, width, height, layout, lensWidth, lensHeight);
}

int Reader::bitDepthFromWhiteLevel(double w)
{
    // The upper bounds are inclusive. A white level of 1023 gives 1, 4095 gives 2, 16383 gives 3
    // and 65535 gives 4.
    return w <= 512 ? 0 : w <= 2048 ? 1 : w <= 8192 ? 2 : w <= 32768 ? 3 : 4;
}

// RAW sets take size and depth from their DNG records, a video returns early with values from its
// container, and all stills, RAW or not, share the size check, EXIF and layout steps at the end.
// Failures are entered in `errors` under the name of the file concerned.
bool Reader::getSourceInfo(const QStringList& files, int /*sourceIndex*/, SourceInfo::MediaType media,
    QMap<QString, EM_IMPORT_ERROR_CODE>& errors)
{
    {
        QMutexLocker lock(&m_readerMutex);
        m_sourceInfo.reset();
    }
    SourceInfo& info = m_sourceInfo;
    info.setFilenames(files);
    info.lost_frames.clear();
    info.is_prores = false;
    if (!isRegularFile(info.file_name)) {
        errors[info.file_name] = EM_IMPORT_META_ERROR;
        logW(kModule, __FUNCTION__, __LINE__, "not a file: %s\n", info.file_name_utf8.c_str());
        return false;
    }
    info.media_type = media;

    int width = 0;
    int height = 0;
    const bool raw = SourceInfo::isMediaRaw(media);
    if (raw) {
        // Every file's DNG record; each unreadable file gets its own error entry.
        info.dng_infos.assign(size_t(files.size()), velmor::DNGInfo());
        for (int i = 0; i < files.size(); ++i) {
            velmor::DNGHelper dng;
            if (dng.parseDNGInfo(files.at(i).toUtf8().toStdString())) {
                info.dng_infos[size_t(i)] = dng.getDNGInfo();
            } else {
                errors[files.at(i)] = EM_IMPORT_META_ERROR;
                logW(kModule, __FUNCTION__, __LINE__, "no DNG metadata in %s\n", files.at(i).toUtf8().constData());
            }
        }
        // Entries the caller left in the map count too, so a RAW probe needs it empty on entry.
        if (!errors.isEmpty()) {
            return false;
        }
        info.dng_info = info.dng_infos.front();
        width = info.dng_info.width;
        height = info.dng_info.height;
        info.bit_depth = bitDepthFromWhiteLevel(info.dng_info.whiteLevel);
    }
    if (media == SourceInfo::MEDIA_TYPE_VIDEO) {
        m_videoInfo = velmor::BoxParser::getVelmorVideoInfo(info.file_name_utf8, true, true);
        const velmor::VideoInfo& v = m_videoInfo;
        if (v.frameCount < 1 || v.width <= 0 || v.height <= 0) {
            errors[info.file_name] = EM_IMPORT_META_ERROR;
            logW(kModule, __FUNCTION__, __LINE__, "no video frames in %s\n", info.file_name_utf8.c_str());
            return false;
        }
        m_videoTracks.assign(v.videoStreamIdx.begin(), v.videoStreamIdx.end());
        m_videoTrackCount = int(m_videoTracks.size());
        info.bit_depth = v.bitDepth == 10 ? 1 : 0;
        info.color_profile = 0;
        // Only 10-bit video gets a profile other than 0. A single non-zero byte in the IMAGE_STYLE
        // tag takes precedence over the stream's colour fields, and the transfer is tested before
        // the primaries, so a stream with 18 and 9 gets 2 rather than 1.
        if (v.bitDepth == 10) {
            const auto style = v.fixBox.tags.find("IMAGE_STYLE");
            if (style != v.fixBox.tags.end() && style->second && style->second->count() == 1
                && style->second->dataSize() >= 1 && style->second->data() && style->second->data()[0] != 0) {
                info.color_profile = style->second->data()[0];
            } else if (v.colorTransfer == 18) {
                info.color_profile = 2;
            } else if (v.colorPrimaries == 9) {
                info.color_profile = 1;
            }
        }
        info.frame_width = v.width;
        info.frame_height = v.height;
        info.display_width = v.resolutionWidth > 0 ? v.resolutionWidth : v.width;
        info.display_height = v.resolutionHeight > 0 ? v.resolutionHeight : v.height;
        videoLayout(v.width, v.height, v.fps, m_videoTrackCount, info.source_layout, info.lens_width, info.lens_height);
        info.video_fps = v.fps;
        info.record_fps = v.recordFps > 0 ? v.recordFps : v.fps;
        info.timestamp_fps = v.realFps > 0 ? v.realFps : v.fps;
        info.lost_frames.assign(v.droppedFrames.begin(), v.droppedFrames.end());
        std::sort(info.lost_frames.begin(), info.lost_frames.end());
        // Lost frames keep their places on the time line, so they add to both count and duration:
        // 300 stored frames with 3 lost at 30 fps make 303 frames and 0.1 s more.
        info.frame_count = int64_t(v.frameCount) + int64_t(info.lost_frames.size());
        info.duration = v.duration + (v.fps > 0 ? double(info.lost_frames.size()) / v.fps : 0.0);
        return true;
    }

    if (raw) {
        // Sizes and depth from the DNG record above.
    } else if (auto image = velmor::ImageCodecManager::instance()->parse(info.file_name_utf8)) {
        width = image->width;
        height = image->height;
        info.bit_depth = image->bitDepth == 8 ? 0 : 4;
        info.image_info = *image;
    } else {
        // The size from the studio's own header reader where it knows the
        // format (a decoder would read, and for a PNG keep, every chunk
        // first); a picture it refuses is not read.
        const std::vector<uint8_t> bytes = velmor::readImageToBuffer(info.file_name_utf8);
        const velmor::PictureHeader header = velmor::readPictureHeader(bytes.data(), bytes.size());
        // A refused picture leaves width and height at 0, which the size check below turns into an
        // error.
        if (!header.problem.empty()) {
            logW(kModule, __FUNCTION__, __LINE__, "picture %s refused: %s\n", info.file_name_utf8.c_str(),
                header.problem.c_str());
        } else if (header.format != velmor::PictureHeader::Unknown) {
            // The cap keeps the narrowing to int from wrapping: a header claiming 3000000000
            // pixels gives 2147483647, not a negative size.
            width = int(std::min<int64_t>(header.width, std::numeric_limits<int>::max()));
            height = int(std::min<int64_t>(header.height, std::numeric_limits<int>::max()));
            info.bit_depth = header.deep ? 4 : 0;
        } else {
            // A picture QImage cannot load is null with size 0 and fails at the size check. Its
            // depth() counts bits per pixel, not per channel.
            const QImage picture(info.file_name);
            width = picture.width();
            height = picture.height();
            info.bit_depth = picture.depth() == 24 || picture.depth() == 32 ? 0 : 4;
        }
    }
    if (width <= 0 || height <= 0) {
        qDebug() << "imread failed: " << info.file_name;
        errors[info.file_name] = EM_IMPORT_META_ERROR;
        return false;
    }
    velmor::ImageParser parser;
    parser.parse(info.file_name_utf8);
    info.exif_values = parser.exifValue();
    info.display_width = info.frame_width = width;
    info.display_height = info.frame_height = height;
    stillLayout(width, height, info.source_layout, info.lens_width, info.lens_height);
    // Each file of an interval set is one frame at a fixed 30 fps, so 90 files play for 3 s. Other
    // stills count as one frame however many files they have.
    if (media == SourceInfo::MEDIA_TYPE_INTERVAL || media == SourceInfo::MEDIA_TYPE_RAW_INTERVAL) {
        info.video_fps = info.record_fps = 30.0;
        info.frame_count = files.size();
    } else {
        info.frame_count = 1;
    }
    return true;
}
