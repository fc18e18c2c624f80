/*
 * Holds two fixed tables of "WxH" texts, one keyed by source class and one by aspect ratio, and
 * answers size questions from them. A caller classes its source with switchResolution or its ratio
 * with switchRatio, then passes the result to getResolutionList or to the minimum and maximum
 * lookups. Those lookups take the last and first entry of a list, so the tables must stay sorted
 * from largest to smallest. A key without a table entry is logged and gives an empty list or a
 * zero size.
 */
#include "app/outputsetting/outputdatatool.h"

#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDebug>
#include <QMap>
#include <QStringList>

#include <cmath>

namespace {

// Built once, on the first call, and handed out by reference. A new class needs a row here as well
// as a branch in switchResolution; without the row its list is empty and its maximum is (0, 0).
const QMap<int, QList<QString>>& equiMap()
{
    static const QMap<int, QList<QString>> map {
        { RESOLUTION_960, { "1920x960" } },
        { RESOLUTION_1920, { "3840x1920", "2880x1440", "2160x1080", "1920x960" } },
        { RESOLUTION_2160, { "3840x1920", "2880x1440", "2160x1080", "1920x960" } },
        { RESOLUTION_7680, { "7680x3840", "5760x2880", "3840x1920", "2880x1440", "1920x960" } },
        { RESOLUTION_5760, { "5760x2880", "3840x1920", "2880x1440", "1920x960" } },
        { RESOLUTION_5760X1440, { "3840x1920", "2880x1440", "1920x960" } },
        { RESOLUTION_11136, { "11136x5568", "7680x3840", "5760x2880", "3840x1920", "2880x1440", "1920x960" } },
        { RESOLUTION_13888, { "13888x6944", "6944x3472" } },
        { RESOLUTION_6944_PHOTO, { "6944x3472" } },
        { RESOLUTION_13824_2X1, { "13824x6912" } },
        { RESOLUTION_13824_16X9, { "13824x7776" } },
        { RESOLUTION_13824_OTHER, { "6912x6912" } },
        { RESOLUTION_SQUARE, { "3840x3840" } },
        { RESOLUTION_7680_16X9, { "7680x4320", "5760x3240", "3840x2160" } },
        { RESOLUTION_5760_16X9, { "5760x3240", "3840x2160" } },
        { RESOLUTION_3840_16X9, { "3840x2160" } },
    };
    return map;
}

// Both sides of an entry are even, so some sizes only approximate their ratio: 2160 wide at 16:9
// would need a height of 1215 and is listed with 1216, the value nearestEven gives.
const QMap<int, QList<QString>>& reframeMap()
{
    static const QMap<int, QList<QString>> map {
        { RATIO_16X9, { "3840x2160", "2880x1620", "2160x1216", "1920x1080" } },
        { RATIO_9X16, { "2160x3840", "1620x2880", "1216x2160", "1080x1920" } },
        { RATIO_2X1, { "7680x3840", "5760x2880", "4320x2160", "3840x1920" } },
        { RATIO_4X3, { "3840x2880", "2880x2160", "2160x1620", "1920x1440" } },
        { RATIO_3X4, { "2880x3840", "2160x2880", "1620x2160", "1440x1920" } },
        { RATIO_1X1, { "3840x3840", "2880x2880", "2160x2160", "1920x1920" } },
        { RATIO_235X1, { "3840x1634", "2880x1226", "2160x920", "1920x818" } },
    };
    return map;
}

// qFuzzyCompare lets floats differ by about one part in 100,000. So 1.77778 counts as 16:9, but
// 3840 / 1634 = 2.35006 does not count as 2.35: a ratio recomputed from a rounded size may match
// nothing.
bool sameRatio(float ratio, float reference)
{
    return qFuzzyCompare(ratio, reference);
}

} // namespace

QList<QString> OutputDataToolPrivate::getResolutionList(const QList<QString>& list)
{
    QList<QString> result;
    for (const QString& entry : list) {
        // Only the number of parts counts: "1920x" passes with an empty second part, while "1920"
        // and "1x2x3" are dropped.
        if (entry.split('x', Qt::KeepEmptyParts).size() == 2) {
            result.append(entry);
        }
    }
    return result;
}

QList<QString> OutputDataTool::getResolutionList(EM_RESOLUTION_TYPE type, bool checkFormat)
{
    const auto& map = equiMap();
    if (!map.contains(type)) {
        qWarning() << "getResolutionList" << QString("equi map not contains the type:%1").arg(int(type));
        return {};
    }
    return checkFormat ? OutputDataToolPrivate::getResolutionList(map.value(type)) : map.value(type);
}

QList<QString> OutputDataTool::getResolutionList(EM_RATIO_TYPE ratio, bool checkFormat)
{
    const auto& map = reframeMap();
    if (!map.contains(ratio)) {
        qWarning() << "getResolutionList" << QString("reframe map not contains the type:%1").arg(int(ratio));
        return {};
    }
    return checkFormat ? OutputDataToolPrivate::getResolutionList(map.value(ratio)) : map.value(ratio);
}

