#pragma once
// The output size tables of the export pages: the equirectangular size lists
// by class of source, the reframe lists by aspect ratio, and the rules that
// class a source and a ratio, round sizes and compare two items.

#include <QList>
#include <QSize>
#include <QString>

struct RenderConfig;
struct SourceInfo;

// Class of a source by its size (and ratio, camera and frame rate); -1: none.
enum EM_RESOLUTION_TYPE : int {
    RESOLUTION_NONE = -1,
    RESOLUTION_960 = 0,
    RESOLUTION_1920 = 1,
    RESOLUTION_2160 = 2,
    RESOLUTION_7680 = 3,
    RESOLUTION_5760 = 4,
    RESOLUTION_5760X1440 = 5,
    RESOLUTION_11136 = 6,
    RESOLUTION_13888 = 7,
    RESOLUTION_6944_PHOTO = 8,
    RESOLUTION_13824_2X1 = 9,
    RESOLUTION_13824_16X9 = 10,
    RESOLUTION_13824_OTHER = 11,
    RESOLUTION_SQUARE = 12,
    RESOLUTION_7680_16X9 = 13,
    RESOLUTION_5760_16X9 = 14,
    RESOLUTION_3840_16X9 = 15,
};

// Aspect ratio of a reframed export; -1: none of them.
enum EM_RATIO_TYPE : int {
    RATIO_NONE = -1,
    RATIO_16X9 = 0,
    RATIO_9X16 = 1,
    RATIO_2X1 = 2,
    RATIO_4X3 = 3,
    RATIO_3X4 = 4,
    RATIO_1X1 = 5,
    RATIO_235X1 = 6,
};

class OutputDataTool {
public:
    // The equirectangular list of a class, largest first; empty (and logged)
    // for a class the table does not hold. checkFormat keeps only "WxH" entries.
    static QList<QString> getResolutionList(EM_RESOLUTION_TYPE type, bool checkFormat);
    // The reframe list of a ratio, largest first.
    static QList<QString> getResolutionList(EM_RATIO_TYPE ratio, bool checkFormat);
    // One entry: the longer side, "x", the shorter side.
    static QList<QString> getResolutionList(const QSize& size);

    static EM_RESOLUTION_TYPE switchResolution(const RenderConfig& config);
    static EM_RATIO_TYPE switchRatio(float ratio);

    // Smallest free size of a ratio: 240 pixels on the short side.
    static QSize getMinResolution(float ratio);
    static QSize getMinResolution(EM_RATIO_TYPE ratio);
    static QSize getMinResolution(const QList<QString>& list);
    static QSize getMaxResolution(EM_RESOLUTION_TYPE type);
    static QSize getMaxResolution(EM_RATIO_TYPE ratio);
    static QSize getMaxResolution(const QList<QString>& list);

    // Whether two items cannot share one size list (different ratios, or
    // sizes that differ after the camera sizes are mapped onto the table's).
    static bool isUseOriginResolution(const QSize& first, const QSize& other, double firstRatio,
        double otherRatio, const SourceInfo& info);

    static bool isOdd(int value);
    // Rounded (halves away from zero), then an odd result is moved one step
    // away from zero.
    static int nearestEven(float value);

    // "WxH" split at "x" (empty parts kept); (0, 0) and a warning naming
    // `operation` unless there are exactly two parts.
    static QSize parseSize(const QString& text, const char* operation);
};

class OutputDataToolPrivate {
public:
    // The entries that split at "x" into exactly two parts.
    static QList<QString> getResolutionList(const QList<QString>& list);
};
