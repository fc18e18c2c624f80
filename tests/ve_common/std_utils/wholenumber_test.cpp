// Whole numbers from outside data: every value a JSON number can carry into
// the readers (and the ones a double can hold beyond that) is either taken
// exactly or refused, and none is converted before its range is known. The
// test is built with the float-cast check of the undefined-behaviour
// sanitizer, so a conversion out of range ends it.
#include "ve_common/std_utils/wholenumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(WholeNumber, Int32TakesOnlyFiniteWholeNumbersInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double two31 = 2147483648.0;
    const struct {
        const char* name;
        double value;
        bool taken;
        int32_t expected;
    } cases[] = {
        { "1e30", 1e30, false, 0 },
        { "-1e30", -1e30, false, 0 },
        { "NaN", nan, false, 0 },
        { "infinity", inf, false, 0 },
        { "-infinity", -inf, false, 0 },
        { "2^31", two31, false, 0 },
        { "2^31 - 1", two31 - 1, true, 2147483647 },
        { "-2^31", -two31, true, std::numeric_limits<int32_t>::min() },
        { "-2^31 - 1", -two31 - 1, false, 0 },
        { "1e10", 1e10, false, 0 },
        { "2^31 - 0.5", two31 - 0.5, false, 0 },
        { "1.5", 1.5, false, 0 },
        { "zero", 0.0, true, 0 },
        { "minus zero", -0.0, true, 0 },
        { "-7", -7.0, true, -7 },
        { "1000004", 1000004.0, true, 1000004 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t out = 12345;
        EXPECT_EQ(velmor::wholeInt32(c.value, out), c.taken);
        EXPECT_EQ(out, c.taken ? c.expected : 12345) << "a refused value leaves the target alone";
    }
}

} // namespace
