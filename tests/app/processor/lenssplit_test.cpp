// The lens split's layout table: which rectangle of which stream goes under which tag.
#include "app/processor/lenssplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens the draws, in list order, into one string of "t<tag>s<stream>(x,y,width,height)" with
// the fractions as percentages, so a single comparison checks number, order, tags, streams and
// rectangles. Tag 1 from stream 0 at x 0.5, width 0.5 and height 1 reads "t1s0(50,0,50,100)"; an
// empty list gives "".
std::string describe(const std::vector<LensSplitDraw>& draws)
{
    std::string out;
    for (const auto& d : draws) {
        // The conversion to int cuts rather than rounds: halves and wholes come out exact, a third
        // would read 33.
        out += "t" + std::to_string(d.tag) + "s" + std::to_string(d.stream) + "(" + std::to_string(int(d.x * 100))
            + "," + std::to_string(int(d.y * 100)) + "," + std::to_string(int(d.width * 100)) + ","
            + std::to_string(int(d.height * 100)) + ")";
    }
    return out;
}

TEST(LensSplit, LayoutTable)
{
    // Tag 0 comes first in all four strings; only the rectangles change places.
    const std::string upperThenLower = "t0s0(0,0,100,50)t1s0(0,50,100,50)";
    const std::string lowerThenUpper = "t0s0(0,50,100,50)t1s0(0,0,100,50)";
    const std::string leftThenRight = "t0s0(0,0,50,100)t1s0(50,0,50,100)";
    const std::string rightThenLeft = "t0s0(50,0,50,100)t1s0(0,0,50,100)";
    struct Case {
        const char* name;
        bool stitched;
        int layout, camera, lensCount, streams;
        // Both flags must be set to swap the halves; the rows with just one of them expect the
        // unswapped order.
        bool vr180Enable, vr180Reversed;
        std::string expected;
    } cases[] = {
        { "stitched: whole frame to tag 0 whatever the layout", true, 1, 0, 2, 1, true, true, "t0s0(0,0,100,100)" },
        { "top-bottom", false, 2, 1, 2, 1, false, false, upperThenLower },
        { "top-bottom, VR180 on but not reversed", false, 2, 1, 2, 1, true, false, upperThenLower },
        { "top-bottom, reversed without VR180", false, 2, 1, 2, 1, false, true, upperThenLower },
        { "top-bottom, VR180 reversed", false, 2, 1, 2, 1, true, true, lowerThenUpper },
        { "side by side, camera type 0", false, 1, 0, 2, 1, false, false, rightThenLeft },
        { "side by side, other camera", false, 1, 3, 2, 1, false, false, leftThenRight },
        { "side by side, other camera, VR180 reversed", false, 1, 3, 2, 1, true, true, rightThenLeft },
        { "one image per stream", false, 0, 1, 2, 2, false, false, "t0s0(0,0,100,100)t1s1(0,0,100,100)" },
        { "one stream, one lens", false, 0, 1, 1, 2, false, false, "t0s0(0,0,100,100)" },
        { "more lenses than streams", false, 0, 1, 3, 2, false, false, "t0s0(0,0,100,100)t1s1(0,0,100,100)" },
        { "no lens", false, 0, 1, 0, 2, false, false, "" },
        { "unknown layout", false, 5, 1, 2, 2, false, false, "" },
    };
    // In the rows of layout 0 the number of draws is the smaller of lenses and streams: 3 lenses
    // on 2 streams give two, no lens gives none.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(lensSplitLayout(
                      c.stitched, c.layout, c.camera, c.lensCount, c.streams, c.vr180Enable, c.vr180Reversed)),
            c.expected)
            << c.name;
    }
}

} // namespace
