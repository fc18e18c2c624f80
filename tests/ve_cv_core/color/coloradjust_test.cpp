// The grading grid: worked numbers of every operator and converter, the
// processing order, the 0.01 change test and the curves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ve_cv_core/color/coloradjust.h"

using velmor::ColorAdjust;

namespace {

// A grid of one node per colour given.
void loadNodes(ColorAdjust& ca, const std::vector<std::array<float, 3>>& nodes)
{
    // The grid stores its colours by channel, one row per component, and n picks the same node in
    // all three rows. Resizing comes first because the loop writes through the row pointers.
    ca.working_grid.resize(static_cast<int>(nodes.size()));
    for (size_t n = 0; n < nodes.size(); ++n)
        for (int r = 0; r < 3; ++r)
            ca.working_grid.row(r)[n] = nodes[n][static_cast<size_t>(r)];
}

// Collects the three components of one node from the separate rows. They are red, green, blue only
// while the grid is in RGB; after a converter they are that space's components, such as L*, a, b.
std::array<float, 3> node(const ColorAdjust& ca, size_t n)
{
    return { ca.working_grid.row(0)[n], ca.working_grid.row(1)[n], ca.working_grid.row(2)[n] };
}

// One parameter set and the other eleven at zero. As the cases below use them, the positions are 1
// exposure, 2 contrast, 3 temperature, 4 tint, 5 highlights, 6 shadows, 7 whites, 8 blacks, 10
// vibrance and 11 saturation; 0 and 9 do not alter the table.
std::vector<float> paramsWith(int index, float value)
{
    std::vector<float> p(12, 0.0f);
    p[static_cast<size_t>(index)] = value;
    return p;
}

// One row of the table: a node goes in, one operator or converter runs on it, and each component
// must land within the tolerance of the expected value.
struct WorkedCase {
    std::string name;
    // Left empty for converters, which get twelve zeros instead.
    std::vector<float> params;
    std::array<float, 3> in;
    // Takes the object as an argument, so the same callable can serve many rows, each with a new
    // ColorAdjust.
    std::function<void(ColorAdjust&)> run;
    std::array<float, 3> expected;
    float tolerance;
};

} // namespace

