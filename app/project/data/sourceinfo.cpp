/*
 * Answers questions about one imported source: whether it is video, image, raw or panoramic, what
 * frame size it yields and whether hardware decoding suits it. Most answers come from the media
 * type and kind stored in the record; a few also read the shared metadata, and those check the
 * pointer before using it. The setters keep the QString name and its UTF-8 copies in step.
 */
#include "app/project/data/sourceinfo.h"

#include "app/project/data/recordmetatypes.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QFileInfo>

// Both pointers start on fresh default objects, so a new record can be read before any metadata is
// loaded.
SourceInfo::SourceInfo()
    : metadata(QSharedPointer<velmor::OrvaneMetadata>::create())
    , imu_info(QSharedPointer<velmor::ImuInfo>::create())
{
}

bool SourceInfo::isVideo() const
{
    // Interval sequences count as video here but not in isVideo2(), so choose between the two by
    // whether a sequence of stills should qualify.
    return media_type == MEDIA_TYPE_VIDEO || isInterval();
}

bool SourceInfo::isVideo2() const
{
    return media_type == MEDIA_TYPE_VIDEO;
}

bool SourceInfo::isInterval() const
{
    return media_type == MEDIA_TYPE_INTERVAL || media_type == MEDIA_TYPE_RAW_INTERVAL;
}

bool SourceInfo::isImage() const
{
    switch (media_type) {
    case MEDIA_TYPE_IMAGE:
    case MEDIA_TYPE_RAW:
    case MEDIA_TYPE_RAW_BURST:
    case MEDIA_TYPE_IMAGE_BRACKET:
    case MEDIA_TYPE_RAW_BRACKET:
    case MEDIA_TYPE_IMAGE_PAIR:
    case MEDIA_TYPE_RAW_PAIR:
        return true;
    default:
        return false;
    }
}

// Depends on the order of the enum: a type declared after MEDIA_TYPE_RAW_PAIR is not counted until
// the upper bound is moved.
bool SourceInfo::isMediaImage(MediaType type)
{
    // Interval sequences count as image media here.
    return type > MEDIA_TYPE_NONE && type <= MEDIA_TYPE_RAW_PAIR && type != MEDIA_TYPE_VIDEO;
}

bool SourceInfo::isMediaRaw(MediaType type)
{
    switch (type) {
    case MEDIA_TYPE_RAW:
    case MEDIA_TYPE_RAW_BURST:
    case MEDIA_TYPE_RAW_BRACKET:
    case MEDIA_TYPE_RAW_INTERVAL:
    case MEDIA_TYPE_RAW_PAIR:
        return true;
    default:
        return false;
    }
}

bool SourceInfo::isMediaMultiSource(MediaType type)
{
    switch (type) {
    case MEDIA_TYPE_RAW_BURST:
    case MEDIA_TYPE_IMAGE_BRACKET:
    case MEDIA_TYPE_RAW_BRACKET:
    case MEDIA_TYPE_IMAGE_PAIR:
    case MEDIA_TYPE_RAW_PAIR:
        return true;
    default:
        return false;
    }
}

bool SourceInfo::isMediaPanorama(OrvaneMedia kind)
{
    switch (kind) {
    case ORVANE_MEDIA_ORVANE_360:
    case ORVANE_MEDIA_KESTRA_360:
    case ORVANE_MEDIA_BRESK_360:
    case ORVANE_MEDIA_TARVO_360:
    case ORVANE_MEDIA_QUINDLE_360:
    case ORVANE_MEDIA_TARVO_MAX_360:
    case ORVANE_MEDIA_DREMI_360:
        return true;
    default:
        return false;
    }
}

bool SourceInfo::isSingleMedia() const
{
    switch (media_kind) {
    case ORVANE_MEDIA_TARVO_SINGLE:
    case ORVANE_MEDIA_QUINDLE_SINGLE:
    case ORVANE_MEDIA_TARVO_MAX_SINGLE:
    case ORVANE_MEDIA_DREMI_SINGLE:
        return true;
    default:
        return false;
    }
}