QList<QString> OutputDataTool::getResolutionList(const QSize& size)
{
    // Orientation is lost here: 1080 by 1920 gives "1920x1080".
    return { QString("%1x%2").arg(qMax(size.width(), size.height())).arg(qMin(size.width(), size.height())) };
}

// The width picks the branch; height, ratio, camera or media kind then refine it. A source that no
// branch takes stays RESOLUTION_NONE, for which getResolutionList logs a warning and returns an
// empty list.
EM_RESOLUTION_TYPE OutputDataTool::switchResolution(const RenderConfig& config)
{
    const SourceInfo& info = config.source_info;
    const auto [w, h] = info.getResolution();
    const float r = config.aspect_ratio;
    const int camera = info.metadata ? int(info.metadata->type) : int(velmor::ORVANE_TYPE_NONE);
    const int kind = int(info.media_kind);
    const bool is16x9 = sameRatio(r, 16.0f / 9.0f);
    const bool is2x1 = sameRatio(r, 2.0f);

    EM_RESOLUTION_TYPE type = RESOLUTION_NONE;
    if (w == 3840 && camera != velmor::ORVANE_TYPE_QUINDLE) {
        if (info.isSingleMedia()) {
            type = RESOLUTION_SQUARE;
        } else {
            // Height decides for the remaining sources of this width: 3840x3840 gets the 7680
            // list, 3840x1920 the 1920 list, whose largest entry is 3840x1920 as well.
            type = h >= 3840 ? RESOLUTION_7680 : RESOLUTION_1920;
        }
    } else if (w == 3840) {
        type = is16x9 ? RESOLUTION_3840_16X9 : (is2x1 ? RESOLUTION_1920 : RESOLUTION_SQUARE);
    } else if (w == 960) {
        type = RESOLUTION_960;
    } else if (w == 1920) {
        type = RESOLUTION_1920;
    } else if (w == 2160) {
        type = RESOLUTION_2160;
    } else if (w == 11136) {
        type = RESOLUTION_11136;
    } else if (w == 13888) {
        type = RESOLUTION_13888;
    } else if (w == 5760) {
        // The height of 1440 is tested before the ratio, so 5760x1440 keeps its own class whatever
        // aspect_ratio says.
        type = h == 1440 ? RESOLUTION_5760X1440 : (is16x9 ? RESOLUTION_5760_16X9 : RESOLUTION_5760);
    } else if (w == 7680) {
        type = sameRatio(r, 1.0f) ? RESOLUTION_SQUARE : (is16x9 ? RESOLUTION_7680_16X9 : RESOLUTION_7680);
    } else if (w == 13824) {
        type = is16x9 ? RESOLUTION_13824_16X9 : (is2x1 ? RESOLUTION_13824_2X1 : RESOLUTION_13824_OTHER);
    } else if (w == 6944 && h == 3472 && kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360) {
        // The sizes in this branch and the next two are classed by the table size that normalise
        // in isUseOriginResolution maps them to: 6944x3472 to 7680x3840, 5120x2560 to 5760x2880,
        // 3472x1736 to 3840x1920. The exception is a 6944x3472 image, which has a list of its own.
        // Keep both places in step.
        type = info.isImage() ? RESOLUTION_6944_PHOTO : RESOLUTION_7680;
    } else if (w == 5120 && h == 2560 && kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360) {
        type = RESOLUTION_5760;
    } else if (w == 3472 && h == 1736 && kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360) {
        type = RESOLUTION_1920;
    } else if (w == 3472 && h == 3472) {
        type = camera == velmor::ORVANE_TYPE_TARVO_MAX ? RESOLUTION_SQUARE : RESOLUTION_NONE;
    }

    // Sources of 60 frames per second get the smaller list.
    if (type == RESOLUTION_7680 && kind == SourceInfo::ORVANE_MEDIA_KESTRA_360
        && std::fabs(info.video_fps - 60.0) <= 0.5) {
        // The window runs from 59.5 to 60.5, so 59.94 is included. The two lists differ only in
        // "7680x3840", which is the entry taken away.
        type = RESOLUTION_5760;
    }
    return type;
}

EM_RATIO_TYPE OutputDataTool::switchRatio(float ratio)
{
    static const std::pair<float, EM_RATIO_TYPE> order[] = {
        { 2.0f, RATIO_2X1 },
        { 16.0f / 9.0f, RATIO_16X9 },
        { 0.5625f, RATIO_9X16 },
        { 4.0f / 3.0f, RATIO_4X3 },
        { 0.75f, RATIO_3X4 },
        { 1.0f, RATIO_1X1 },
        { 2.35f, RATIO_235X1 },
    };
    // The references lie much further apart than the tolerance of sameRatio, so at most one can
    // match and their order does not affect the result.
    for (const auto& [reference, type] : order) {
        if (sameRatio(ratio, reference)) {
            return type;
        }
    }
    return RATIO_NONE;
}

