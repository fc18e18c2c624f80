/*
 * Turns one media item's stored data into the display strings of the information page.
 * informationLines drives the work: it picks the still or the video layout, then draws on small
 * formatters for exposure, codec and bit depth. The exposure helpers share one pattern, in which
 * exifText fetches the raw text, rational parses it, and an empty string means the value is
 * missing or unusable. exposureLine drops such empties, while informationLines keeps blank entries
 * for an unknown bit depth or codec. Nothing here holds state or changes the item.
 */
#include "app/setting/mediaproc/mediainformation.h"

#include "app/project/data/sourceinfo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFileInfo>

#include <cmath>
#include <cstdint>

namespace mediainfo {

namespace {

// Looks the name up in the two EXIF groups in turn. An empty entry in the first group does not end
// the search, so the second can still supply the value.
QString exifText(const std::map<std::string, std::string>& exif, const char* name)
{
    for (const char* group : { "Exif.Photo.", "Exif.Image." }) {
        const auto it = exif.find(std::string(group) + name);
        if (it != exif.end() && !it->second.empty()) {
            return QString::fromStdString(it->second).trimmed();
        }
    }
    return QString();
}

// A rational "n/d" as two numbers; false when it is not one.
bool rational(const QString& text, double& n, double& d)
{
    // A plain number such as "2.8" has no slash and is refused. Both outputs may already be
    // written when the result is false, and a zero denominator passes, so callers test the sign
    // and zero themselves.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        return false;
    }
    bool okN = false;
    bool okD = false;
    n = parts[0].trimmed().toDouble(&okN);
    d = parts[1].trimmed().toDouble(&okD);
    return okN && okD && std::isfinite(n) && std::isfinite(d);
}

// One decimal at most, cut or rounded, without a trailing ".0".
QString oneDecimal(double v, bool round)
{
    // Rounding turns -1/3 into -3.33 tenths, then -3, giving -0.3. When cutting, the tiny margin
    // away from zero keeps a product that lands just under a whole tenth from losing that tenth.
    const double cut = round ? std::round(v * 10.0) / 10.0 : std::trunc(v * 10.0 + (v >= 0 ? 1e-6 : -1e-6)) / 10.0;
    QString text = QString::number(cut, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    // A small negative value such as -0.04 rounds to negative zero, which may print with its sign.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// Example: "10/1000" divides evenly and reads "1/100s"; "3/100" does not, but 100 / 3 = 33 is at
// least 10, so it reads "1/33s"; "5/2" reads "2.50s".
QString exposureTime(const QString& text)
{
    double n = 0;
    double d = 0;
    if (!rational(text, n, d) || n <= 0 || d <= 0) {
        return QString(); // nothing, a zero or a negative time
    }
    const auto num = static_cast<uint64_t>(n);
    const auto den = static_cast<uint64_t>(d);
    // The casts drop fractions, so "0.5/1" becomes 0/1. Leaving here also protects the modulo and
    // division below from a zero divisor.
    if (num == 0 || den == 0) {
        return QString();
    }
    // Short times as a fraction 1/x; whatever is not close to one as seconds.
    if (den > num && (den % num == 0 || den / num >= 10)) {
        return QStringLiteral("1/%1s").arg(den / num);
    }
    // Cuts to hundredths. For 29/100 the product can come out as 28.999999999999996, and without
    // the margin the text would be 0.28 instead of 0.29.
    const double seconds = std::trunc(n / d * 100.0 + 1e-6) / 100.0;
    return QString::number(seconds, 'f', 2) + QLatin1Char('s');
}

// Values are cut, not rounded: "179/100" reads "f/1.7". Below ten the decimal stays even when it
// is zero, so "2/1" reads "f/2.0", while "11/1" goes through oneDecimal and reads "f/11".
QString fNumber(const QString& text)
{
    double a = 0;
    double b = 0;
    if (!rational(text, a, b) || b == 0 || a <= 0) {
        return QString();
    }
    const double v = a / b;
    // f/1.8, f/2.0 below ten; whole numbers above (f/11, f/16).
    if (v >= 10.0) {
        return QStringLiteral("f/") + oneDecimal(v, false);
    }
    return QStringLiteral("f/") + QString::number(std::trunc(v * 10.0 + 1e-6) / 10.0, 'f', 1);
}

QString exposureBias(const QString& text)
{
    double n = 0;
    double d = 0;
    // Unlike time and aperture, a zero numerator is a real value here: "0/1" reads "0EV". Only a
    // zero denominator is refused.
    if (!rational(text, n, d) || d == 0) {
        return QString();
    }
    // Biases come in thirds of a stop: -1/3 reads -0.3EV, 2/3 reads 0.7EV.
    return oneDecimal(n / d, true) + QStringLiteral("EV");
}

// Interval shots are listed like photos in every family. A timelapse is too, except in the Orvane
// family, where it gets the video lines.
bool isStillGroup(const SourceInfo& info, Family family)
{
    const bool still = info.isImage() || info.media_type == SourceInfo::MEDIA_TYPE_INTERVAL
        || info.media_type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
    return still || (family != Family::Orvane && info.is_timelapse);
}

// Indexed by SourceInfo::bit_depth, which is a position and not a number of bits: 1 means "10bit".
// The range test in informationLines must match the number of entries.
const char* const kBitDepths[] = { "8bit", "10bit", "12bit", "14bit", "16bit" };

} // namespace

// Any media kind not tested here falls into the Orvane family.
Family familyOf(const SourceInfo& info)
{
    if (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        return Family::Zelko;
    }
    if (info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180) {
        return Family::Quindle;
    }
    return Family::Orvane;
}

QString exposureLine(const std::map<std::string, std::string>& exif)
{
    QStringList parts;
    const QString iso = exifText(exif, "ISOSpeedRatings");
    if (!iso.isEmpty()) {
        parts << QStringLiteral("ISO %1").arg(iso);
    }
    // Fixes the order of the parts after ISO. With time "10/1000", aperture "28/10" and nothing
    // else, the result is "1/100s, f/2.8", with no stray comma.
    for (const QString& value : { exposureTime(exifText(exif, "ExposureTime")), fNumber(exifText(exif, "FNumber")),
             exposureBias(exifText(exif, "ExposureBiasValue")) }) {
        if (!value.isEmpty()) {
            parts << value;
        }
    }
    return parts.join(QStringLiteral(", "));
}

QString codecName(int codecId, Family family)
{
    switch (codecId) {
    case AV_CODEC_ID_H264:
        return family == Family::Orvane ? QStringLiteral("H264") : QStringLiteral("AVC");
    case AV_CODEC_ID_HEVC:
        return QStringLiteral("HEVC");
    case AV_CODEC_ID_PRORES:
        return QStringLiteral("ProRes");
    case AV_CODEC_ID_VP9:
        return QStringLiteral("VP9");
    case AV_CODEC_ID_AV1:
        return QStringLiteral("AV1");
    default:
        return QString();
    }
}

QString modelName(int cameraType, const std::map<std::string, std::string>& exif)
{
    // The position in the table is the camera type, so entries may not be reordered, and the bound
    // in the test below has to follow the table's length.
    static const char* const names[] = { "Orvane", "Orvane Kestra", "Orvane Vikra", "Orvane Plimo", "Orvane Tarvo",
        "Orvane Zelko", "Quindle", "Orvane Tarvo Max" };
    if (cameraType >= 0 && cameraType < 8) {
        return QString::fromLatin1(names[cameraType]);
    }
    const auto it = exif.find("Exif.Image.Model");
    return it == exif.end() ? QString() : QString::fromStdString(it->second).trimmed();
}

QString modelLine(const QString& name, const QString& firmware)
{
    if (name.isEmpty()) {
        return firmware;
    }
    if (firmware.isEmpty()) {
        return name;
    }
    return name + QStringLiteral(" , ") + firmware;
}

// The order of the entries is the order of display. The number of entries varies with the item, so
// a caller can't find a given line by a fixed index.
QStringList informationLines(const SourceInfo& info, Family family)
{
    QStringList lines;
    const bool still = isStillGroup(info, family);
    int width = family == Family::Quindle ? info.frame_width : info.display_width;
    const int height = family == Family::Quindle ? info.frame_height : info.display_height;
    // For this media kind a video that is not single-lens is listed at twice its display width:
    // 2880x2880 reads "5760x2880".
    if (family == Family::Orvane && !SourceInfo::isMediaImage(info.media_type) && !info.isSingleMedia()
        && info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_360) {
        width *= 2;
    }
    lines << QStringLiteral("%1x%2").arg(width).arg(height);
    if (!still) {
        // Six significant digits without trailing zeros: 29.97002997 reads "29.97FPS" and 30.0
        // reads "30FPS".
        lines << QString::number(info.video_fps, 'g', 6) + QStringLiteral("FPS");
    }
    lines << (info.bit_depth >= 0 && info.bit_depth < 5 ? QString::fromLatin1(kBitDepths[info.bit_depth]) : QString());

    const bool boost = info.metadata && info.metadata->hdr;
    const auto* stream = info.video_stream.get();
    if (still) {
        lines << QFileInfo(info.file_name).suffix().toUpper();
        lines << exposureLine(info.exif_values);
        if (boost) {
            lines << QStringLiteral("DR Boost");
        }
    } else if (stream) {
        // Profile 0 gives Rec.709, SDR, Normal; 1 gives Rec.2020, VM-Log with no range line; 2
        // gives Rec.2020, HLG, Normal; 3 gives Rec.2020, HLG, Pro.
        const int style = info.color_profile;
        if (family == Family::Orvane) {
            lines << (style == 0 ? QStringLiteral("Rec.709") : QStringLiteral("Rec.2020"));
            if (style == 0) {
                lines << QStringLiteral("SDR");
            } else if (style == 2 || style == 3) {
                lines << QStringLiteral("HLG");
            }
            lines << (style == 1 ? QStringLiteral("VM-Log") : style == 3 ? QStringLiteral("Pro") : QStringLiteral("Normal"));
            if (boost) {
                lines << QStringLiteral("DR Boost");
            }
        } else {
            const AVCodecParameters* par = stream->codecParameters;
            // Without codec parameters both values are 0, which matches none of the constants
            // below: no primaries line is added and the range reads SDR.
            const int primaries = par ? int(par->color_primaries) : 0;
            const int transfer = par ? int(par->color_trc) : 0;
            if (primaries == AVCOL_PRI_BT709) {
                lines << QStringLiteral("Rec.709");
            } else if (primaries == AVCOL_PRI_BT2020) {
                lines << QStringLiteral("Rec.2020");
            }
            lines << (transfer == AVCOL_TRC_ARIB_STD_B67 ? QStringLiteral("HLG") : QStringLiteral("SDR"));
        }
    }
    lines << (still || !stream ? QString() : codecName(stream->codecId, family));
    return lines;
}

} // namespace mediainfo
