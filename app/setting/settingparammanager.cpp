/*
 * Answers, for one edit configuration, which setting groups of each page apply. Each page's
 * isXValidate runs its group rule through anyGroup for the indices below the page's count and
 * stops at the first rule that holds. The rules read the configuration's source_info through the
 * small helpers below, which treat missing metadata as unstitched, without gyro and of no camera
 * type. An index a rule does not know answers false, so a caller may probe freely. No state is
 * kept between calls.
 */
#include "app/setting/settingparammanager.h"

#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QFileInfo>

namespace {

using K = SourceInfo::OrvaneMedia;

// Prefers file_name, then the first file of the first stream. Both list levels are tested before
// first() because calling first() on an empty Qt list is invalid; with no file at all the result
// is an empty string.
QString firstFile(const SourceInfo& info)
{
    if (!info.file_name.isEmpty()) {
        return info.file_name;
    }
    if (!info.stream_files.isEmpty() && !info.stream_files.first().isEmpty()) {
        return info.stream_files.first().first();
    }
    return QString();
}

// Counts the files of the first stream alone when the UTF-8 name list is empty, so two streams of
// three files each count as 3, not 6.
int fileCount(const SourceInfo& info)
{
    if (!info.file_names_utf8.empty()) {
        return int(info.file_names_utf8.size());
    }
    if (!info.stream_files.isEmpty()) {
        return info.stream_files.first().size();
    }
    return info.file_name.isEmpty() ? 0 : 1;
}

bool isStereoKind(const SourceInfo& info) { return info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO; }
bool isQuindleVr180Kind(const SourceInfo& info) { return info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180; }
// Neither the stereo camera's 3D media nor the second brand's VR180 media.
bool isOrdinaryKind(const SourceInfo& info) { return !isStereoKind(info) && !isQuindleVr180Kind(info); }

bool isStitched(const SourceInfo& info) { return info.metadata && info.metadata->stitched; }
bool hasGyro(const SourceInfo& info) { return info.metadata && info.metadata->hasImu; }

velmor::OrvaneType cameraType(const SourceInfo& info)
{
    return info.metadata ? info.metadata->type : velmor::ORVANE_TYPE_NONE;
}

int lensLayout(const SourceInfo& info) { return info.metadata ? info.metadata->layoutKind : 0; }

// The capture-mode tag is a byte string padded with NULs.
std::string captureMode(const SourceInfo& info)
{
    if (!info.metadata) {
        return std::string();
    }
    const std::string& mode = info.metadata->captureMode;
    // Without a NUL, find returns npos and substr keeps the whole string. The cut matters because
    // std::string compares NULs too: "interval" followed by padding would not equal "interval".
    return mode.substr(0, mode.find('\0'));
}

bool isFirstFileDng(const SourceInfo& info)
{
    // An empty path has an empty suffix and so answers false; "A.DNG" and "a.dng" both answer
    // true.
    return QFileInfo(firstFile(info)).suffix().compare(QStringLiteral("dng"), Qt::CaseInsensitive) == 0;
}

template <typename Rule>
bool anyGroup(const RenderConfig& config, int count, Rule rule)
{
    for (int group = 0; group < count; ++group) {
        if (rule(config, group)) {
            return true;
        }
    }
    return false;
}

} // namespace

int SettingParamManager::getStabGroupCount() { return 2; }

bool SettingParamManager::isStabGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    const bool video2 = info.media_type == SourceInfo::MEDIA_TYPE_VIDEO;
    switch (group) {
    case 0:
        // The first two kinds need the plain video media type and no timelapse. Ordinary media
        // need metadata that reports a gyro, so an ordinary file without metadata fails here.
        return (isStereoKind(info) && video2 && !info.is_timelapse)
            || (isQuindleVr180Kind(info) && video2 && !info.is_timelapse)
            || (isOrdinaryKind(info) && info.isVideo() && hasGyro(info) && !isStitched(info));
    case 1:
        // Here missing metadata does not exclude an item: it reads as unstitched, with an empty
        // capture mode and camera type NONE, and so passes these three tests.
        return !info.isSingleMedia() && info.isVideo() && !isStereoKind(info) && !info.is_timelapse
            && !isStitched(info) && captureMode(info) != "interval" && !info.isVR180Media()
            && cameraType(info) != velmor::ORVANE_TYPE_DREMI;
    default:
        return false;
    }
}

bool SettingParamManager::isStabValidate(const RenderConfig& config)
{
    return anyGroup(config, getStabGroupCount(), isStabGroupValidate);
}

int SettingParamManager::getMediaProcGroupCount() { return 5; }

