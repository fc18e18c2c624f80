/*
 * Works out what an export writes besides its pixels: encoder and container, rate control,
 * spherical layout, capture time, the box block of tags and the photo metadata. The functions
 * share no mutable state, but their results fit together: the device from encodeDeviceFor selects
 * the branch in applyRateControl, and the file name gives a capture time in the text form that
 * movieTime parses. fixBoxBlock serialises its tags with the two helpers in the unnamed namespace.
 * Input that no rule covers mostly yields an empty or default result rather than an error.
 */
#include "app/processor/writerrules.h"

#include "app/project/data/exportrates.h"

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "base/velog.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/image/colorconverter.h"
#include "media_io/image/imagecodec.h"
#include "media_io/metadata/tag.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_type.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace writerrules {

namespace {
const char* kModule = "WriterWorker";

// Written byte by byte, lowest first, so the result does not depend on the host's byte order: 3
// becomes 03 00 00 00.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((v >> (8 * i)) & 0xff);
    }
    return s;
}

// A tag without serialised bytes gives an empty string, which the add step of fixBoxBlock passes
// over.
std::string tagBytes(const velmor::ve_common::Tag& tag)
{
    if (!tag.wholeTag()) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(tag.wholeTag()), tag.tagSize());
}
} // namespace

bool tenBitVideo(int outputColorSpace, int sourceMediaType, int sourceBitDepth)
{
    return exportrates::tenBitVideo(
        outputColorSpace, SourceInfo::isMediaImage(SourceInfo::MediaType(sourceMediaType)), sourceBitDepth);
}

int encodeDeviceFor(int videoCodec, int width, int cameraType, bool youtubeMetaData)
{
    // Width 8192 still gets device 4 and 8193 gets 0. applyRateControl uses a computed bitrate for
    // 4 and quality values for 0, unless bitrateType 3 brings its own bitrate.
    int device = (videoCodec != OutputInfo::CODEC_PRORES && width <= 8192) ? 4 : 0;
    if (cameraType == velmor::ORVANE_TYPE_ZELKO && youtubeMetaData) {
        device = 0;
    }
    return device;
}

void containerFor(int videoCodec, QString& suffix, std::string& encoder)
{
    if (videoCodec == OutputInfo::CODEC_PRORES) {
        suffix = ".MOV";
        encoder = "prores";
        return;
    }
    suffix = ".mp4";
    if (videoCodec == OutputInfo::CODEC_H264) {
        encoder = "libx264";
    } else if (videoCodec == OutputInfo::CODEC_H265) {
        encoder = "libx265";
    }
}

// The file stays in the target's directory under a dot name: clip.mp4 is written as
// .clip.mp4.writing beside it.
QString workingPathFor(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    return info.path() + "/." + info.fileName() + ".writing";
}

std::string containerFormatOf(const QString& suffix)
{
    QString name = suffix;
    if (name.startsWith('.')) {
        name.remove(0, 1);
    }
    return name.toUtf8().toStdString();
}

QString photoSuffixFor(int imageFormat, const QString& suffix)
{
    static const char* const suffixes[] = { ".jpg", ".png", ".tiff", ".bmp", ".dng", ".heic", ".avif", ".jxl", ".exr" };
    if (imageFormat >= 0 && imageFormat <= 8) {
        return QString::fromLatin1(suffixes[imageFormat]);
    }
    return suffix;
}

