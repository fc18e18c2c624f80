/*
 * Turns a source item's stream, depth and exposure data into the texts of a summary widget. fill
 * does the work and calls colorText and encodeFormat only for a video with a stream; stills,
 * timelapses and intervals take the bit depth and exposure path.
 */
#include "app/setting/page/stereosourcesummary.h"

#include "app/project/data/sourceinfo.h"
#include "app/setting/mediaproc/mediainformation.h"
#include "app/setting/page/legacypagekit.h"
#include "app/setting/page/orvanesettingpage.h"
#include "app/setting/page/sourceInformation/sourceinformationwidget.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QFileInfo>

namespace stereosummary {

QString colorText(int depth, int primaries, int transfer)
{
    QString text = OrvaneSettingPage::bitDepthText(depth);
    if (primaries == 1) {
        text += QStringLiteral(", Rec.709");
    } else if (primaries == 2) {
        text += QStringLiteral(", Rec.2020");
    }
    text += transfer == 3 ? QStringLiteral(", HLG") : QStringLiteral(", SDR");
    return text;
}

QString encodeFormat(int codecId)
{
    const QString name = mediainfo::codecName(codecId, mediainfo::Family::Zelko);
    return name.isEmpty() ? legacypage::lang("Setting_FileInfo_Unknown") : name;
}

void fill(SourceInformationWidget* summary, const SourceInfo& source, bool isPhoto)
{
    if (!summary) {
        return;
    }
    const bool noFormat = source.is_timelapse || source.isInterval();
    summary->setPhotoOrVideo(isPhoto, noFormat);
    summary->setResolutionFps(source.display_width, source.display_height, static_cast<float>(source.video_fps),
        !noFormat && !isPhoto);
    summary->setPath(source.file_name);
    const QString fileType = QFileInfo(source.file_name).suffix().toUpper();
    // An item without metadata counts as not HDR.
    const bool hdr = source.metadata && source.metadata->hdr;

    // These defaults stay for a video without a stream: the colour reads as unknown and the encode
    // format is empty.
    QString color = legacypage::lang("Setting_FileInfo_Unknown");
    QString format;
    if (noFormat || isPhoto) {
        // For these items the colour text is the bit depth alone, and the encode format stays
        // empty while the file type is still set.
        color = OrvaneSettingPage::bitDepthText(source.bit_depth);
        summary->setExposureParameter(OrvaneSettingPage::exposureText(source.exif_values, hdr));
    } else if (source.video_stream) {
        const auto& config = source.video_stream->config;
        format = encodeFormat(source.video_stream->codecId);
        color = colorText(source.bit_depth, config.colorPrimaries, config.colorTransfer);
    }
    summary->setColorRange(color);
    summary->setEncodeFormatAndFileType(format, fileType);
    // The height is calculated last, when every text has been set.
    summary->setFixedHeight(summary->calculateHeight());
}

} // namespace stereosummary