bool SourceInfo::isVR180Media() const
{
    switch (media_kind) {
    case ORVANE_MEDIA_ORVANE_VR180:
    case ORVANE_MEDIA_QUINDLE_VR180:
    case ORVANE_MEDIA_TARVO_MAX_VR180:
        return true;
    default:
        return false;
    }
}

bool SourceInfo::is180Video() const
{
    return media_type == MEDIA_TYPE_VIDEO && isSingleMedia();
}

bool SourceInfo::isVR360Video() const
{
    // The layout comes from the metadata, not from media_kind as in isMediaPanorama(), so a record
    // without metadata gives false.
    return media_type == MEDIA_TYPE_VIDEO && metadata && metadata->layoutKind == velmor::EM_LAYOUT_PANORAMA_360;
}

bool SourceInfo::supportAmbisonic() const
{
    if (media_type != MEDIA_TYPE_VIDEO || is_timelapse) {
        return false;
    }
    // The first kind qualifies without metadata; the other is recognised only through it.
    return media_kind == ORVANE_MEDIA_TARVO_360 || (metadata && metadata->type == velmor::ORVANE_TYPE_TARVO_MAX);
}

bool SourceInfo::isBmff() const
{
    // Only the text after the last dot is compared, in upper case, so "a.b.heic" matches; the file
    // itself is not opened.
    const QString suffix = QFileInfo(file_name).suffix().toUpper();
    return suffix == QLatin1String("HEIC") || suffix == QLatin1String("AVIF") || suffix == QLatin1String("JXL");
}

std::pair<int, int> SourceInfo::getResolution() const
{
    // Unstitched two-lens layouts are reported at double width: a lens_width of 2880 gives 5760,
    // while stitched material or missing metadata keeps 2880.
    int width = lens_width;
    if (metadata && !metadata->stitched
        && (metadata->layoutKind == velmor::EM_LAYOUT_PANORAMA_360
            || metadata->layoutKind == velmor::EM_LAYOUT_STEREO_180)) {
        width *= 2;
    }
    return { width, lens_height };
}

bool SourceInfo::isNvdecSupported(int gpuSeries) const
{
    // The tests run from the highest series down, so each one handles only what the earlier ones
    // let through. At 7000 with bit_depth 1, a width of 3839 passes and 3840 does not; at 5000 the
    // limit is 1920 for any bit depth.
    if (gpuSeries >= 8000) {
        return true;
    }
    if (gpuSeries >= 6000) {
        return !(bit_depth == 1 && lens_width >= 3840);
    }
    if (gpuSeries >= 4000) {
        return lens_width <= 1920;
    }
    return false;
}

bool SourceInfo::operator==(const SourceInfo& other) const
{
    // Identity is the index alone, so two records that were both reset (index -1) compare equal
    // whatever else they hold.
    return source_index == other.source_index;
}

void SourceInfo::reset()
{
    media_type = MEDIA_TYPE_NONE;
    media_kind = ORVANE_MEDIA_NONE;
    decode_device = DECODE_DEVICE_CPU;
    source_layout = SOURCE_LAYOUT_SINGLE;
    bit_depth = 0;
    file_name = QString("");
    file_name_utf8.clear();
    source_index = -1;
}

void SourceInfo::setFilename(const QString& name)
{
    setFilenames(QStringList { name });
}

void SourceInfo::setFilenames(const QStringList& names)
{
    // The first name becomes the main one and also stays first in file_names_utf8. An empty list
    // leaves an empty name and no entries, whereas setFilename() with an empty string leaves one
    // empty entry.
    file_name = names.isEmpty() ? QString("") : names.first();
    file_name_utf8 = file_name.toUtf8().toStdString();
    file_names_utf8.clear();
    file_names_utf8.reserve(size_t(names.size()));
    for (const QString& name : names) {
        file_names_utf8.push_back(name.toUtf8().toStdString());
    }
}

namespace {
// Programs that link the records get them registered before main().
const int kRegistered = (registerRecordMetaTypes(), 0);
} // namespace
