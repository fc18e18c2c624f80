// The output size tables: classing sources and ratios, list lookups, size
// parsing, the smallest free size, the comparison of two items and the even
// rounding.
#include "app/outputsetting/outputdatatool.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A global, because Qt takes a plain function as message handler and such a function cannot carry
// state of its own.
QStringList g_warnings;

// While this handler is installed it replaces the usual output: warnings are collected and
// messages of other types are dropped.
void captureMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg) {
        g_warnings << text;
    }
}

// Collects warnings for as long as the object lives and puts the earlier handler back at the end
// of the scope, also when an ASSERT leaves the test early. A second capture inside the first would
// empty the list they share.
struct WarningCapture {
    WarningCapture()
    {
        g_warnings.clear();
        // The handler in place before is returned by the call and has to be kept, or the
        // destructor could not restore it.
        previous = qInstallMessageHandler(captureMessages);
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// An item whose source reports (w, h) as its resolution: a stitched layout
// so the lens width is the reported width.
RenderConfig item(int w, int h, float ratio, int camera = velmor::ORVANE_TYPE_KESTRA,
    SourceInfo::OrvaneMedia kind = SourceInfo::ORVANE_MEDIA_ORVANE_360,
    SourceInfo::MediaType media = SourceInfo::MEDIA_TYPE_VIDEO, double fps = 29.97)
{
    RenderConfig config;
    // The camera comes as a plain number so that the tables below can name types by value; the
    // cast does not check it.
    config.source_info.metadata->type = velmor::OrvaneType(camera);
    config.source_info.metadata->stitched = true;
    config.source_info.lens_width = w;
    config.source_info.lens_height = h;
    config.source_info.media_kind = kind;
    config.source_info.media_type = media;
    config.source_info.video_fps = fps;
    config.aspect_ratio = ratio;
    return config;
}

// Divided as floats; the integer division 16 / 9 would give 1 and turn these rows into square
// ones.
constexpr float k16x9 = 16.0f / 9.0f;

} // namespace

// Each row changes few inputs against a neighbour, so a failing row points at the rule that moved.
// For example 3840x1920 gives RESOLUTION_1920, yet the same size from a single-lens kind gives
// RESOLUTION_SQUARE, and 6944x3472 has three outcomes depending on kind and media type.
TEST(OutputDataTool, ClassesSourcesBySizeRatioCameraAndRate)
{
    using M = SourceInfo;
    struct Case {
        const char* what;
        RenderConfig config;
        EM_RESOLUTION_TYPE expected;
    };
    // Any comparison with NaN is false, so an unknown rate must not fall under the 60 fps rule.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first rows fence in that rule. At 7680x3840 a rate of 59.94 drops the class to
    // RESOLUTION_5760, while 29.97 and 60.6 leave it at RESOLUTION_7680, so the rate has to lie
    // near 60 from both sides. A different kind at exactly 60 is not affected.
    const Case cases[] = {
        { "7680x3840 kind 3 at 59.94", item(7680, 3840, 2.0f, 1, M::ORVANE_MEDIA_KESTRA_360, M::MEDIA_TYPE_VIDEO, 59.94), RESOLUTION_5760 },
        { "7680x3840 kind 3 at 29.97", item(7680, 3840, 2.0f, 1, M::ORVANE_MEDIA_KESTRA_360), RESOLUTION_7680 },
        { "7680x3840 kind 3 at 60.6", item(7680, 3840, 2.0f, 1, M::ORVANE_MEDIA_KESTRA_360, M::MEDIA_TYPE_VIDEO, 60.6), RESOLUTION_7680 },
        { "7680x3840 kind 3 at NaN", item(7680, 3840, 2.0f, 1, M::ORVANE_MEDIA_KESTRA_360, M::MEDIA_TYPE_VIDEO, nan), RESOLUTION_7680 },
        { "7680x3840 other kind at 60", item(7680, 3840, 2.0f, 1, M::ORVANE_MEDIA_ORVANE_360, M::MEDIA_TYPE_VIDEO, 60.0), RESOLUTION_7680 },
        { "7680 ratio 1", item(7680, 3840, 1.0f), RESOLUTION_SQUARE },
        { "7680 ratio 16:9", item(7680, 3840, k16x9), RESOLUTION_7680_16X9 },
        { "5760x1440 at 16:9", item(5760, 1440, k16x9), RESOLUTION_5760X1440 },
        { "5760x2880 at 16:9", item(5760, 2880, k16x9), RESOLUTION_5760_16X9 },
        { "5760x2880 at 2:1", item(5760, 2880, 2.0f), RESOLUTION_5760 },
        { "3840x3840 not single", item(3840, 3840, 2.0f), RESOLUTION_7680 },
        { "3840x3840 under the 60 fps rule", item(3840, 3840, 2.0f, 1, M::ORVANE_MEDIA_KESTRA_360, M::MEDIA_TYPE_VIDEO, 60.0), RESOLUTION_5760 },
        { "3840x1920", item(3840, 1920, 2.0f), RESOLUTION_1920 },
        { "3840 single-lens", item(3840, 1920, 2.0f, 4, M::ORVANE_MEDIA_TARVO_SINGLE), RESOLUTION_SQUARE },
        { "3840 second brand 16:9", item(3840, 2160, k16x9, 6, M::ORVANE_MEDIA_QUINDLE_360), RESOLUTION_3840_16X9 },
        { "3840 second brand 2:1", item(3840, 1920, 2.0f, 6, M::ORVANE_MEDIA_QUINDLE_360), RESOLUTION_1920 },
        { "3840 second brand 4:3", item(3840, 1920, 4.0f / 3.0f, 6, M::ORVANE_MEDIA_QUINDLE_360), RESOLUTION_SQUARE },
        { "960", item(960, 480, 2.0f), RESOLUTION_960 },
        { "1920", item(1920, 960, 2.0f), RESOLUTION_1920 },
        { "2160", item(2160, 1080, 2.0f), RESOLUTION_2160 },
        { "11136", item(11136, 5568, 2.0f), RESOLUTION_11136 },
        { "13888", item(13888, 6944, 2.0f), RESOLUTION_13888 },
        { "13824 16:9", item(13824, 7776, k16x9), RESOLUTION_13824_16X9 },
        { "13824 2:1", item(13824, 6912, 2.0f), RESOLUTION_13824_2X1 },
        { "13824 other", item(13824, 6912, 1.0f), RESOLUTION_13824_OTHER },
        { "6944x3472 kind 11 photo", item(6944, 3472, 2.0f, 7, M::ORVANE_MEDIA_TARVO_MAX_360, M::MEDIA_TYPE_IMAGE), RESOLUTION_6944_PHOTO },
        { "6944x3472 kind 11 video", item(6944, 3472, 2.0f, 7, M::ORVANE_MEDIA_TARVO_MAX_360), RESOLUTION_7680 },
        { "6944x3472 other kind", item(6944, 3472, 2.0f, 7, M::ORVANE_MEDIA_TARVO_360), RESOLUTION_NONE },
        { "5120x2560 kind 11", item(5120, 2560, 2.0f, 7, M::ORVANE_MEDIA_TARVO_MAX_360), RESOLUTION_5760 },
        { "3472x1736 kind 11", item(3472, 1736, 2.0f, 7, M::ORVANE_MEDIA_TARVO_MAX_360), RESOLUTION_1920 },
        { "3472x3472 camera 7", item(3472, 3472, 1.0f, 7, M::ORVANE_MEDIA_ORVANE_360), RESOLUTION_SQUARE },
        { "3472x3472 camera 4", item(3472, 3472, 1.0f, 4, M::ORVANE_MEDIA_TARVO_MAX_360), RESOLUTION_NONE },
        { "4000x2000", item(4000, 2000, 2.0f), RESOLUTION_NONE },
    };
    // The last row, 4000x2000, shows that a width without a class gives RESOLUTION_NONE and is not
    // moved to the nearest one.
    for (const Case& c : cases) {
        EXPECT_EQ(OutputDataTool::switchResolution(c.config), c.expected) << c.what;
    }
}

// The limit lies near one hundred-thousandth of the value. 1.7778 is about 0.000022 away from
// 16:9, a relative 0.0000125, and gets no class; 1.77778 is ten times closer and matches. Likewise
// 2.00001 is still 2:1 and 2.00002 is not. Ratios typed with four decimals are therefore not
// enough.
TEST(OutputDataTool, ClassesRatiosWithTheTightRelativeTolerance)
{
    const std::pair<float, EM_RATIO_TYPE> cases[] = {
        { 1.7778f, RATIO_NONE },
        { 1.77778f, RATIO_16X9 },
        { 2.0f, RATIO_2X1 },
        { 2.00001f, RATIO_2X1 },
        { 2.00002f, RATIO_NONE },
        { 0.5625f, RATIO_9X16 },
        { 4.0f / 3.0f, RATIO_4X3 },
        { 0.75f, RATIO_3X4 },
        { 1.0f, RATIO_1X1 },
        { 2.35f, RATIO_235X1 },
        { 0.0f, RATIO_NONE },
        { std::numeric_limits<float>::quiet_NaN(), RATIO_NONE },
    };
    for (const auto& [ratio, expected] : cases) {
        EXPECT_EQ(OutputDataTool::switchRatio(ratio), expected) << ratio;
    }
}

TEST(OutputDataTool, ListsSizesAndWarnsOnMissingKeysAndBadEntries)
{
    EXPECT_EQ(OutputDataTool::getResolutionList(RESOLUTION_7680, false),
        (QList<QString> { "7680x3840", "5760x2880", "3840x1920", "2880x1440", "1920x960" }));
    EXPECT_EQ(OutputDataTool::getResolutionList(RESOLUTION_13888, true), (QList<QString> { "13888x6944", "6944x3472" }));
    // The heights are the width divided by 2.35 and brought to an even number: 2160 / 2.35 is
    // 919.1, which becomes 920, and 1920 / 2.35 is 817.02, which becomes 818.
    EXPECT_EQ(OutputDataTool::getResolutionList(RATIO_235X1, true),
        (QList<QString> { "3840x1634", "2880x1226", "2160x920", "1920x818" }));
    // A portrait size comes back as a single entry with the longer side first.
    EXPECT_EQ(OutputDataTool::getResolutionList(QSize(1080, 1920)), QList<QString> { "1920x1080" });
    EXPECT_EQ(OutputDataTool::getMaxResolution(RESOLUTION_7680), QSize(7680, 3840));
    EXPECT_EQ(OutputDataTool::getMinResolution(RATIO_16X9), QSize(1920, 1080));
    // Upright ratios keep width before height, so the larger number is the second one here.
    EXPECT_EQ(OutputDataTool::getMaxResolution(RATIO_9X16), QSize(2160, 3840));
    EXPECT_EQ(OutputDataTool::getMaxResolution(RESOLUTION_3840_16X9), QSize(3840, 2160));

    // Starts only after the valid lookups, so the count below covers just the calls that follow.
    WarningCapture capture;
    // 16 is cast into the enum on purpose: a value without an entry must give an empty list and a
    // warning.
    EXPECT_TRUE(OutputDataTool::getResolutionList(EM_RESOLUTION_TYPE(16), false).isEmpty());
    EXPECT_TRUE(OutputDataTool::getResolutionList(RESOLUTION_NONE, true).isEmpty());
    EXPECT_TRUE(OutputDataTool::getResolutionList(RATIO_NONE, true).isEmpty());
    EXPECT_EQ(OutputDataTool::getMaxResolution(RESOLUTION_NONE), QSize(0, 0));
    EXPECT_EQ(OutputDataTool::getMinResolution(EM_RATIO_TYPE(7)), QSize(0, 0));
    EXPECT_EQ(OutputDataTool::getMaxResolution(QList<QString> {}), QSize(0, 0));
    // The separator is a lower-case x. With a capital X the text stays in one piece, which gives
    // the zero size and the warning about the size not being 2.
    EXPECT_EQ(OutputDataTool::getMaxResolution(QList<QString> { "3840X1920" }), QSize(0, 0));
    // This text does split in two; the empty second part reads as 0, so the width survives and
    // nothing is logged.
    EXPECT_EQ(OutputDataTool::getMaxResolution(QList<QString> { "3840x" }), QSize(3840, 0));
    // Text that is no number reads as 0, without a warning.
    EXPECT_EQ(OutputDataTool::getMinResolution(QList<QString> { "1x2", "axb" }), QSize(0, 0));
    // Seven calls, from the type 16 lookup to the capital X, log one warning each. This has to be
    // an ASSERT, since the lines below index the list up to 6.
    ASSERT_EQ(g_warnings.size(), 7) << g_warnings.join("\n").toStdString();
    EXPECT_TRUE(g_warnings[0].contains("equi map not contains the type:16"));
    EXPECT_TRUE(g_warnings[1].contains("equi map not contains the type:-1"));
    EXPECT_TRUE(g_warnings[2].contains("reframe map not contains the type:-1"));
    // The maximum and minimum lookups word their warning without "the" before "type", which tells
    // them apart from the list lookups above.
    EXPECT_TRUE(g_warnings[3].contains("equi map not contains type:-1"));
    EXPECT_TRUE(g_warnings[4].contains("reframe map not contains type:7"));
    EXPECT_TRUE(g_warnings[5].contains("list is empty"));
    EXPECT_TRUE(g_warnings[6].contains("resolution size is not 2"));
}

// The longer side is cut down to an even number and not rounded like nearestEven: 240 * 16 / 9 is
// 426.67 and gives 426, where nearestEven would go over 427 to 428. The 2.35 entry uses the ratio
// of its table size, 3840 / 1634, which gives 564.
TEST(OutputDataTool, SmallestFreeSizeHas240OnTheShortSide)
{
    const std::pair<float, QSize> cases[] = {
        { 16.0f / 9.0f, QSize(426, 240) },
        { 0.5625f, QSize(240, 426) },
        { 2.0f, QSize(480, 240) },
        { 4.0f / 3.0f, QSize(320, 240) },
        { 1.0f, QSize(240, 240) },
        { 3840.0f / 1634.0f, QSize(564, 240) },
        // No finite height: nothing undefined, a zero height.
        { 0.0f, QSize(240, 0) },
        { std::numeric_limits<float>::quiet_NaN(), QSize(240, 0) },
    };
    for (const auto& [ratio, expected] : cases) {
        EXPECT_EQ(OutputDataTool::getMinResolution(ratio), expected) << ratio;
    }
}

// The answer is true when the two items do not fit one list, so that the origin size has to be
// used. 5760x2880 beside 7680x3840 is such a pair, and so are equal sizes with the ratios 2 and
// 16:9. Two equal items give false.
TEST(OutputDataTool, TwoItemsShareAListOnlyWithOneRatioAndOneTableSize)
{
    const SourceInfo info;
    struct Case {
        QSize first, other;
        double firstRatio, otherRatio;
        bool expected;
    };
    // The other rows with false pair sizes that count as the same table size: 6944x3472 with
    // 7680x3840, 5120x2560 with 5760x2880, and the 3472 widths with 3840.
    const Case cases[] = {
        { { 6944, 3472 }, { 7680, 3840 }, 2, 2, false },
        { { 5760, 2880 }, { 7680, 3840 }, 2, 2, true },
        { { 3840, 1920 }, { 3840, 1920 }, 2, 16.0 / 9.0, true },
        { { 3840, 1920 }, { 3840, 1920 }, 2, 2, false },
        { { 5120, 2560 }, { 5760, 2880 }, 2, 2, false },
        { { 3472, 1736 }, { 3840, 1920 }, 2, 2, false },
        { { 3472, 3472 }, { 3840, 3840 }, 1, 1, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputDataTool::isUseOriginResolution(c.first, c.other, c.firstRatio, c.otherRatio, info), c.expected)
            << c.first.width() << "x" << c.first.height() << " / " << c.other.width() << "x" << c.other.height();
    }
}

// The value is first rounded with halves going away from zero, and an odd result then moves one
// further out. So 4.5 becomes 5 and then 6, 562.5 becomes 563 and then 564, and -0.5 becomes -1
// and then -2, while 4.4 rounds to 4 and stays.
TEST(OutputDataTool, EvenRoundingMovesOddResultsAwayFromZero)
{
    const std::pair<float, int> cases[] = {
        { 4.8f, 6 }, { 4.4f, 4 }, { 4.5f, 6 }, { 3.0f, 4 }, { 1079.5f, 1080 }, { 1080.4f, 1080 },
        { -4.8f, -6 }, { 0.5f, 2 }, { 0.0f, 0 }, { 562.5f, 564 }, { -0.5f, -2 },
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(OutputDataTool::nearestEven(value), expected) << value;
    }
    EXPECT_TRUE(OutputDataTool::isOdd(3));
    // In C++ -3 % 2 is -1, so a check for a remainder of 1 would miss negative odd numbers.
    EXPECT_TRUE(OutputDataTool::isOdd(-3));
    EXPECT_FALSE(OutputDataTool::isOdd(0));
}