SphericalLayout sphericalLayoutFor(bool stereoCamera, bool youtubeMetaData, bool equi, bool vr180, bool single,
    int stereoMode, int width, int height)
{
    SphericalLayout l;
    // A stereo camera is settled first and never fills the map, whatever equi and vr180 say. With
    // the metadata wanted, mode 2 sets a 1:2 sample aspect and mode 3 keeps the default one.
    if (stereoCamera) {
        if (youtubeMetaData && stereoMode == 2) {
            l.sampleAspect = { 1, 2 };
            l.stereoLayout = 2;
        } else if (youtubeMetaData && stereoMode == 3) {
            l.stereoLayout = 2;
        }
        return l;
    }
    if (!equi) {
        if (vr180 && stereoMode == 2) {
            l.sampleAspect = { 1, 2 };
            l.stereoLayout = 2;
        }
        return l;
    }
    l.map["ProjectionType"] = "equirectangular";
    l.map["StereoMode"] = "mono";
    // A full sphere needs no crop fields, so it leaves with projection 1 and the two map entries
    // above.
    if (!vr180 && !single) {
        l.projection = 1;
        return l;
    }
    l.projection = 2;
    l.stereoLayout = (vr180 && stereoMode == 2) ? 2 : 1;
    if (vr180 && stereoMode == 2) {
        l.map["StereoMode"] = "left-right";
    }
    // The picture covers half of a panorama twice as wide. For 3840x1920 the full size is
    // 7680x1920 and the crop starts at 3840 / 2 = 1920, which centres it.
    l.map["FullPanoWidthPixels"] = std::to_string(2 * width);
    l.map["FullPanoHeightPixels"] = std::to_string(height);
    l.map["CroppedAreaImageWidthPixels"] = std::to_string(width);
    l.map["CroppedAreaImageHeightPixels"] = std::to_string(height);
    l.map["CroppedAreaLeftPixels"] = std::to_string(width / 2);
    l.map["CroppedAreaTopPixels"] = "0";
    return l;
}

double hardwareBitrate(int bitrateType, int width, int height, double fps, bool interval)
{
    if (interval) {
        // Frame rates under 30 do not lower the result: 24 fps keeps the factor 1, 60 fps doubles
        // it.
        return exportrates::levelBitrate8K(bitrateType) * std::max(1.0, fps / 30.0);
    }
    return exportrates::levelBitrate(bitrateType, double(width), double(height), fps);
}

void applyRateControl(velmor::ffmpeg::OutputStream& stream, const OutputInfo& output, int device, bool interval)
{
    using namespace velmor::ffmpeg;
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        if (output.prores >= 0 && output.prores <= 3) {
            stream.set(PRORES_CODEC_TYPE, exportrates::proResCodecType(output.prores));
        }
        return;
    }
    // Minimum rate, target rate and buffer size are equal, so the buffer holds one second of data
    // at the target rate.
    auto setRates = [&](long long r, long long maxRate) {
        stream.set(BIT_RATE, r);
        stream.config.minRate = r;
        stream.set(BUFFER_SIZE, r);
        stream.set(MAX_RATE, maxRate);
    };
    if (output.bitrateType == 3) {
        // The bitrate counts units of 2^20 bits: 50 gives 52428800, with a peak 30 percent higher.
        // The cast makes the product 64-bit, as 2048 units already exceed a 32-bit int.
        const long long r = (long long)output.bitrate * (1LL << 20);
        setRates(r, (long long)(1.3 * double(r)));
    } else if (device == 2 || device == 4) {
        const double r = hardwareBitrate(output.bitrateType, output.width, output.height, output.fps, interval);
        setRates((long long)r, (long long)(r * 1.3));
    } else {
        // Other devices are steered by quality, with one value for both CRF and QP; a type outside
        // 0 to 2 sets neither.
        if (output.bitrateType >= 0 && output.bitrateType <= 2) {
            stream.set(CRF, exportrates::qualityCrf(output.bitrateType));
            stream.set(QP, exportrates::qualityCrf(output.bitrateType));
        }
    }
}

std::string captureTimeFromFileName(const QString& firstFile)
{
    const QString name = QFileInfo(firstFile).fileName();
    static const QRegularExpression pattern(QStringLiteral("^Interval_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$"));
    if (!pattern.match(name).hasMatch()) {
        return {};
    }
    // The prefix Interval_ has 9 characters, so the date sits at 9 to 16 and the time at 18 to 23.
    // The digits are not checked against the calendar here: 12345678 becomes 1234-56-78, which
    // movieTime then rejects.
    const QString d = name.mid(9, 8), t = name.mid(18, 6);
    const QString text = d.mid(0, 4) + "-" + d.mid(4, 2) + "-" + d.mid(6, 2) + " " + t.mid(0, 2) + ":" + t.mid(2, 2)
        + ":" + t.mid(4, 2);
    return text.toStdString();
}

