/*
 * Stores dates and times of day as plain fields and does arithmetic by turning them into a time_t
 * with mktime, shifting it and converting back with localtime_r. Constructors store whatever they
 * are given, so arithmetic, differences, text output and ordering test isValid first. PbDateTime
 * holds one PbDate and one PbTime and builds on their checks and comparisons. Results depend on
 * the process's time zone, and PbTime arithmetic also on the current date.
 */
#include "base/pbdatetime.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

namespace velmor {

namespace {

struct Now {
    time_t seconds;
    int msec;
};

// Both parts come from one reading, so msec belongs to seconds: 1700000000123456 microseconds
// become 1700000000 s and 123 ms.
Now readClock()
{
    const auto us
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    return { static_cast<time_t>(us / 1000000), static_cast<int>((us % 1000000) / 1000) };
}

bool toLocal(time_t t, struct tm& out)
{
    return ::localtime_r(&t, &out) != nullptr;
}

struct tm currentLocal()
{
    struct tm now;
    std::memset(&now, 0, sizeof(now));
    toLocal(readClock().seconds, now);
    return now;
}

// Date sums are made in 64 bits and must pass this test before they are narrowed to the int fields
// of struct tm.
bool fitsInt(int64_t v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

// Milliseconds floor-divided into seconds and a non-negative remainder.
void splitMs(int64_t ms, time_t& seconds, int& msec)
{
    int64_t s = ms / 1000;
    int64_t r = ms % 1000;
    // Division truncates toward zero, so instants before 1970 need a borrow: -1500 first gives -1
    // and -500, then -2 seconds and 500 ms.
    if (r < 0) {
        r += 1000;
        --s;
    }
    seconds = static_cast<time_t>(s);
    msec = static_cast<int>(r);
}

// Today's date with the time's fields; the current daylight-saving flag.
bool timeInstant(const PbTime& t, time_t& out)
{
    struct tm tm = currentLocal();
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    out = std::mktime(&tm);
    return out != static_cast<time_t>(-1);
}

// Callers check validity first, because mktime would quietly normalise 30 February into March. The
// milliseconds of t are not part of the instant.
bool dateTimeInstant(const PbDate& d, const PbTime& t, time_t& out)
{
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    // Lets mktime find out whether daylight saving applied on that date; a fixed 0 would put
    // summer times an hour off.
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    return out != static_cast<time_t>(-1);
}

// Parses hh:mm:ss, one separator and whole milliseconds from `rest` (which
// strptime has advanced); fills the fields and answers success.
bool parseMsec(const char* rest, int& msec)
{
    if (!rest || *rest == '\0')
        return false;
    // Any single character serves as the separator. The digits are a count, not a decimal
    // fraction, so .5 means 5 ms rather than 500, and text after them is ignored.
    return std::sscanf(rest + 1, "%d", &msec) == 1;
}

} // namespace

// ---- PbDate ----

class PbDatePrivate {
public:
    // The record sits in a shared_ptr but is never shared: copying a PbDate builds a new one, and
    // assignment copies only the three fields, leaving owner unchanged.
    PbDatePrivate(PbDate* owner_, int y, int m, int d)
        : year(y)
        , month(m)
        , day(d)
        , owner(owner_)
    {
    }
    int year;
    int month;
    int day;
    PbDate* owner;
};

PbDate::PbDate()
    : d(std::make_shared<PbDatePrivate>(this, 0, 0, 0))
{
}

PbDate::PbDate(int year, int month, int day)
    : d(std::make_shared<PbDatePrivate>(this, year, month, day))
{
}

// Declaring the copy operations suppresses implicit moves, so a moved-from PbDate keeps its record
// and d is never null.
PbDate::PbDate(const PbDate& other)
    : d(std::make_shared<PbDatePrivate>(this, other.d->year, other.d->month, other.d->day))
{
}

PbDate& PbDate::operator=(const PbDate& other)
{
    d->year = other.d->year;
    d->month = other.d->month;
    d->day = other.d->day;
    return *this;
}

PbDate::~PbDate() = default;

int PbDate::year() const
{
    return d->year;
}
int PbDate::month() const
{
    return d->month;
}
int PbDate::day() const
{
    return d->day;
}

bool PbDate::isLeapYear(int year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

bool PbDate::isValid(int year, int month, int day)
{
    static const int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month must be checked before it indexes the table. 2024-02-29 then passes with a length
    // of 29, while 2023-02-29 fails against 28.
    if (year < 1970 || month < 1 || month > 12 || day < 1)
        return false;
    const int length = (month == 2 && isLeapYear(year)) ? 29 : lengths[month - 1];
    return day <= length;
}

bool PbDate::isValid() const
{
    return isValid(d->year, d->month, d->day);
}

// Null is narrower than invalid: 2023-02-30 is invalid but not null, so isValid is the test for a
// usable date.
bool PbDate::isNull(int year, int month, int day)
{
    return year == 0 || month == 0 || day == 0;
}

bool PbDate::isNull() const
{
    return isNull(d->year, d->month, d->day);
}

namespace {
// Moves a valid date by whole years, months and days through the local-time
// normalisation. Noon, with the daylight-saving flag left to the conversion,
// keeps an hour's shift from landing the result on a neighbouring day.
PbDate shiftDate(const PbDate& date, int64_t years, int64_t months, int64_t days)
{
    if (!date.isValid())
        return PbDate();
    const int64_t y = static_cast<int64_t>(date.year()) - 1900 + years;
    const int64_t m = static_cast<int64_t>(date.month()) - 1 + months;
    const int64_t dd = static_cast<int64_t>(date.day()) + days;
    if (!fitsInt(y) || !fitsInt(m) || !fitsInt(dd))
        return PbDate();
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    tm.tm_year = static_cast<int>(y);
    tm.tm_mon = static_cast<int>(m);
    tm.tm_mday = static_cast<int>(dd);
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    // mktime carries surplus days into the next month instead of stopping at its end: 2023-01-31
    // plus one month is 31 February, which becomes 2023-03-03.
    const time_t t = std::mktime(&tm);
    struct tm local;
    if (t == static_cast<time_t>(-1) || !toLocal(t, local))
        return PbDate();
    // The 1970 limit is not applied here: 1970-01-01 minus one day can come back as 1969-12-31,
    // invalid but not null.
    return PbDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}
} // namespace

PbDate PbDate::addYears(int n) const
{
    return shiftDate(*this, n, 0, 0);
}
PbDate PbDate::addMonths(int n) const
{
    return shiftDate(*this, 0, n, 0);
}
PbDate PbDate::addDays(int n) const
{
    return shiftDate(*this, 0, 0, n);
}

// Negative when other is earlier. A 0 can also mean that a date was invalid or could not be
// converted.
int PbDate::daysTo(const PbDate& other) const
{
    if (!isValid() || !other.isValid())
        return 0;
    auto midnight = [](const PbDate& date) {
        struct tm tm;
        std::memset(&tm, 0, sizeof(tm));
        tm.tm_year = date.year() - 1900;
        tm.tm_mon = date.month() - 1;
        tm.tm_mday = date.day();
        // Both midnights are taken in standard time. Otherwise 1 March to 1 April across a spring
        // change would be 31 days less an hour, which the division would cut to 30.
        tm.tm_isdst = 0;
        return std::mktime(&tm);
    };
    const time_t a = midnight(*this);
    const time_t b = midnight(other);
    if (a == static_cast<time_t>(-1) || b == static_cast<time_t>(-1))
        return 0;
    return static_cast<int>((static_cast<int64_t>(b) - static_cast<int64_t>(a)) / 86400);
}

std::string PbDate::toString() const
{
    if (!isValid())
        return {};
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d", d->year, d->month, d->day);
    return text;
}

PbDate PbDate::currentDate()
{
    const struct tm now = currentLocal();
    return PbDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
}

PbDate PbDate::fromString(const std::string& text)
{
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    if (!::strptime(text.c_str(), "%Y-%m-%d", &tm))
        return PbDate();
    // strptime accepts days up to 31 whatever the month, so 2024-02-30 comes back as an invalid
    // date that is not null.
    return PbDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool PbDate::operator==(const PbDate& o) const
{
    return d->year == o.d->year && d->month == o.d->month && d->day == o.d->day;
}
bool PbDate::operator!=(const PbDate& o) const
{
    return !(*this == o);
}
// With an invalid operand all four ordering operators answer false, so a false < does not imply
// >=. This is why <= and >= repeat the validity test before negating. Equality has no such test:
// two null dates are equal.
bool PbDate::operator<(const PbDate& o) const
{
    return isValid() && o.isValid() && std::tie(d->year, d->month, d->day) < std::tie(o.d->year, o.d->month, o.d->day);
}
bool PbDate::operator>(const PbDate& o) const
{
    return isValid() && o.isValid() && o < *this;
}
bool PbDate::operator<=(const PbDate& o) const
{
    return isValid() && o.isValid() && !(o < *this);
}
bool PbDate::operator>=(const PbDate& o) const
{
    return isValid() && o.isValid() && !(*this < o);
}

// ---- PbTime ----

class PbTimePrivate {
public:
    PbTimePrivate(PbTime* owner_, int h, int m, int s, int ms)
        : hour(h)
        , minute(m)
        , second(s)
        , msec(ms)
        , owner(owner_)
    {
    }
    int hour;
    int minute;
    int second;
    int msec;
    PbTime* owner;
};

// Zeros would be midnight, a valid time, so -1 marks the null time.
PbTime::PbTime()
    : d(std::make_shared<PbTimePrivate>(this, -1, -1, -1, -1))
{
}

PbTime::PbTime(int hour, int minute, int second, int msec)
    : d(std::make_shared<PbTimePrivate>(this, hour, minute, second, msec))
{
}

PbTime::PbTime(const PbTime& o)
    : d(std::make_shared<PbTimePrivate>(this, o.d->hour, o.d->minute, o.d->second, o.d->msec))
{
}

PbTime& PbTime::operator=(const PbTime& o)
{
    d->hour = o.d->hour;
    d->minute = o.d->minute;
    d->second = o.d->second;
    d->msec = o.d->msec;
    return *this;
}

PbTime::~PbTime() = default;

int PbTime::hour() const
{
    return d->hour;
}
int PbTime::minute() const
{
    return d->minute;
}
int PbTime::second() const
{
    return d->second;
}
int PbTime::msec() const
{
    return d->msec;
}

bool PbTime::isValid(int hour, int minute, int second, int msec)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && msec >= 0
        && msec <= 999;
}

bool PbTime::isValid() const
{
    return isValid(d->hour, d->minute, d->second, d->msec);
}
// Unlike PbDate, a time with any field out of range counts as null.
bool PbTime::isNull(int hour, int minute, int second, int msec)
{
    return !isValid(hour, minute, second, msec);
}
bool PbTime::isNull() const
{
    return !isValid();
}

namespace {
// Places the time on the current date, moves that instant and keeps only the clock reading, which
// makes it wrap: 23:59:59 plus 2 seconds gives 00:00:01.
PbTime shiftTime(const PbTime& t, int64_t ms)
{
    time_t base;
    if (!t.isValid() || !timeInstant(t, base))
        return PbTime();
    time_t seconds;
    int msec;
    // base holds whole seconds, so the msec of t plays no part: 10:00:00.250 plus 1500 ms gives
    // 10:00:01.500.
    splitMs(static_cast<int64_t>(base) * 1000 + ms, seconds, msec);
    struct tm local;
    if (!toLocal(seconds, local))
        return PbTime();
    return PbTime(local.tm_hour, local.tm_min, local.tm_sec, msec);
}
} // namespace

PbTime PbTime::addSecs(int n) const
{
    // Widened before multiplying, since an int product would overflow beyond 2147483 seconds.
    return shiftTime(*this, static_cast<int64_t>(n) * 1000);
}
PbTime PbTime::addMSecs(int n) const
{
    return shiftTime(*this, n);
}

// Ignores milliseconds: 10:00:00.900 to 10:00:01.100 is 1. A 0 can also mean an invalid time or a
// failed conversion.
int PbTime::secsTo(const PbTime& other) const
{
    time_t a, b;
    if (!isValid() || !other.isValid() || !timeInstant(*this, a) || !timeInstant(other, b))
        return 0;
    return static_cast<int>(b - a);
}

int PbTime::msecsTo(const PbTime& other) const
{
    time_t a, b;
    if (!isValid() || !other.isValid() || !timeInstant(*this, a) || !timeInstant(other, b))
        return 0;
    // The msec fields complete the whole seconds: 10:00:00.900 to 10:00:01.100 is 1000 + 100 - 900
    // = 200.
    return static_cast<int>((b - a) * 1000 + other.d->msec - d->msec);
}

std::string PbTime::toString() const
{
    if (!isValid())
        return {};
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", d->hour, d->minute, d->second, d->msec);
    return text;
}

PbTime PbTime::currentTime()
{
    // A second clock read for msec could pair it with the wrong second.
    const Now now = readClock();
    struct tm local;
    if (!toLocal(now.seconds, local))
        return PbTime();
    return PbTime(local.tm_hour, local.tm_min, local.tm_sec, now.msec);
}

PbTime PbTime::fromString(const std::string& text)
{
    std::string input = text;
    // Gives parseMsec a separator and digits to read. In 10:20:30:250 the suffix lands behind the
    // 250, where number parsing stops, so msec is still 250.
    if (input.find('.') == std::string::npos)
        input += ".000";
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    int msec = 0;
    if (!parseMsec(::strptime(input.c_str(), "%H:%M:%S", &tm), msec))
        return PbTime();
    return PbTime(tm.tm_hour, tm.tm_min, tm.tm_sec, msec);
}

bool PbTime::operator==(const PbTime& o) const
{
    return std::tie(d->hour, d->minute, d->second, d->msec) == std::tie(o.d->hour, o.d->minute, o.d->second, o.d->msec);
}
bool PbTime::operator!=(const PbTime& o) const
{
    return !(*this == o);
}
bool PbTime::operator<(const PbTime& o) const
{
    return isValid() && o.isValid()
        && std::tie(d->hour, d->minute, d->second, d->msec) < std::tie(o.d->hour, o.d->minute, o.d->second, o.d->msec);
}
bool PbTime::operator>(const PbTime& o) const
{
    return isValid() && o.isValid() && o < *this;
}
bool PbTime::operator<=(const PbTime& o) const
{
    return isValid() && o.isValid() && !(o < *this);
}
bool PbTime::operator>=(const PbTime& o) const
{
    return isValid() && o.isValid() && !(*this < o);
}

// ---- PbDateTime ----

class PbDateTimePrivate {
public:
    PbDateTimePrivate(PbDateTime* owner_, const PbDate& d, const PbTime& t)
        : date(d)
        , time(t)
        , owner(owner_)
    {
    }
    PbDate date;
    PbTime time;
    PbDateTime* owner;
};

PbDateTime::PbDateTime()
    : d(std::make_shared<PbDateTimePrivate>(this, PbDate(), PbTime()))
{
}

PbDateTime::PbDateTime(const PbDate& date, const PbTime& time)
    : d(std::make_shared<PbDateTimePrivate>(this, date, time))
{
}

PbDateTime::PbDateTime(const PbDate& date)
    : d(std::make_shared<PbDateTimePrivate>(this, date, PbTime()))
{
}

PbDateTime::PbDateTime(const PbDateTime& o)
    : d(std::make_shared<PbDateTimePrivate>(this, o.d->date, o.d->time))
{
}

PbDateTime& PbDateTime::operator=(const PbDateTime& o)
{
    d->date = o.d->date;
    d->time = o.d->time;
    return *this;
}

PbDateTime::~PbDateTime() = default;

PbDate PbDateTime::date() const
{
    return d->date;
}
PbTime PbDateTime::time() const
{
    return d->time;
}

bool PbDateTime::isValid(const PbDate& date, const PbTime& time)
{
    return date.isValid() && time.isValid();
}
bool PbDateTime::isValid() const
{
    return isValid(d->date, d->time);
}
// Follows the differing rules of its parts: an out-of-range time makes the pair null, while
// 2023-02-30 with a valid time is invalid but not null.
bool PbDateTime::isNull(const PbDate& date, const PbTime& time)
{
    return date.isNull() || time.isNull();
}
bool PbDateTime::isNull() const
{
    return isNull(d->date, d->time);
}

// Shifts only the date and keeps the clock time with its msec. If the date shift fails, the time
// stays beside a null date, which makes the whole value null.
PbDateTime PbDateTime::addYears(int n) const
{
    return isValid() ? PbDateTime(d->date.addYears(n), d->time) : PbDateTime();
}

PbDateTime PbDateTime::addMonths(int n) const
{
    return isValid() ? PbDateTime(d->date.addMonths(n), d->time) : PbDateTime();
}

// Keeps the clock reading, whereas addSecs(86400) counts elapsed time and lands on a different
// hour when daylight saving changes in between.
PbDateTime PbDateTime::addDays(int n) const
{
    return isValid() ? PbDateTime(d->date.addDays(n), d->time) : PbDateTime();
}

namespace {
// Works like shiftTime but from the value's own date, so the date moves too: 2024-12-31 23:59:59
// plus 2 seconds is 2025-01-01 00:00:01.
PbDateTime shiftDateTime(const PbDateTime& dt, int64_t ms)
{
    time_t base;
    if (!dt.isValid() || !dateTimeInstant(dt.date(), dt.time(), base))
        return PbDateTime();
    time_t seconds;
    int msec;
    splitMs(static_cast<int64_t>(base) * 1000 + ms, seconds, msec);
    struct tm local;
    if (!toLocal(seconds, local)) {
        local = currentLocal();
        msec = 0;
    }
    return PbDateTime(PbDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        PbTime(local.tm_hour, local.tm_min, local.tm_sec, msec));
}
} // namespace

PbDateTime PbDateTime::addSecs(int n) const
{
    return shiftDateTime(*this, static_cast<int64_t>(n) * 1000);
}
PbDateTime PbDateTime::addMSecs(int n) const
{
    return shiftDateTime(*this, n);
}

// Compares the dates alone, so 23:59 to 00:01 on the next day is 1.
int64_t PbDateTime::daysTo(const PbDateTime& other) const
{
    if (!isValid() || !other.isValid())
        return 0;
    return d->date.daysTo(other.d->date);
}

// Measures elapsed time, so a day on which clocks go forward by an hour counts 82800 seconds. A 0
// can also mean invalid input.
int64_t PbDateTime::secsTo(const PbDateTime& other) const
{
    time_t a, b;
    if (!isValid() || !other.isValid() || !dateTimeInstant(d->date, d->time, a)
        || !dateTimeInstant(other.d->date, other.d->time, b))
        return 0;
    return static_cast<int64_t>(b) - static_cast<int64_t>(a);
}

int64_t PbDateTime::msecsTo(const PbDateTime& other) const
{
    time_t a, b;
    if (!isValid() || !other.isValid() || !dateTimeInstant(d->date, d->time, a)
        || !dateTimeInstant(other.d->date, other.d->time, b))
        return 0;
    return (static_cast<int64_t>(b) - static_cast<int64_t>(a)) * 1000 + other.d->time.msec() - d->time.msec();
}

std::string PbDateTime::toString() const
{
    if (!isValid())
        return {};
    return d->date.toString() + " " + d->time.toString();
}

PbDateTime PbDateTime::currentDateTime()
{
    const PbDate date = PbDate::currentDate();
    return PbDateTime(date, PbTime::currentTime());
}

PbDateTime PbDateTime::fromString(const std::string& text)
{
    std::string input = text;
    if (input.find('.') == std::string::npos)
        input += ".000";
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    int msec = 0;
    if (!parseMsec(::strptime(input.c_str(), "%Y-%m-%d %H:%M:%S", &tm), msec))
        return PbDateTime();
    return PbDateTime(
        PbDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), PbTime(tm.tm_hour, tm.tm_min, tm.tm_sec, msec));
}

bool PbDateTime::operator==(const PbDateTime& o) const
{
    return d->date == o.d->date && d->time == o.d->time;
}
bool PbDateTime::operator!=(const PbDateTime& o) const
{
    return !(*this == o);
}
bool PbDateTime::operator<(const PbDateTime& o) const
{
    // Tested up front because two equal but invalid dates would otherwise leave the decision to
    // the times.
    if (!isValid() || !o.isValid())
        return false;
    if (d->date != o.d->date)
        return d->date < o.d->date;
    return d->time < o.d->time;
}
bool PbDateTime::operator>(const PbDateTime& o) const
{
    return isValid() && o.isValid() && o < *this;
}
bool PbDateTime::operator<=(const PbDateTime& o) const
{
    return isValid() && o.isValid() && !(o < *this);
}
bool PbDateTime::operator>=(const PbDateTime& o) const
{
    return isValid() && o.isValid() && !(*this < o);
}

} // namespace velmor