QSize OutputDataTool::parseSize(const QString& text, const char* operation)
{
    const QStringList parts = text.split('x', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qWarning() << operation << "resolution size is not 2";
        return QSize(0, 0);
    }
    // toInt gives 0 for a part that is not a number, without a warning: "1920x" becomes (1920, 0).
    return QSize(parts[0].toInt(), parts[1].toInt());
}

// The long side is cut to a whole number, not rounded or made even: 16:9 gives 240 * 1.7778 =
// 426.67, so (426, 240), and 9:16 gives (240, 426). NaN fails the first test and takes the second
// path.
QSize OutputDataTool::getMinResolution(float ratio)
{
    if (ratio >= 1.0f) {
        const float width = 240.0f * ratio;
        // The bound keeps the conversion within the range of int; a wider or infinite result
        // becomes 0.
        return QSize(std::isfinite(width) && width < 2.0e9f ? int(width) : 0, 240);
    }
    // A ratio of zero or NaN has no finite height; it gives 0 rather than an
    // undefined conversion.
    const float height = 240.0f / ratio;
    return QSize(240, std::isfinite(height) ? int(height) : 0);
}

QSize OutputDataTool::getMinResolution(EM_RATIO_TYPE ratio)
{
    if (!reframeMap().contains(ratio)) {
        qWarning() << "getMinResolution" << QString("reframe map not contains type:%1").arg(int(ratio));
        return QSize(0, 0);
    }
    // Resolves to the list overload, so the answer is the smallest preset and not the smallest
    // free size: RATIO_16X9 gives 1920x1080, where the float overload gives 426x240 for the same
    // ratio.
    return getMinResolution(reframeMap().value(ratio));
}

QSize OutputDataTool::getMinResolution(const QList<QString>& list)
{
    if (list.isEmpty()) {
        qWarning() << "getMinResolution" << "list is empty";
        return QSize(0, 0);
    }
    return parseSize(list.last(), "getMinResolution");
}

QSize OutputDataTool::getMaxResolution(EM_RESOLUTION_TYPE type)
{
    if (!equiMap().contains(type)) {
        qWarning() << "getMaxResolution" << QString("equi map not contains type:%1").arg(int(type));
        return QSize(0, 0);
    }
    return getMaxResolution(equiMap().value(type));
}

QSize OutputDataTool::getMaxResolution(EM_RATIO_TYPE ratio)
{
    if (!reframeMap().contains(ratio)) {
        qWarning() << "getMaxResolution" << QString("reframe map not contains type:%1").arg(int(ratio));
        return QSize(0, 0);
    }
    return getMaxResolution(reframeMap().value(ratio));
}

QSize OutputDataTool::getMaxResolution(const QList<QString>& list)
{
    if (list.isEmpty()) {
        qWarning() << "getMaxResolution" << "list is empty";
        return QSize(0, 0);
    }
    // Trusts the order of the list and compares nothing; a list passed in by a caller must be
    // sorted from largest to smallest too.
    return parseSize(list.first(), "getMaxResolution");
}

// The ratios are compared as doubles, with a tolerance of about one part in 10^12, far stricter
// than sameRatio. With equal ratios, 6944x3472 and 7680x3840 give false, while 5120x2560 and
// 3840x1920 give true because 5760x2880 is not 3840x1920.
bool OutputDataTool::isUseOriginResolution(const QSize& first, const QSize& other, double firstRatio,
    double otherRatio, const SourceInfo& info)
{
    Q_UNUSED(info)
    if (!qFuzzyCompare(firstRatio, otherRatio)) {
        return true;
    }
    if (first == other) {
        return false;
    }
    // Matches exact sizes only; a size with its sides swapped passes through unchanged.
    auto normalise = [](const QSize& size) {
        if (size == QSize(6944, 3472)) {
            return QSize(7680, 3840);
        }
        if (size == QSize(5120, 2560)) {
            return QSize(5760, 2880);
        }
        if (size == QSize(3472, 1736)) {
            return QSize(3840, 1920);
        }
        if (size == QSize(3472, 3472)) {
            return QSize(3840, 3840);
        }
        return size;
    };
    return normalise(first) != normalise(other);
}

bool OutputDataTool::isOdd(int value)
{
    // The lowest bit also works for negative numbers, where value % 2 would give -1.
    return (value & 1) != 0;
}

// The result can be more than one away from the input: 852.6 rounds to 853 and becomes 854, and
// 2.5 rounds to 3 and becomes 4. Zero is even and returns before the sign is looked at.
int OutputDataTool::nearestEven(float value)
{
    const int n = int(std::lround(value));
    if (!isOdd(n)) {
        return n;
    }
    return value > 0 ? n + 1 : n - 1;
}
