// Line layout of the C interface: colours, time stamp, location, tag, long
// messages and the line-feed rule.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>

#include "base/velog.h"
#include "support/log_capture.h"

namespace {

// Gives local time in the layout of the log lines, such as "2024-03-01 09:05:07.042". The fields
// have fixed widths and run from year to millisecond, so comparing two stamps as text compares
// them in time.
std::string nowStamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Seconds and milliseconds come from the same reading, so they belong together. Both are
    // truncated: 1500999 microseconds become second 1 and ".500". Rounding up could put the
    // earlier stamp after the one in the line.
    const time_t seconds = static_cast<time_t>(us / 1000000);
    struct tm local;
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%F %T", &local);
    char out[48];
    std::snprintf(out, sizeof(out), "%s.%03d", date, static_cast<int>((us % 1000000) / 1000));
    return out;
}

// A std::string and not a literal, so that kEsc + colors[i] joins text; two character pointers
// could not be added.
const std::string kEsc = "\x1b";

} // namespace

TEST(LogFormat, InfoLineHasExactLayoutAndCurrentTimeStamp)
{
    LoggerCapture cap;
    // The stamps before and after enclose the call, so the time in the line can be checked without
    // knowing it exactly. Equal stamps are allowed, as all three may fall in one millisecond.
    const std::string before = nowStamp();
    logI("Reader", "open", 42, "opened %d files", 2);
    const std::string after = nowStamp();
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    const LogMessage& r = *records[0];
    EXPECT_FALSE(r.raw);
    EXPECT_EQ(r.level, velmor::LogDefine::Info);
    EXPECT_EQ(r.module, "Reader");
    std::smatch m;
    // The only group is the time stamp. The colour has to open the line and the reset sequence has
    // to close it, with nothing before or after.
    const std::regex layout("^\x1b\\[0;32m(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})"
                            "\\[Reader:open\\.42\\]\\[I\\]opened 2 files\x1b\\[0m$");
    ASSERT_TRUE(std::regex_match(r.text, m, layout)) << r.text;
    EXPECT_LE(before, m[1].str());
    EXPECT_GE(after, m[1].str());
}

TEST(LogFormat, EachLevelHasItsColourAndTag)
{
    LoggerCapture cap;
    // At the default level the Verbose line would be dropped, and the five records would no longer
    // match the indexes of the tables below.
    velog_set_level(0);
    logV("M", "f", 1, "x");
    logD("M", "f", 1, "x");
    logI("M", "f", 1, "x");
    logW("M", "f", 1, "x");
    logE("M", "f", 1, "x");
    auto records = cap.take();
    ASSERT_EQ(records.size(), 5u);
    const char* colors[] = { "[1;37m", "[0;37m", "[0;32m", "[1;33m", "[0;31m" };
    const char* tags[] = { "[V]", "[D]", "[I]", "[W]", "[E]" };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]->level, i);
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest of the text.
        EXPECT_EQ(records[i]->text.rfind(kEsc + colors[i], 0), 0u);
        // Location, tag, message and reset sequence are searched as one piece, so nothing may
        // stand between them.
        EXPECT_NE(records[i]->text.find(std::string("[M:f.1]") + tags[i] + "x" + kEsc + "[0m"), std::string::npos);
        EXPECT_EQ(s_levelColors().at(i), kEsc + colors[i]);
    }
    EXPECT_EQ(s_levelColors().size(), 5u);
    EXPECT_EQ(s_levelTags().size(), 5u);
}