// The documented examples of every operator and converter, one row each.
TEST(ColorAdjustWorkedNumbers, OperatorsAndConvertersMatchTheirExamples)
{
    using F = std::function<void(ColorAdjust&)>;
    const F blacksWhites = [](ColorAdjust& c) { c.adjustBlacksWhites(); };
    const F temperature = [](ColorAdjust& c) { c.adjustTemperature(); };
    const F tint = [](ColorAdjust& c) { c.adjustTint(); };
    const F vibrance = [](ColorAdjust& c) { c.adjustVibrance(); };
    const F saturation = [](ColorAdjust& c) { c.adjustSaturation(); };
    // Lab operators fed L* directly (the grid already in Lab, left in Lab).
    const F shadowsHighlights = [](ColorAdjust& c) { c.adjustShadowsHighlightsLab(false, false); };
    const F contrast = [](ColorAdjust& c) { c.adjustContrastLab(false, false); };
    // The trip does not return exactly to its start: 0.5 comes back as 0.5004. The expected values
    // hold this drift, and the tolerance of 2e-4 is small enough that a plain 0.5 would fail.
    const F labRoundTrip = [](ColorAdjust& c) {
        c.cvtColorRGB2Lab();
        c.cvtColorLab2RGB();
    };
    const F toXyz = [](ColorAdjust& c) { c.cvtColorRGB2XYZ(); };
    const F toLab = [](ColorAdjust& c) { c.cvtColorRGB2Lab(); };
    // Hue is counted in sixths of a turn: red 0, yellow 1, green 2, blue 4, magenta 5. A grey has
    // no hue and gets 0 for both hue and saturation.
    const F toHsv = [](ColorAdjust& c) { c.cvtColorRGB2HSV(); };
    const F toHsl = [](ColorAdjust& c) { c.cvtColorRGB2HSL(); };
    const F fromHsv = [](ColorAdjust& c) { c.cvtColorHSV2RGB(); };
    const F exposure = [](ColorAdjust& c) { c.adjustExposureHSV(); };

    // Two entries are set at once, which paramsWith cannot do. Both operators then act on the same
    // node, and the result is the mean of the two possible orders.
    std::vector<float> blacksAndWhites(12, 0.0f);
    blacksAndWhites[7] = 100;
    blacksAndWhites[8] = 100;
    const float e = 6e-4f;
    // Contrast at -100 halves the distance from L* 50: 75 becomes 50 + 25 / 2 = 62.5, and 0
    // becomes 50 - 50 / 2 = 25. Exposure at -100 multiplies by 0.2102, so 0.8 becomes 0.16816.
    // Several expected values exceed 1, such as 2.0 for vibrance and 2.3784 for exposure, because
    // single operators do not limit the upper end; that happens when the table is written. Amounts
    // beyond 100 act as 100.
    const std::vector<WorkedCase> cases = {
        { "blacks 100", paramsWith(8, 100), { 0.25f, 0.0f, 1.0f }, blacksWhites, { 0.3752f, 0.0f, 1.0f }, e },
        { "whites 100", paramsWith(7, 100), { 0.5f, 0.0f, 1.0f }, blacksWhites, { 0.75f, 0.0f, 1.0f }, e },
        { "whites -100", paramsWith(7, -100), { 0.5f, 0.0f, 1.0f }, blacksWhites, { 0.3875f, 0.0f, 1.0f }, e },
        { "blacks and whites 100: mean of both orders", blacksAndWhites, { 0.5f, 0.5f, 0.5f }, blacksWhites,
            { 0.8329f, 0.8329f, 0.8329f }, e },
        { "blacks 250 clamps to 100", paramsWith(8, 250), { 0.25f, 0.25f, 0.25f }, blacksWhites,
            { 0.3752f, 0.3752f, 0.3752f }, e },
        { "shadows 100 lift L* 6.25", paramsWith(6, 100), { 6.25f, 10.0f, -5.0f }, shadowsHighlights,
            { 18.75f, 10.0f, -5.0f }, 2e-3f },
        { "shadows 100 keep L* 25", paramsWith(6, 100), { 25.0f, 0.0f, 0.0f }, shadowsHighlights, { 25.0f, 0.0f, 0.0f },
            2e-3f },
        { "shadows -100 floor at 0", paramsWith(6, -100), { 6.25f, 0.0f, 0.0f }, shadowsHighlights,
            { 0.0f, 0.0f, 0.0f }, 2e-3f },
        { "highlights 100 above 100", paramsWith(5, 100), { 90.0f, 0.0f, 0.0f }, shadowsHighlights,
            { 103.62f, 0.0f, 0.0f }, 0.02f },
        { "highlights -100", paramsWith(5, -100), { 90.0f, 0.0f, 0.0f }, shadowsHighlights, { 78.38f, 0.0f, 0.0f },
            0.02f },
        { "contrast 100", paramsWith(2, 100), { 75.0f, 3.0f, 4.0f }, contrast, { 90.82f, 3.0f, 4.0f }, 0.01f },
        { "contrast -100", paramsWith(2, -100), { 75.0f, 0.0f, 0.0f }, contrast, { 62.5f, 0.0f, 0.0f }, 0.01f },
        { "contrast -100 lifts black", paramsWith(2, -100), { 0.0f, 0.0f, 0.0f }, contrast, { 25.0f, 0.0f, 0.0f },
            0.01f },
        { "contrast 100 keeps 0, 50, 100", paramsWith(2, 100), { 50.0f, 0.0f, 0.0f }, contrast, { 50.0f, 0.0f, 0.0f },
            0.01f },
        { "temperature 100 on mid grey", paramsWith(3, 100), { 0.5f, 0.5f, 0.5f }, temperature,
            { 0.672f, 0.516f, 0.3f }, e },
        { "temperature -100 on mid grey", paramsWith(3, -100), { 0.5f, 0.5f, 0.5f }, temperature,
            { 0.156f, 0.468f, 0.9f }, e },
        { "temperature keeps white", paramsWith(3, 100), { 1.0f, 1.0f, 1.0f }, temperature, { 1.0f, 1.0f, 1.0f }, e },
        { "tint 100 on grey", paramsWith(4, 100), { 0.5f, 0.5f, 0.5f }, tint, { 0.5649f, 0.4324f, 0.678f }, e },
        { "tint -100 on grey", paramsWith(4, -100), { 0.5f, 0.5f, 0.5f }, tint, { 0.4351f, 0.5676f, 0.322f }, e },
        { "vibrance 100", paramsWith(10, 100), { 0.6f, 0.5f, 0.5f }, vibrance, { 0.6f, 0.48f, 0.48f }, e },
        { "vibrance 100 keeps red", paramsWith(10, 100), { 1.0f, 0.0f, 0.0f }, vibrance, { 1.0f, 0.0f, 0.0f }, e },
        { "vibrance -100 overshoots red", paramsWith(10, -100), { 1.0f, 0.0f, 0.0f }, vibrance, { 1.0f, 2.0f, 2.0f },
            e },
        { "vibrance keeps grey", paramsWith(10, 100), { 0.3f, 0.3f, 0.3f }, vibrance, { 0.3f, 0.3f, 0.3f }, e },
        { "saturation -100 to luma", paramsWith(11, -100), { 1.0f, 0.0f, 0.0f }, saturation, { 0.299f, 0.299f, 0.299f },
            e },
        { "saturation 300 doubles", paramsWith(11, 300), { 0.6f, 0.4f, 0.4f }, saturation,
            { 0.7402f, 0.3402f, 0.3402f }, e },
        { "Lab round trip of mid grey", {}, { 0.5f, 0.5f, 0.5f }, labRoundTrip, { 0.5004f, 0.5004f, 0.5004f }, 2e-4f },
        { "Lab round trip of red", {}, { 1.0f, 0.0f, 0.0f }, labRoundTrip, { 1.0002f, 0.004f, 0.0004f }, 3e-4f },
        { "white in XYZ", {}, { 1.0f, 1.0f, 1.0f }, toXyz, { 0.9505f, 1.0f, 1.089f }, 2e-4f },
        { "white in Lab", {}, { 1.0f, 1.0f, 1.0f }, toLab, { 100.0f, 0.0f, 0.0f }, 0.05f },
        { "black in Lab", {}, { 0.0f, 0.0f, 0.0f }, toLab, { 0.0f, 0.0f, 0.0f }, 1e-5f },
        { "hue of red", {}, { 1.0f, 0.0f, 0.0f }, toHsv, { 0.0f, 1.0f, 1.0f }, 1e-6f },
        { "hue of green", {}, { 0.0f, 1.0f, 0.0f }, toHsv, { 2.0f, 1.0f, 1.0f }, 1e-6f },
        { "hue of blue", {}, { 0.0f, 0.0f, 1.0f }, toHsv, { 4.0f, 1.0f, 1.0f }, 1e-6f },
        { "hue of yellow", {}, { 1.0f, 1.0f, 0.0f }, toHsv, { 1.0f, 1.0f, 1.0f }, 1e-6f },
        { "hue of magenta", {}, { 1.0f, 0.0f, 1.0f }, toHsv, { 5.0f, 1.0f, 1.0f }, 1e-6f },
        { "grey in HSV", {}, { 0.4f, 0.4f, 0.4f }, toHsv, { 0.0f, 0.0f, 0.4f }, 1e-6f },
        { "tiny spread counts as grey", {}, { 0.4f, 0.400005f, 0.4f }, toHsv, { 0.0f, 0.0f, 0.400005f }, 1e-6f },
        { "white in HSL", {}, { 1.0f, 1.0f, 1.0f }, toHsl, { 0.0f, 0.0f, 1.0f }, 1e-6f },
        { "HSV hue 6 uses the last sector", {}, { 6.0f, 1.0f, 1.0f }, fromHsv, { 1.0f, 0.0f, 1.0f }, 1e-6f },
        { "HSV hue -0.5 truncates to sector 0", {}, { -0.5f, 1.0f, 1.0f }, fromHsv, { 1.0f, -0.5f, 0.0f }, 1e-6f },
        { "exposure -100 scales V by 0.2102", paramsWith(1, -100), { 0.8f, 0.4f, 0.2f }, exposure,
            { 0.16816f, 0.08408f, 0.04204f }, 2e-4f },
        { "exposure 100 greys a node pushed to 2", paramsWith(1, 100), { 0.5f, 0.25f, 0.25f }, exposure,
            { 2.3784f, 2.3784f, 2.3784f }, 2e-3f },
    };
    for (const WorkedCase& c : cases) {
        // A new object per row keeps one case from affecting the next. init() is not called: the
        // operators and converters work from params and working_grid, which are filled here
        // directly, without setParameters() and its change test.
        ColorAdjust ca;
        ca.params = c.params.empty() ? std::vector<float>(12, 0.0f) : c.params;
        loadNodes(ca, { c.in });
        c.run(ca);
        const auto out = node(ca, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[static_cast<size_t>(k)], c.expected[static_cast<size_t>(k)], c.tolerance)
                << c.name << ", component " << k;
    }
}