// Index 2 has no case and falls to the default, so the loop over five groups gets false for it.
bool SettingParamManager::isMediaProcGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    switch (group) {
    case 0:
        return !isStereoKind(info);
    case 1:
        return isQuindleVr180Kind(info) || info.isVR180Media();
    case 3:
        return !isStereoKind(info) && info.isVideo();
    case 4:
        return isStereoKind(info) || info.isVR180Media();
    case 5: {
        // AI denoise of a lone RAW still; series of DNG8 or AEB files are merged
        // by their own pipelines. The OEM edition has no denoise model.
        if (!isFirstFileDng(info) || isStitched(info) || VePublicFunc::isDremi360Project()) {
            return false;
        }
        // baseName stops at the first dot. Two files starting with DNG8_0001.dng count as a series
        // and answer false, while that file alone answers true if the test above let it through.
        const QString base = QFileInfo(firstFile(info)).baseName();
        const bool series = fileCount(info) >= 2;
        return !(series && base.startsWith(QStringLiteral("DNG8"), Qt::CaseInsensitive))
            && !(series && base.startsWith(QStringLiteral("AEB"), Qt::CaseInsensitive));
    }
    default:
        return false;
    }
}

bool SettingParamManager::isMediaProcValidate(const RenderConfig& config)
{
    // Group 0 accepts whatever is not stereo and group 4 accepts stereo, so between them the
    // answer is true for every configuration.
    return anyGroup(config, getMediaProcGroupCount(), isMediaProcGroupValidate);
}

int SettingParamManager::getStitGroupCount() { return 3; }

bool SettingParamManager::isStitGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    const bool stitched = isStitched(info);
    switch (group) {
    case 0:
        // VR180 media pass even when already stitched; the three 360 kinds pass only while
        // unstitched.
        return info.isVR180Media()
            || ((info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_360
                    || info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360
                    || info.media_kind == SourceInfo::ORVANE_MEDIA_DREMI_360)
                && !stitched);
    case 1: {
        // The camera type comes from the metadata, so an item without metadata can pass only as
        // VR180 media.
        const velmor::OrvaneType type = cameraType(info);
        return info.isVR180Media()
            || (isOrdinaryKind(info)
                && (type == velmor::ORVANE_TYPE_KESTRA || type == velmor::ORVANE_TYPE_TARVO
                    || type == velmor::ORVANE_TYPE_TARVO_MAX)
                && !stitched);
    }
    case 2:
        // An unstitched ordinary item needs just one of three things: more than a single lens, the
        // panorama layout, or being an image. A single-lens video without that layout is therefore
        // refused, while a single-lens image is accepted.
        return isQuindleVr180Kind(info)
            || (isOrdinaryKind(info)
                && (info.isVR180Media()
                    || (!stitched
                        && (!info.isSingleMedia() || lensLayout(info) == velmor::EM_LAYOUT_PANORAMA_360
                            || info.isImage()))));
    default:
        return false;
    }
}

bool SettingParamManager::isStitValidate(const RenderConfig& config)
{
    return anyGroup(config, getStitGroupCount(), isStitGroupValidate);
}

int SettingParamManager::getDashboardGroupCount() { return 1; }

bool SettingParamManager::isDashboardGroupValidate(const RenderConfig& config, int group)
{
    // isEquiMode belongs to the edit configuration rather than the source, so the answer can
    // differ between two configurations of the same file.
    return group == 0 && config.source_info.isVideo() && !config.isEquiMode();
}

bool SettingParamManager::isDashboardValidate(const RenderConfig& config)
{
    return anyGroup(config, getDashboardGroupCount(), isDashboardGroupValidate);
}

int SettingParamManager::getColorGroupCount() { return 2; }

bool SettingParamManager::isColorGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    switch (group) {
    case 0:
        // Needs a video stream as well as a colour profile from 1 to 3; other profile numbers, 0
        // included, hide the group.
        return !info.isImage() && !info.isInterval() && info.video_stream
            && (info.color_profile == 1 || info.color_profile == 2 || info.color_profile == 3);
    case 1:
        // Independent of the colour profile, so a video with profile 0 can still keep the page
        // available through this group.
        return !isStereoKind(info) && !info.isImage() && !isFirstFileDng(info);
    default:
        return false;
    }
}

bool SettingParamManager::isColorValidate(const RenderConfig& config)
{
    return anyGroup(config, getColorGroupCount(), isColorGroupValidate);
}

int SettingParamManager::getAudioGroupCount() { return 1; }

bool SettingParamManager::isAudioGroupValidate(const RenderConfig& config, int group)
{
    return group == 0 && config.source_info.has_ambisonic;
}

bool SettingParamManager::isAudioValidate(const RenderConfig& config)
{
    return anyGroup(config, getAudioGroupCount(), isAudioGroupValidate);
}

int SettingParamManager::getLogoGroupCount() { return 1; }

bool SettingParamManager::isLogoGroupValidate(const RenderConfig& config, int group)
{
    const SourceInfo& info = config.source_info;
    return group == 0 && !isStereoKind(info) && !info.isSingleMedia() && !info.isVR180Media();
}

bool SettingParamManager::isLogoValidate(const RenderConfig& config)
{
    return anyGroup(config, getLogoGroupCount(), isLogoGroupValidate);
}