TEST(LogFormat, LongMessagesComeOutWhole)
{
    LoggerCapture cap;
    // The lengths lie just below, on and just above 1024, where a fixed buffer and its closing
    // null would matter, and then far beyond it.
    for (size_t length : { 1022u, 1023u, 1024u, 1025u, 5000u, 70000u }) {
        SCOPED_TRACE(length);
        std::string message(length, 'x');
        // Different first and last characters make a message that was cut or shifted at either end
        // stand out from the run of x.
        message[0] = 'A';
        message[length - 1] = 'Z';
        logI("M", "f", 1, "%s", message.c_str());
        auto records = cap.take();
        ASSERT_EQ(records.size(), 1u);
        const std::string& text = records[0]->text;
        const std::string tail = "[I]" + message + kEsc + "[0m";
        // Guards the subtraction that follows: the sizes are unsigned, so a text shorter than the
        // tail would wrap to a huge position.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    }
}

TEST(LogFormat, OneTrailingLineFeedIsRemovedFromLevelLines)
{
    LoggerCapture cap;
    struct Case {
        const char* message;
        const char* expectedEnd;
    } cases[] = {
        { "done\n", "]done" },
        { "done\n\n", "]done\n" },
        { "done", "]done" },
        { "\n", "[I]" },
        { "a\nb", "]a\nb" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The line feed comes in through an argument and not the format, so it has to be removed
        // after formatting. Only one at the very end goes: "done\n\n" keeps its first, "a\nb"
        // keeps the inner one, and "\n" leaves an empty message right behind the tag.
        logI("M", "f", 1, "%s", c.message);
        auto records = cap.take();
        ASSERT_EQ(records.size(), 1u);
        const std::string expected = std::string(c.expectedEnd) + kEsc + "[0m";
        const std::string& text = records[0]->text;
        ASSERT_GE(text.size(), expected.size());
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    }
}

TEST(LogFormat, RawRecordsKeepTheirTextUnchanged)
{
    LoggerCapture cap;
    // Needed for the last record: -3 is clamped to Verbose, which the default level would filter
    // out.
    velog_set_level(0);
    logO(2, "done\n");
    logO(1, "%s", "");
    logO(9, "high");
    logO(-3, "low");
    auto records = cap.take();
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records) {
        EXPECT_TRUE(r->raw);
        EXPECT_EQ(r->module, "");
    }
    // Unlike in level lines, the line feed stays, and the reset sequence follows it. There is no
    // time stamp, location or tag either.
    EXPECT_EQ(records[0]->text, kEsc + "[0;32mdone\n" + kEsc + "[0m");
    EXPECT_EQ(records[0]->level, velmor::LogDefine::Info);
    // Empty text still produces a record, made up of the colour and the reset sequence alone.
    EXPECT_EQ(records[1]->text, kEsc + "[0;37m" + kEsc + "[0m");
    // Levels outside the table are clamped into it.
    EXPECT_EQ(records[2]->level, velmor::LogDefine::Error);
    EXPECT_EQ(records[2]->text, kEsc + "[0;31mhigh" + kEsc + "[0m");
    EXPECT_EQ(records[3]->level, velmor::LogDefine::Verbose);
}

TEST(LogFormat, LineNumbersPrintAsSignedDecimals)
{
    LoggerCapture cap;
    logI("M", "f", 0, "a");
    // A negative number keeps its sign, and the largest 32-bit int is printed in full.
    logI("M", "f", -7, "b");
    logI("M", "f", 2147483647, "c");
    auto records = cap.take();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0]->text.find("[M:f.0][I]a"), std::string::npos);
    EXPECT_NE(records[1]->text.find("[M:f.-7][I]b"), std::string::npos);
    EXPECT_NE(records[2]->text.find("[M:f.2147483647][I]c"), std::string::npos);
}

TEST(LogFormat, PrintfOutputTagsWithTheFileBaseName)
{
    LoggerCapture cap;
    struct Case {
        const char* file;
        const char* tag;
    } cases[] = {
        { "src/import/reader.cpp", "reader.cpp" },
        { "a\\b/c.cpp", "b/c.cpp" },
        { "reader.cpp", "reader.cpp" },
        { "C:\\src\\x.cpp", "x.cpp" },
        { "dir/", "" },
    };
    // If the path has a backslash, the cut is made at the last one and slashes are left alone, so
    // "a\b/c.cpp" gives "b/c.cpp". Without a backslash the last slash decides, and a path ending
    // in one gives an empty tag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        printf_output(c.file, "fn", 3, "v=%d", 5);
        auto records = cap.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->module, c.tag);
        EXPECT_EQ(records[0]->level, velmor::LogDefine::Debug);
        EXPECT_NE(records[0]->text.find(std::string("[") + c.tag + ":fn.3][D]v=5"), std::string::npos);
    }
    // The switch concerns printf_output alone. The logD line has the same level and still arrives,
    // so the level filter is not what hides the other.
    velog_enable_printf_output(false);
    printf_output("a.cpp", "fn", 1, "hidden");
    logD("M", "f", 1, "still logged");
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->module, "M");
}

TEST(LogFormat, NullArgumentsAreIgnored)
{
    LoggerCapture cap;
    const char* none = nullptr;
    // Each pointer argument is null in turn: module, function and format. The levels used here
    // pass the default filter, so an empty result comes from the null check and not from the
    // level.
    logI(none, "f", 1, "x");
    logI("M", none, 1, "x");
    logE("M", "f", 1, none);
    logO(1, none);
    printf_output(none, "f", 1, "x");
    printf_output("a.cpp", none, 1, "x");
    printf_output("a.cpp", "f", 1, none);
    EXPECT_TRUE(cap.take().empty());
}