TEST(ColorAdjustWorkedNumbers, ConvertersRoundTripGreysAndHues)
{
    ColorAdjust ca;
    // A grey, where hue is undefined, then a colour led by red and two led by blue, so that
    // different branches of the hue calculation run.
    loadNodes(ca, { { 0.2f, 0.2f, 0.2f }, { 0.9f, 0.3f, 0.1f }, { 0.1f, 0.6f, 0.8f }, { 0.5f, 0.0f, 0.7f } });
    const ColorAdjust::Grid before = ca.working_grid;
    // Each pair holds a conversion and its inverse. The lambdas capture ca by reference, so they
    // work on whatever grid is loaded when they are called.
    const std::vector<std::pair<std::function<void()>, std::function<void()>>> pairs = {
        { [&] { ca.cvtColorRGB2HSV(); }, [&] { ca.cvtColorHSV2RGB(); } },
        { [&] { ca.cvtColorRGB2HSL(); }, [&] { ca.cvtColorHSL2RGB(); } },
        { [&] { ca.cvtColorRGB2YUV(); }, [&] { ca.cvtColorYUV2RGB(); } },
        { [&] { ca.cvtColorRGB2YIQ(); }, [&] { ca.cvtColorYIQ2RGB(); } },
    };
    for (size_t p = 0; p < pairs.size(); ++p) {
        // Reloading the saved grid keeps the rounding error of one pair out of the next.
        ca.working_grid = before;
        pairs[p].first();
        pairs[p].second();
        for (size_t i = 0; i < before.data.size(); ++i)
            EXPECT_NEAR(ca.working_grid.data[i], before.data[i], 2e-3f) << "pair " << p << ", value " << i;
    }
}