std::string captureTimeFrom(const std::string& boxContent, const TagMap& tags, const QString& firstFile)
{
    static const std::string kName = "VIDEO_CAPTIME";
    const size_t at = boxContent.find(kName);
    const auto tag = tags.find(kName);
    if (at != std::string::npos && tag != tags.end() && tag->second) {
        // The name opens the tag, so the header length is tagSize minus dataSize: sizes of 52 and
        // 20 put the text 32 bytes after the start of the name.
        const size_t start = at + (tag->second->tagSize() - tag->second->dataSize());
        // substr throws when its start lies past the end, hence the check; such a start is logged
        // and the file name is used instead.
        if (start <= boxContent.size()) {
            std::string text = boxContent.substr(start, std::min<size_t>(tag->second->dataSize(), boxContent.size() - start));
            const size_t nul = text.find('\0');
            if (nul != std::string::npos) {
                text.resize(nul);
            }
            return text;
        }
        logW(kModule, __FUNCTION__, __LINE__, "VIDEO_CAPTIME at %zu runs past the box content (%zu bytes)\n", at,
            boxContent.size());
    }
    return captureTimeFromFileName(firstFile);
}

std::string fixBoxBlock(const std::string& product, const std::string& sourceContent, const TagMap& sourceTags,
    bool stitched, int capacity, int* tagCount)
{
    using velmor::ve_common::Tag;
    std::string tags;
    int count = 0;
    // Four bytes are reserved for the tag count, so a 100-byte box has 96 for tags. A capacity of
    // 4 or less, negative ones included, leaves no room.
    const size_t room = capacity > 4 ? size_t(capacity) - 4 : 0;
    auto add = [&](const std::string& bytes, const char* name) {
        if (bytes.empty()) {
            return;
        }
        // A tag that does not fit is left out whole, and a later, smaller one may still go in.
        // Only added tags are counted, so the count matches the bytes that follow it.
        if (tags.size() + bytes.size() > room) {
            logW(kModule, __FUNCTION__, __LINE__, "tag %s (%zu bytes) does not fit the %d-byte box; left out\n", name,
                bytes.size(), capacity);
            return;
        }
        tags += bytes;
        ++count;
    };
    if (!product.empty()) {
        add(tagBytes(Tag("PRODUCT", "CHAR", 16, product)), "PRODUCT");
    }
    const size_t at = sourceContent.find("SW_VER");
    const auto sw = sourceTags.find("SW_VER");
    if (at != std::string::npos && sw != sourceTags.end() && sw->second) {
        // The source's bytes are copied as they stand, header included, and cut at the end of the
        // content when the tag claims more.
        const size_t n = std::min<size_t>(sw->second->tagSize(), sourceContent.size() - at);
        add(sourceContent.substr(at, n), "SW_VER");
    }
    if (stitched) {
        add(tagBytes(Tag("STITCHED", "U8", 1, 1)), "STITCHED");
        add(tagBytes(Tag("FOV", "U32", 1, 360)), "FOV");
    }
    if (tagCount) {
        *tagCount = count;
    }
    // Without room not even the count is written and the block is empty; with room but no tags it
    // is four zero bytes.
    if (room == 0) {
        return {};
    }
    return le32(uint32_t(count)) + tags;
}

bool movieTime(const std::string& captureTime, int startFrame, float fps, uint32_t& seconds)
{
    if (captureTime.empty()) {
        return false;
    }
    QDateTime t = QDateTime::fromString(QString::fromStdString(captureTime), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!t.isValid()) {
        return false;
    }
    // This relabels the parsed clock time as UTC without shifting it.
    t.setTimeSpec(Qt::UTC);
    if (fps > 0.f) {
        // The offset is cut to whole seconds: frame 100 at 30 fps adds 3. A rate of zero or less
        // adds nothing.
        t = t.addSecs(int(float(startFrame) / fps));
    }
    const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0, 0), Qt::UTC);
    // Seconds since the epoch of QuickTime and MP4 movie headers, reduced to their low 32 bits.
    seconds = uint32_t(uint64_t(epoch.secsTo(t)) & 0xffffffffu);
    return true;
}

