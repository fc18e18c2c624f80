/*
 * Derives an export's file names and format traits from its settings: the output type decides
 * whether the image format or the video codec gives the suffix, and both path methods build on
 * that suffix, so a new format needs its case there first.
 */
#include "app/project/data/outputinfo.h"

QString OutputInfo::suffix() const
{
    if (outputType == OUTPUT_IMAGE) {
        switch (imageFormat) {
        case IMAGE_JPEG:
            return QStringLiteral("jpg");
        case IMAGE_PNG:
            return QStringLiteral("png");
        case IMAGE_TIFF:
            return QStringLiteral("tiff");
        case IMAGE_BMP:
            return QStringLiteral("bmp");
        case IMAGE_DNG:
            return QStringLiteral("dng");
        case IMAGE_HEIC:
            return QStringLiteral("heic");
        case IMAGE_AVIF:
            return QStringLiteral("avif");
        case IMAGE_JXL:
            return QStringLiteral("jxl");
        case IMAGE_EXR:
            return QStringLiteral("exr");
        default:
            return QString("");
        }
    }
    if (outputType == OUTPUT_VIDEO) {
        switch (videoCodec) {
        case CODEC_H264:
        case CODEC_H265:
            return QStringLiteral("mp4");
        case CODEC_PRORES:
            return QStringLiteral("mov");
        default:
            return QString("");
        }
    }
    return QString("");
}

QString OutputInfo::filePath() const
{
    // An unlisted format still leaves the dot standing: folder "/out" and name "clip" with an
    // empty suffix give "/out/clip.".
    return outputFolder + QLatin1Char('/') + fileName + QLatin1Char('.') + suffix();
}

bool OutputInfo::isBmff() const
{
    // Looks at imageFormat alone, so the answer means something for an image export; a video's
    // imageFormat field still holds a value, IMAGE_JPEG by default.
    return imageFormat == IMAGE_HEIC || imageFormat == IMAGE_AVIF || imageFormat == IMAGE_JXL;
}

bool OutputInfo::isRaw() const
{
    return imageFormat == IMAGE_TIFF || imageFormat == IMAGE_DNG || imageFormat == IMAGE_EXR;
}

QString OutputInfo::writtenFilePath() const
{
    if (outputType == OUTPUT_VIDEO && videoCodec == CODEC_PRORES) {
        return outputFolder + QStringLiteral("/") + fileName + QStringLiteral(".MOV");
    }
    return filePath();
}