TEST(ColorAdjustGrid, InitBuildsTheIdentityTableOnce)
{
    ColorAdjust ca;
    EXPECT_TRUE(ca.lut_vector.empty());
    ca.init(false);
    // Three floats for each of the 32 * 32 * 32 nodes, 98304 in all.
    ASSERT_EQ(ca.lut_vector.size(), 3u * 32 * 32 * 32);
    EXPECT_EQ(ca.lut_vector[0], 0.0f);
    EXPECT_EQ(ca.lut_vector[1], 0.0f);
    EXPECT_EQ(ca.lut_vector[2], 0.0f);
    EXPECT_FLOAT_EQ(ca.lut_vector[3], 1.0f / 31.0f); // node k = 1: blue first
    EXPECT_EQ(ca.lut_vector[4], 0.0f);
    EXPECT_EQ(ca.lut_vector[5], 0.0f);
    // Node (i, j, k) = (3, 7, 11): stored blue, green, red.
    const size_t n = 3 * 1024 + 7 * 32 + 11;
    // Red has the widest stride, so n = 3072 + 224 + 11 = 3307 and its three floats start at entry
    // 9921. The stored order is the reverse of the index order: blue, the fastest index, comes
    // first.
    EXPECT_FLOAT_EQ(ca.lut_vector[3 * n], 11.0f / 31.0f);
    EXPECT_FLOAT_EQ(ca.lut_vector[3 * n + 1], 7.0f / 31.0f);
    EXPECT_FLOAT_EQ(ca.lut_vector[3 * n + 2], 3.0f / 31.0f);
    EXPECT_EQ(ca.lut_vector[ca.lut_vector.size() - 1], 1.0f);
    ASSERT_EQ(ca.params.size(), 12u);
    ASSERT_EQ(ca.applied_params.size(), 12u);

    // A marker value that the identity table does not have at this place. If the second init()
    // rebuilt the table, it would be 0 again.
    ca.lut_vector[0] = 0.5f;
    ca.init(false); // a second init changes nothing
    EXPECT_EQ(ca.lut_vector[0], 0.5f);
}