std::vector<std::string> exifFilters(const QString& suffix)
{
    std::vector<std::string> keys = { "Exif.Thumbnail.JPEGInterchangeFormat",
        "Exif.Thumbnail.JPEGInterchangeFormatLength", "Exif.Photo.UserComment", "Exif.Photo.MakerNote",
        "Exif.Image.ImageDescription" };
    // The comparison is case-sensitive, so the suffix has to come in upper case with its dot.
    const bool tiff = suffix == ".TIFF" || suffix == ".TIF";
    if (suffix == ".DNG" || tiff) {
        for (const char* k : { "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample",
                 "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
                 "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
                 "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor", "Exif.Image.SampleFormat",
                 "Exif.Image.ColorMatrix1", "Exif.Image.ColorMatrix2", "Exif.SubImage1.ImageLength",
                 "Exif.SubImage1.ImageWidth" }) {
            keys.emplace_back(k);
        }
    }
    if (tiff) {
        keys.emplace_back("Exif.Image.DNGBackwardVersion");
        keys.emplace_back("Exif.Image.DNGVersion");
    }
    return keys;
}

MetaPairs panoramaMeta(const RenderConfig& config, bool prefixed, int outputWidth, int outputHeight)
{
    const std::string p = prefixed ? "Xmp.GPano." : "";
    const SourceInfo& info = config.source_info;
    const int type = info.metadata ? int(info.metadata->type) : -1;
    if (type == velmor::ORVANE_TYPE_ZELKO || !config.isEquiMode()) {
        return {};
    }
    if (info.isVR180Media() || info.isSingleMedia()) {
        // This branch takes the output size, the full-sphere one below the size in the
        // configuration. A width of 2880 gives a full width of 5760 and a left offset of 1440.
        const int w = outputWidth, h = outputHeight;
        return { { p + "StereoMode", info.isVR180Media() && config.stereo_mode == 2 ? "left-right" : "mono" },
            { p + "FullPanoWidthPixels", std::to_string(2 * w) }, { p + "FullPanoHeightPixels", std::to_string(h) },
            { p + "CroppedAreaImageWidthPixels", std::to_string(w) },
            { p + "CroppedAreaImageHeightPixels", std::to_string(h) },
            { p + "CroppedAreaLeftPixels", std::to_string(w / 2) }, { p + "CroppedAreaTopPixels", "0" },
            { p + "ProjectionType", "equirectangular" }, { p + "UsePanoramaViewer", "true" } };
    }
    const int w = config.dst_width, h = config.dst_height;
    return { { p + "FullPanoWidthPixels", std::to_string(w) }, { p + "FullPanoHeightPixels", std::to_string(h) },
        { p + "CroppedAreaImageWidthPixels", std::to_string(w) },
        { p + "CroppedAreaImageHeightPixels", std::to_string(h) }, { p + "CroppedAreaLeftPixels", "0" },
        { p + "CroppedAreaTopPixels", "0" }, { p + "ProjectionType", "equirectangular" },
        { p + "UsePanoramaViewer", "true" } };
}

velmor::ImageInfo codecRecord(
    const cv::Mat& image, const std::string& path, const std::vector<uint8_t>& exif, const std::vector<uint8_t>& xmp)
{
    velmor::ImageInfo info;
    if (image.empty()) {
        return info;
    }
    info.width = image.cols;
    info.height = image.rows;
    info.channels = image.channels();
    info.bitDepth = velmor::ColorHandler::fromCvDepth(image.depth());
    // The step includes any padding between rows, so it may exceed width times pixel size; a
    // cropped matrix keeps the step of its parent.
    info.rowBytes = int(image.step[0]);
    info.path = path;
    info.exif = exif;
    info.xmp = xmp;
    return info;
}

std::string photoComment(const std::string& product, bool photoSource, const std::string& swVersion, bool stitched)
{
    std::string c = "PRODUCT=" + product;
    if (photoSource) {
        c += " ";
        if (!swVersion.empty()) {
            c += "SW_VER=" + swVersion;
        }
    }
    // A stitched photo from a photo source with product X and version 2 gives PRODUCT=X SW_VER=2
    // STITCHED=1 FOV=360.
    if (stitched) {
        c += " STITCHED=1 ";
        c += "FOV=360";
    }
    return c;
}

} // namespace writerrules
