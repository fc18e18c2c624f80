// Dates and times, in a fixed time zone with daylight saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/pbdatetime.h"

using velmor::PbDate;
using velmor::PbDateTime;
using velmor::PbTime;

namespace {

// Central European rules as a POSIX zone string: no zone database needed.
class FixedZone : public ::testing::Test {
protected:
    // The time zone is shared by the whole process, so the old value is saved here and put back in
    // TearDown. It is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (old)
            oldZone = old;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // An unset TZ and an empty one mean different things to the C library, which is why hadZone is
    // kept besides the text. tzset makes the library read the restored value.
    void TearDown() override
    {
        if (hadZone)
            ::setenv("TZ", oldZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool hadZone = false;
    std::string oldZone;
};

using PbDateTest = FixedZone;
using PbTimeTest = FixedZone;
using PbDateTimeTest = FixedZone;

} // namespace

TEST_F(PbDateTest, ValidityLeapYearsAndNull)
{
    struct Case {
        int y, m, d;
        bool valid;
    } cases[] = {
        { 2024, 2, 29, true },
        { 2000, 2, 29, true },
        { 2023, 2, 29, false },
        { 2100, 2, 29, false },
        { 1969, 12, 31, false },
        { 1970, 1, 1, true },
        { 2024, 13, 1, false },
        { 2024, 4, 31, false },
        { 2024, 0, 1, false },
        { 2024, 1, -1, false },
        { 99999, 12, 31, true },
    };
    for (const auto& c : cases) {
        // The object and the static check have to agree. 2000 is a leap year and 2100 is not,
        // since full centuries count only when divisible by 400. Years start at 1970 and may have
        // more than four digits.
        EXPECT_EQ(PbDate(c.y, c.m, c.d).isValid(), c.valid) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(PbDate::isValid(c.y, c.m, c.d), c.valid);
    }
    for (int y : { 2000, 2024 })
        EXPECT_TRUE(PbDate::isLeapYear(y));
    for (int y : { 1900, 2023, 2100 })
        EXPECT_FALSE(PbDate::isLeapYear(y));
    // Null and invalid are different states. A year of 0 is enough to make a date null, whatever
    // the month and day; 30 February 2023 holds real numbers and is merely invalid.
    EXPECT_TRUE(PbDate(0, 5, 5).isNull());
    EXPECT_TRUE(PbDate().isNull());
    EXPECT_FALSE(PbDate(2023, 2, 30).isNull());
    EXPECT_FALSE(PbDate(2023, 2, 30).isValid());
}

TEST_F(PbDateTest, ArithmeticRollsOverAndSurvivesDaylightSaving)
{
    // Days that do not fit spill into the next month instead of being held at its end. 31 January
    // plus a month is 31 February, two days past the 29th in 2024, hence 2 March. In the same way
    // 29 February 2025 becomes 1 March.
    EXPECT_EQ(PbDate(2024, 1, 31).addMonths(1), PbDate(2024, 3, 2));
    EXPECT_EQ(PbDate(2024, 2, 29).addYears(1), PbDate(2025, 3, 1));
    EXPECT_EQ(PbDate(2024, 3, 1).addDays(-1), PbDate(2024, 2, 29));
    // 31 March 2024 has 23 hours and 27 October 2024 has 25 in this zone. Steps of a fixed 86400
    // seconds from midnight could miss the date or repeat it.
    EXPECT_EQ(PbDate(2024, 3, 30).addDays(1), PbDate(2024, 3, 31));
    EXPECT_EQ(PbDate(2024, 3, 31).addDays(1), PbDate(2024, 4, 1));
    EXPECT_EQ(PbDate(2024, 10, 27).addDays(1), PbDate(2024, 10, 28));
    EXPECT_EQ(PbDate(2024, 12, 31).addMonths(-12), PbDate(2023, 12, 31));
    EXPECT_EQ(PbDate(2024, 1, 1).daysTo(PbDate(2023, 12, 31)), -1);
    // Only 47 hours lie between these two midnights, yet the result counts calendar days, not
    // elapsed time divided by 24.
    EXPECT_EQ(PbDate(2024, 3, 30).daysTo(PbDate(2024, 4, 1)), 2);
    // Every day of two years, both changes of daylight saving included.
    const PbDate start(2023, 1, 1);
    // 2023 has 365 days and 2024 has 366, so step 731 reaches 1 January 2025. Each step checks
    // that daysTo and a negative addDays undo the shift exactly.
    for (int i = 0; i <= 731; ++i) {
        const PbDate moved = start.addDays(i);
        ASSERT_TRUE(moved.isValid()) << i;
        ASSERT_EQ(start.daysTo(moved), i) << moved.toString();
        ASSERT_EQ(moved.addDays(-i), start) << i;
    }
}

TEST_F(PbDateTest, TextFormsAndParsing)
{
    EXPECT_EQ(PbDate(2024, 3, 1).toString(), "2024-03-01");
    // Years below 1000 print as empty text, while a five-digit year is written out in full.
    EXPECT_EQ(PbDate(987, 6, 5).toString(), "");
    EXPECT_EQ(PbDate(12345, 6, 5).toString(), "12345-06-05");
    // Text after the date is ignored. Text that does not begin in this layout, or is empty, gives
    // a null date.
    EXPECT_EQ(PbDate::fromString("2024-03-01 trailing"), PbDate(2024, 3, 1));
    EXPECT_TRUE(PbDate::fromString("03/01/2024").isNull());
    EXPECT_TRUE(PbDate::fromString("").isNull());
    const PbDate today = PbDate::currentDate();
    EXPECT_TRUE(today.isValid());
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // A difference of one day is accepted because midnight may pass between the two readings of
    // the clock.
    EXPECT_LE(std::abs(today.daysTo(PbDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))), 1);
}

TEST_F(PbDateTest, OrderingNeedsValidDates)
{
    EXPECT_TRUE(PbDate(2024, 1, 2) < PbDate(2024, 2, 1));
    EXPECT_TRUE(PbDate(2024, 1, 2) <= PbDate(2024, 1, 2));
    EXPECT_TRUE(PbDate(2025, 1, 1) > PbDate(2024, 12, 31));
    // An ordering with an invalid date is false, even when it is compared with itself. Equality
    // still compares the stored numbers, so for such dates <= is not the same as "less or equal".
    EXPECT_FALSE(PbDate(2023, 2, 30) < PbDate(2024, 1, 1));
    EXPECT_FALSE(PbDate(2023, 2, 30) <= PbDate(2023, 2, 30));
    EXPECT_TRUE(PbDate(2023, 2, 30) == PbDate(2023, 2, 30));
}

TEST_F(PbTimeTest, ParsingTable)
{
    struct Case {
        const char* text;
        int h, m, s, ms;
    } cases[] = {
        { "12:30:00", 12, 30, 0, 0 },
        { "12:30:00.250", 12, 30, 0, 250 },
        { "12:30:00.5", 12, 30, 0, 5 },
        { "12:30:00,7", 12, 30, 0, 7 },
        { "12:30:00.", -1, -1, -1, -1 },
        { "12:30", -1, -1, -1, -1 },
        { "nonsense", -1, -1, -1, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PbTime t = PbTime::fromString(c.text);
        // A negative hour in the table marks text that must give a null time. In the other rows
        // the fraction is read as a whole number of milliseconds, so ".5" is 5 ms and not half a
        // second.
        if (c.h < 0) {
            EXPECT_TRUE(t.isNull());
            continue;
        }
        EXPECT_EQ(t, PbTime(c.h, c.m, c.s, c.ms));
    }
    // The digits are read as 5000 milliseconds, which is beyond 999, so the time is invalid.
    EXPECT_FALSE(PbTime::fromString("12:30:00.5000").isValid());
    EXPECT_EQ(PbTime(9, 5, 7, 42).toString(), "09:05:07.042");
    EXPECT_EQ(PbTime(24, 0, 0, 0).toString(), "");
}

TEST_F(PbTimeTest, ArithmeticWrapsAndTakesMillisecondsFromTheStep)
{
    // The start's own milliseconds are dropped before the step is applied: 12:00:00.400 counts as
    // 12:00:00.000, and one millisecond less is 11:59:59.999. For the same reason 10:00:00.900
    // plus a second ends in .000.
    EXPECT_EQ(PbTime(12, 0, 0, 400).addMSecs(-1), PbTime(11, 59, 59, 999));
    // Passing midnight wraps to the start of the day; a PbTime has no date to carry into.
    EXPECT_EQ(PbTime(23, 59, 59, 0).addSecs(2), PbTime(0, 0, 1, 0));
    EXPECT_EQ(PbTime(10, 0, 0, 900).addSecs(1), PbTime(10, 0, 1, 0));
    EXPECT_EQ(PbTime(10, 0, 0, 0).secsTo(PbTime(9, 59, 0, 0)), -60);
    // Differences do use the milliseconds of both sides: 1050 minus 100 is 950.
    EXPECT_EQ(PbTime(10, 0, 0, 100).msecsTo(PbTime(10, 0, 1, 50)), 950);
    EXPECT_TRUE(PbTime(25, 0, 0, 0).addSecs(1).isNull());
    // An invalid side gives 0, the same as two equal times, so a caller who must tell them apart
    // has to ask isValid first.
    EXPECT_EQ(PbTime(25, 0, 0, 0).secsTo(PbTime(1, 0, 0, 0)), 0);
    EXPECT_TRUE(PbTime::currentTime().isValid());
}

TEST_F(PbTimeTest, ComparisonsAreConsistentIncludingMilliseconds)
{
    const PbTime a(12, 0, 0, 100), b(12, 0, 0, 200);
    // Exactly one of ==, < and > holds for two valid times.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a >= b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a == PbTime(12, 0, 0, 100));
    EXPECT_FALSE(a != PbTime(12, 0, 0, 100));
    EXPECT_TRUE(PbTime(11, 59, 59, 999) < a);
    EXPECT_FALSE(PbTime() < a);
    // A null time is not even >= itself, although two valid equal times would be.
    EXPECT_FALSE(PbTime() >= PbTime());
    // The dates are equal, so the milliseconds of the times alone decide these comparisons. In the
    // last one the date comes first: 2023 is earlier although its time of day is later.
    const PbDateTime x(PbDate(2024, 1, 1), a), y(PbDate(2024, 1, 1), b);
    EXPECT_TRUE(x != y);
    EXPECT_TRUE(x < y);
    EXPECT_FALSE(x >= y);
    EXPECT_TRUE(PbDateTime(PbDate(2023, 12, 31), b) < x);
}

TEST_F(PbDateTimeTest, ParseShiftAndPrint)
{
    EXPECT_EQ(PbDateTime::fromString("2023-07-01 10:00:00").addSecs(3600).toString(), "2023-07-01 11:00:00.000");
    // The step carries through second, minute, hour, day, month and year at once.
    EXPECT_EQ(PbDateTime::fromString("2023-12-31 23:59:59").addMSecs(1500).toString(), "2024-01-01 00:00:00.500");
    // The step alone gives the milliseconds of the result.
    EXPECT_EQ(PbDateTime::fromString("2023-12-31 23:59:59.500").addMSecs(600).toString(), "2023-12-31 23:59:59.600");
    EXPECT_TRUE(PbDateTime::fromString("2023-07-01").isNull());
    EXPECT_TRUE(PbDateTime::fromString("2023-07-01 10:00:00.").isNull());
    // Across the spring change the hour from 02:00 to 03:00 does not exist.
    const PbDateTime spring = PbDateTime::fromString("2024-03-31 01:30:00");
    // One real hour after 01:30 the clock shows 03:30, and secsTo agrees with 3600. addDays works
    // on the calendar instead and keeps 01:30, although that day is an hour short.
    EXPECT_EQ(spring.addSecs(3600).toString(), "2024-03-31 03:30:00.000");
    EXPECT_EQ(spring.secsTo(PbDateTime::fromString("2024-03-31 03:30:00")), 3600);
    EXPECT_EQ(spring.addDays(1).toString(), "2024-04-01 01:30:00.000");
    // Counts the change of date, not full days: less than 24 hours lie between the two values.
    EXPECT_EQ(spring.daysTo(PbDateTime::fromString("2024-04-01 00:00:00")), 1);
    // Across the autumn change a day has 25 hours.
    const PbDateTime autumn = PbDateTime::fromString("2024-10-26 12:00:00");
    EXPECT_EQ(autumn.secsTo(PbDateTime::fromString("2024-10-27 12:00:00")), 25 * 3600);
    // 24 real hours after noon it is only 11:00, because the clock was set back in between. Adding
    // seconds and adding a day are therefore not interchangeable.
    EXPECT_EQ(autumn.addSecs(24 * 3600).toString(), "2024-10-27 11:00:00.000");
}

TEST_F(PbDateTimeTest, DifferencesAndInvalidValues)
{
    const PbDateTime a(PbDate(2024, 1, 1), PbTime(0, 0, 0, 100));
    const PbDateTime b(PbDate(2024, 2, 1), PbTime(0, 0, 0, 250));
    // 31 days of 86400000 ms are 2678400000, more than a 32-bit int can hold, so the result has to
    // be 64 bits wide. The extra 150 is the difference between .250 and .100.
    EXPECT_EQ(a.msecsTo(b), 2678400000LL + 150);
    EXPECT_EQ(b.msecsTo(a), -(2678400000LL + 150));
    EXPECT_EQ(a.daysTo(b), 31);
    const PbDateTime invalid(PbDate(2024, 2, 30), PbTime(0, 0, 0, 0));
    const PbDateTime dateOnly(PbDate(2024, 2, 1));
    // Three ways to be invalid: an impossible date, a date without a time, and nothing set at all.
    // Shifts then give null, differences give 0 whichever side is bad, and the text is empty.
    for (const PbDateTime& bad : { invalid, dateOnly, PbDateTime() }) {
        EXPECT_FALSE(bad.isValid());
        EXPECT_TRUE(bad.addSecs(1).isNull());
        EXPECT_TRUE(bad.addDays(1).isNull());
        EXPECT_TRUE(bad.addMonths(1).isNull());
        EXPECT_EQ(bad.secsTo(a), 0);
        EXPECT_EQ(a.msecsTo(bad), 0);
        EXPECT_EQ(bad.daysTo(a), 0);
        EXPECT_EQ(bad.toString(), "");
    }
    EXPECT_TRUE(PbDate(2023, 2, 30).addDays(1).isNull());
    EXPECT_EQ(PbDate(2023, 2, 30).daysTo(PbDate(2023, 3, 1)), 0);
    // Unlike addSecs and addMSecs, a shift by months keeps the milliseconds of the start.
    EXPECT_EQ(a.addMonths(1), PbDateTime(PbDate(2024, 2, 1), PbTime(0, 0, 0, 100)));
    EXPECT_TRUE(PbDateTime::currentDateTime().isValid());
}

TEST_F(PbDateTimeTest, CopiesDoNotShareState)
{
    PbDateTime dt(PbDate(2024, 5, 6), PbTime(7, 8, 9, 10));
    // Assigning to a returned part or to a copy must not reach back into dt, which would happen if
    // they shared their data. The final text shows dt unchanged.
    PbDate date = dt.date();
    date = PbDate(1999, 1, 1);
    PbTime time = dt.time();
    time = PbTime(1, 1, 1, 1);
    PbDateTime copy(dt);
    copy = PbDateTime(PbDate(2000, 1, 1), PbTime(0, 0, 0, 0));
    EXPECT_EQ(dt.toString(), "2024-05-06 07:08:09.010");
}