TEST(ColorAdjustGrid, OutOfRangeGridSizeFallsBackToThirtyTwo)
{
    // The nodes are 1 / (size - 1) apart, so a size of 1 would have no finite step. 4096 shows
    // that there is an upper limit too.
    for (int size : { 0, 1, -5, 4096 }) {
        ColorAdjust ca;
        ca.grid_size = size;
        ca.init();
        EXPECT_EQ(ca.grid_size, 32) << size;
        EXPECT_EQ(ca.lut_vector.size(), 3u * 32 * 32 * 32) << size;
        // 1001 is not a multiple of 3, so the sampled entries move through all three channels.
        for (size_t i = 0; i < ca.lut_vector.size(); i += 1001)
            ASSERT_TRUE(std::isfinite(ca.lut_vector[i])) << size;
    }
}

// The 0.01 change test, entry by entry.
TEST(ColorAdjustGrid, ChangeTestCountsOnlyMoreThanOneHundredth)
{
    struct Case {
        float value;
        bool changed;
    };
    // The limit itself does not count as a change: 0.01 is ignored and 0.02 is not, with either
    // sign.
    const Case cases[]
        = { { 0.0f, false }, { 0.01f, false }, { -0.01f, false }, { 0.02f, true }, { -0.02f, true }, { 1.0f, true } };
    // Positions 0 and 9 are included because the test looks at every entry, even those that do not
    // alter the table.
    for (int index : { 0, 1, 9, 11 })
        for (const Case& c : cases) {
            // A new object each time, since the comparison is with the applied vector, which is
            // all zeros right after init().
            ColorAdjust ca;
            ca.init();
            ca.setParameters(paramsWith(index, c.value));
            EXPECT_EQ(ca.params_changed, c.changed) << "index " << index << " value " << c.value;
        }
}

TEST(ColorAdjustGrid, ProcessRebuildsOnlyOnChange)
{
    ColorAdjust ca;
    ca.init();
    // Kept as the reference for every later comparison; the tables are compared exactly because an
    // unchanged table is not recomputed.
    const std::vector<float> identity = ca.lut_vector;

    ca.setParameters(std::vector<float>(12, 0.0f));
    EXPECT_FALSE(ca.params_changed);
    ca.process();
    EXPECT_EQ(ca.lut_vector, identity);

    ca.setParameters(paramsWith(1, 0.01f)); // not a change: the table stays
    ca.process();
    EXPECT_EQ(ca.lut_vector, identity);

    ca.setParameters(paramsWith(1, 50.0f));
    ca.process();
    EXPECT_NE(ca.lut_vector, identity);
    // process() records the request as applied, and later calls to setParameters() are measured
    // against that record.
    EXPECT_EQ(ca.applied_params, paramsWith(1, 50.0f));

    // Index 0 and 9 trigger a rebuild with the same table.
    const std::vector<float> graded = ca.lut_vector;
    // The exposure stays at 50 so that only the two positions without effect differ from what is
    // applied.
    std::vector<float> withUnused = paramsWith(1, 50.0f);
    withUnused[0] = 40;
    withUnused[9] = -30;
    ca.setParameters(withUnused);
    EXPECT_TRUE(ca.params_changed);
    ca.process();
    EXPECT_EQ(ca.lut_vector, graded);

    // Back to all zeros rebuilds the identity.
    ca.setParameters(std::vector<float>(12, 0.0f));
    // The result is exactly the identity because a rebuild starts from the identity grid, not from
    // the graded table. Grading on top of the old table would pile up the changes.
    ca.process();
    EXPECT_EQ(ca.lut_vector, identity);
}

