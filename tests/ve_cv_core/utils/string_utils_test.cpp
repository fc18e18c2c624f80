/*
 * Pins down the string helpers for splitting, case folding, number formatting and line counting
 * with fixed expected results, edge cases included.
 */
#include "ve_cv_core/utils/string_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

TEST(StringUtils, SplitKeepsInnerAndLeadingEmptyPiecesOnly)
{
    const struct {
        const char* text;
        Parts parts;
    } cases[] = {
        { "a,b,,c", { "a", "b", "", "c" } },
        { "a,b,", { "a", "b" } },
        { ",a", { "", "a" } },
        { "", {} },
        { ",", { "" } },
        { "abc", { "abc" } },
    };
    for (const auto& c : cases) {
        // Starts non-empty so that a split which appended to the output, instead of replacing it,
        // would fail, even for empty text.
        Parts parts { "left", "over" };
        velmor::split(c.text, ',', parts);
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

TEST(StringUtils, CaseFoldingDoesNotTouchTheCallersStrings)
{
    std::string text = "AbC-\xc3\x89";
    // Lowering happens in place as well as in the result, so text itself changes; the two
    // non-ASCII bytes stay as they are.
    EXPECT_EQ(velmor::toLower(text), "abc-\xc3\x89");
    EXPECT_EQ(text, "abc-\xc3\x89");

    std::string probe = "Jpg";
    std::vector<std::string> list { "PNG", "jpg" };
    EXPECT_TRUE(velmor::isStringInVector(probe, list));
    EXPECT_EQ(probe, "Jpg");
    EXPECT_EQ(list[0], "PNG");
    EXPECT_FALSE(velmor::isStringInVector("jpeg", { "jpg" }));
    EXPECT_FALSE(velmor::isStringInVector("x", {}));
}

TEST(StringUtils, NumbersToText)
{
    EXPECT_EQ(velmor::toString(5, 3), "005");
    // The width counts the minus sign, and the zeros go after it.
    EXPECT_EQ(velmor::toString(-5, 3), "-05");
    EXPECT_EQ(velmor::toString(1234, 2), "1234");
    EXPECT_EQ(velmor::toString(7, 0), "7");
    EXPECT_EQ(velmor::toString(7, -2), "7");
    // Precision 0 means the default six decimals, not none.
    EXPECT_EQ(velmor::toString(2.5, 0), "2.500000");
    EXPECT_EQ(velmor::toString(2.5, 1), "2.5");
    // The double nearest 0.0005 lies slightly above it, so it rounds up.
    EXPECT_EQ(velmor::toString(0.0005, 3), "0.001");
    // Texts longer than the usual buffer come out whole.
    EXPECT_EQ(velmor::toString(3, 70).size(), 70u);
    // 301 integer digits, the point and 2 decimals make 304.
    EXPECT_EQ(velmor::toString(1e300, 2).size(), 304u);
}

TEST(StringUtils, CountsNonEmptyLines)
{
    const std::string dir = ::testing::TempDir();
    const struct {
        const char* content;
        int lines;
    } cases[] = { { "a\n\nb", 2 }, { "", 0 }, { "\r\n\n", 1 }, { "one\ntwo\n", 2 } };
    for (const auto& c : cases) {
        const std::string path = dir + "lines.txt";
        // Binary mode keeps "\r\n" unchanged on every platform; the lone "\r" then counts as a
        // non-empty line.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(c.content, f);
        std::fclose(f);
        EXPECT_EQ(velmor::readTxtLines(path), c.lines) << c.content;
    }
    EXPECT_EQ(velmor::readTxtLines(dir + "missing.txt"), 0);
}

} // namespace