TEST(ColorAdjustGrid, WrongLengthIsIgnoredAndKeepsAPendingChange)
{
    // No entries, one too few and one too many: only a length of exactly 12 is accepted.
    for (size_t length : { 0u, 11u, 13u }) {
        ColorAdjust ca;
        ca.init();
        const std::vector<float> identity = ca.lut_vector;
        ca.setParameters(paramsWith(3, 60.0f));
        ASSERT_TRUE(ca.params_changed);
        // The rejected vector must leave both the stored values and the flag alone. Clearing the
        // flag would make the next process() skip the valid request for 60.
        ca.setParameters(std::vector<float>(length, 5.0f));
        EXPECT_TRUE(ca.params_changed) << length;
        EXPECT_EQ(ca.params, paramsWith(3, 60.0f)) << length;
        ca.process();
        EXPECT_NE(ca.lut_vector, identity) << length;
        EXPECT_EQ(ca.applied_params, paramsWith(3, 60.0f)) << length;
    }
}

TEST(ColorAdjustGrid, WithdrawnChangeKeepsTableAndAppliedVectorTogether)
{
    ColorAdjust ca;
    ca.init();
    const std::vector<float> identity = ca.lut_vector;
    ca.setParameters(paramsWith(3, 60.0f));
    // The flag is worked out anew against the applied zeros, so this call takes the pending
    // request back and process() has nothing to do.
    ca.setParameters(std::vector<float>(12, 0.0f)); // back to what is applied before any process
    ca.process();
    EXPECT_EQ(ca.lut_vector, identity);
    EXPECT_EQ(ca.applied_params, std::vector<float>(12, 0.0f));
    // Asking for the withdrawn change again must rebuild.
    ca.setParameters(paramsWith(3, 60.0f));
    // Had the withdrawn request been recorded as applied, the same values would now count as
    // unchanged and the table would stay at the identity.
    EXPECT_TRUE(ca.params_changed);
    ca.process();
    EXPECT_NE(ca.lut_vector, identity);
}

TEST(ColorAdjustGrid, TableStaysInsideZeroToOneForEveryParameter)
{
    // Positions 0 and 9 are left out because they have no effect on the table. The value 400 lies
    // beyond the range of the controls and must not push a result out of bounds.
    for (int index : { 1, 2, 3, 4, 5, 6, 7, 8, 10, 11 })
        for (float value : { -100.0f, 100.0f, 400.0f }) {
            ColorAdjust ca;
            ca.init();
            ca.setParameters(paramsWith(index, value));
            ca.process();
            // Each bound starts at the opposite end, so the first entries read replace them.
            float lo = 1, hi = 0;
            for (float v : ca.lut_vector) {
                ASSERT_TRUE(std::isfinite(v)) << index << " " << value;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            EXPECT_GE(lo, 0.0f) << index << " " << value;
            EXPECT_LE(hi, 1.0f) << index << " " << value;
        }
}

TEST(ColorAdjustGrid, ProcessingOrderMatchesTheOperatorsRunByHand)
{
    // Every parameter set: process() must equal the documented order applied by hand.
    std::vector<float> p = { 0, 30, 40, -20, 25, -35, 45, 20, -15, 0, 50, -30 };
    ColorAdjust ca;
    ca.init();
    ca.setParameters(p);
    ca.process();

    ColorAdjust hand;
    hand.init();
    // Written directly because the operators read params themselves; setParameters() would only
    // add the change test.
    hand.params = p;
    // The operators change working_grid in place, so it has to be loaded from the identity that
    // init() built before the first of them runs.
    hand.working_grid = hand.identity_grid;
    hand.adjustBlacksWhites();
    // The first flag converts RGB to Lab on entry and the second converts back on exit. Shadows
    // and highlights therefore leave the grid in Lab for contrast, which returns it to RGB.
    // Changing only one of the two calls would hand the next operator a grid in the wrong space.
    hand.adjustShadowsHighlightsLab(true, false);
    hand.adjustContrastLab(false, true);
    // From here on each operator takes RGB and reads what the one before it left, so swapping two
    // calls can change the result.
    hand.adjustExposureHSV();
    hand.adjustTemperature();
    hand.adjustTint();
    hand.adjustVibrance();
    hand.adjustSaturation();
    // The operators may leave values above 1, and process() limits them when it writes the table,
    // so the same limit is applied here.
    for (float& v : hand.working_grid.data)
        v = std::min(1.0f, v);
    ASSERT_EQ(ca.lut_vector.size(), hand.working_grid.data.size());
    const int nodes = hand.working_grid.nodes;
    // Steps of 97 share no factor with the grid size of 32, so the sample varies in all three
    // colour indices.
    for (int n = 0; n < nodes; n += 97) {
        // Row 2, blue, goes to the first of the three floats: the grid is kept by channel in RGB
        // order, the table by node in BGR order.
        EXPECT_FLOAT_EQ(ca.lut_vector[3 * n], hand.working_grid.row(2)[n]) << n;
        EXPECT_FLOAT_EQ(ca.lut_vector[3 * n + 1], hand.working_grid.row(1)[n]) << n;
        EXPECT_FLOAT_EQ(ca.lut_vector[3 * n + 2], hand.working_grid.row(0)[n]) << n;
    }
}

TEST(ColorAdjustCurves, RedInversionAndInterpolation)
{
    ColorAdjust ca;
    ca.init();
    // A curve has 256 entries, with both the position and the value on a scale of 0 to 255.
    std::vector<float> invert(256);
    for (int i = 0; i < 256; ++i)
        invert[static_cast<size_t>(i)] = 255.0f - i;
    ca.setRGBCurve(invert, ColorAdjust::CURVE_RED);
    EXPECT_TRUE(ca.curves_changed);
    ca.process();
    const size_t n = 20 * 1024 + 5 * 32 + 9; // (R, G, B) = (20, 5, 9) / 31
    // Red 20 / 31 lies at position 164.52, between two entries. Interpolating between 91 and 90
    // gives 90.48, and 90.48 / 255 = 0.3548 = 11 / 31. Using the nearest entry would miss by far
    // more than the tolerance.
    EXPECT_NEAR(ca.lut_vector[3 * n + 2], 1.0f - 20.0f / 31.0f, 1e-5f);
    EXPECT_NEAR(ca.lut_vector[3 * n + 1], 5.0f / 31.0f, 1e-6f);
    EXPECT_NEAR(ca.lut_vector[3 * n], 9.0f / 31.0f, 1e-6f);

    // Switching the curve off restores the identity.
    ca.setRGBCurve({}, ColorAdjust::CURVE_RED);
    // An empty curve is a valid request that turns the channel off, unlike the wrong lengths in
    // the next test, so the table is built again without it.
    ca.process();
    EXPECT_NEAR(ca.lut_vector[3 * n + 2], 20.0f / 31.0f, 1e-6f);
}

TEST(ColorAdjustCurves, InvalidCurvesStoreNothingAndKeepAPendingCurve)
{
    ColorAdjust ca;
    ca.init();
    std::vector<float> lift(256, 200.0f);
    // A valid green curve is left pending on purpose; the three rejected calls that follow must
    // not cancel it.
    ca.setRGBCurve(lift, ColorAdjust::CURVE_GREEN);
    ASSERT_TRUE(ca.curves_changed);
    ca.setRGBCurve(std::vector<float>(255, 1.0f), ColorAdjust::CURVE_BLUE);
    ca.setRGBCurve(std::vector<float>(257, 1.0f), ColorAdjust::CURVE_BLUE);
    // The curve itself is valid but the channel is not: 3, the luminance curve, is the highest.
    ca.setRGBCurve(lift, static_cast<ColorAdjust::curve_type>(4));
    EXPECT_TRUE(ca.curves_changed);
    EXPECT_EQ(ca.curve_enabled[2], 0);
    ca.process();
    // Entry 1 is the green of the black node. The flat curve sends every input to 200, so even
    // black gets 200 / 255 = 0.784.
    EXPECT_NEAR(ca.lut_vector[1], 200.0f / 255.0f, 1e-6f);

    ColorAdjust fresh;
    fresh.init();
    fresh.setRGBCurve(std::vector<float>(17, 1.0f), ColorAdjust::CURVE_RED);
    EXPECT_FALSE(fresh.curves_changed);
    EXPECT_EQ(fresh.curve_enabled[0], 0);
}

TEST(ColorAdjustCurves, CurveOnlyRebuildGivesTheSameTableAsAFullOne)
{
    // A luminance curve that lifts everything: values above 1 must be limited
    // on both paths, so the order of the calls does not matter.
    std::vector<float> lift(256);
    // The curve reaches its ceiling of 255 at entry 120, where 120 * 1.8 + 40 = 256.
    for (int i = 0; i < 256; ++i)
        lift[static_cast<size_t>(i)] = std::min(255.0f, i * 1.8f + 40.0f);
    const std::vector<float> p = paramsWith(1, 60.0f);

    // Here the second process() finds only a curve changed, so the curve is applied to a grading
    // that already exists.
    ColorAdjust curveLast;
    curveLast.init();
    curveLast.setParameters(p);
    curveLast.process();
    curveLast.setRGBCurve(lift, ColorAdjust::CURVE_LUMINANCE);
    curveLast.process();

    // Here parameters and curve are both pending, and one process() builds everything.
    ColorAdjust curveFirst;
    curveFirst.init();
    curveFirst.setRGBCurve(lift, ColorAdjust::CURVE_LUMINANCE);
    curveFirst.setParameters(p);
    curveFirst.process();

    // Exact equality is asked for, without a tolerance. The luminance curve multiplies a colour as
    // a whole: pure blue has a luminance of 29, is lifted to 92 and would get a blue of about 3.2
    // without the limit.
    EXPECT_EQ(curveLast.lut_vector, curveFirst.lut_vector);
    for (float v : curveLast.lut_vector)
        ASSERT_LE(v, 1.0f);
}

TEST(ColorAdjustCurves, LuminanceCurveKeepsHueAndBlackFinite)
{
    ColorAdjust ca;
    std::vector<float> lift(256);
    for (int i = 0; i < 256; ++i)
        lift[static_cast<size_t>(i)] = 64.0f + i * 0.5f;
    ca.setRGBCurve(lift, ColorAdjust::CURVE_LUMINANCE);
    // Black has luminance 0, so the ratio of new to old luminance cannot be formed for it. It must
    // become a grey at the curve's first entry, 64 / 255, and not an infinite or undefined value.
    loadNodes(ca, { { 0.0f, 0.0f, 0.0f }, { 0.4f, 0.2f, 0.1f } });
    // 3 selects the luminance curve. The operator is called directly on the two nodes, so no table
    // is built and no upper limit is applied.
    ca.adjustRGBCurve(3);
    const auto black = node(ca, 0);
    for (float v : black) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, 64.0f / 255.0f, 1e-6f);
    }
    const auto c = node(ca, 1);
    // One common factor for the three channels keeps their ratios, 0.4 : 0.2 : 0.1, and with them
    // the hue.
    EXPECT_NEAR(c[0] / c[1], 2.0f, 1e-5f);
    EXPECT_NEAR(c[1] / c[2], 2.0f, 1e-5f);
    // The luminance is 255 * 0.2484 = 63.34, and the curve sends it to 64 + 31.67 = 95.67. The
    // common factor is then about 1.51, taking red from 0.4 to about 0.604.
    const float y = 255.0f * (0.299f * 0.4f + 0.587f * 0.2f + 0.114f * 0.1f);
    EXPECT_NEAR(255.0f * (0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]), 64.0f + 0.5f * y, 1e-3f);
}
