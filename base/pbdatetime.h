// Calendar dates, times of day and their combination, independent of Qt.
// Arithmetic goes through the local-time conversion; failures give null
// values, never exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmor {

class PbDatePrivate;
class PbTimePrivate;
class PbDateTimePrivate;

class PbDate {
public:
    PbDate();
    PbDate(int year, int month, int day);
    PbDate(const PbDate& other);
    PbDate& operator=(const PbDate& other);
    ~PbDate();

    int year() const;
    int month() const;
    int day() const;

    // Year 1970 or later, month 1–12, day within the month.
    bool isValid() const;
    static bool isValid(int year, int month, int day);
    // Any field 0.
    bool isNull() const;
    static bool isNull(int year, int month, int day);
    static bool isLeapYear(int year);

    PbDate addYears(int n) const;
    PbDate addMonths(int n) const;
    PbDate addDays(int n) const;
    int daysTo(const PbDate& other) const;

    // "yyyy-mm-dd"; empty when invalid.
    std::string toString() const;
    static PbDate currentDate();
    // "%Y-%m-%d" from the start of the text; the null date on failure.
    static PbDate fromString(const std::string& text);

    bool operator==(const PbDate& other) const;
    bool operator!=(const PbDate& other) const;
    bool operator<(const PbDate& other) const;
    bool operator>(const PbDate& other) const;
    bool operator<=(const PbDate& other) const;
    bool operator>=(const PbDate& other) const;

private:
    std::shared_ptr<PbDatePrivate> d;
};

class PbTime {
public:
    PbTime();
    PbTime(int hour, int minute, int second, int msec);
    PbTime(const PbTime& other);
    PbTime& operator=(const PbTime& other);
    ~PbTime();

    int hour() const;
    int minute() const;
    int second() const;
    int msec() const;

    bool isValid() const;
    static bool isValid(int hour, int minute, int second, int msec);
    bool isNull() const;
    static bool isNull(int hour, int minute, int second, int msec);

    // Wraps around midnight; the result's msec is the millisecond part of
    // the new instant (0 for addSecs).
    PbTime addSecs(int n) const;
    PbTime addMSecs(int n) const;
    int secsTo(const PbTime& other) const;
    int msecsTo(const PbTime& other) const;

    // "hh:mm:ss.zzz"; empty when invalid.
    std::string toString() const;
    static PbTime currentTime();
    // "%H:%M:%S" then one separator and whole milliseconds (".000" assumed
    // when the text holds no "."); the null time on failure.
    static PbTime fromString(const std::string& text);

    // All four fields take part, msec included.
    bool operator==(const PbTime& other) const;
    bool operator!=(const PbTime& other) const;
    bool operator<(const PbTime& other) const;
    bool operator>(const PbTime& other) const;
    bool operator<=(const PbTime& other) const;
    bool operator>=(const PbTime& other) const;

private:
    std::shared_ptr<PbTimePrivate> d;
};

class PbDateTime {
public:
    PbDateTime();
    PbDateTime(const PbDate& date, const PbTime& time);
    explicit PbDateTime(const PbDate& date); // null time: not valid
    PbDateTime(const PbDateTime& other);
    PbDateTime& operator=(const PbDateTime& other);
    ~PbDateTime();

    PbDate date() const;
    PbTime time() const;

    bool isValid() const;
    static bool isValid(const PbDate& date, const PbTime& time);
    bool isNull() const;
    static bool isNull(const PbDate& date, const PbTime& time);

    PbDateTime addYears(int n) const;
    PbDateTime addMonths(int n) const;
    PbDateTime addDays(int n) const;
    PbDateTime addSecs(int n) const;
    PbDateTime addMSecs(int n) const;
    int64_t daysTo(const PbDateTime& other) const;
    int64_t secsTo(const PbDateTime& other) const;
    int64_t msecsTo(const PbDateTime& other) const;

    // "yyyy-mm-dd hh:mm:ss.zzz"; empty when invalid.
    std::string toString() const;
    static PbDateTime currentDateTime();
    // "%Y-%m-%d %H:%M:%S" with optional milliseconds, as PbTime::fromString.
    static PbDateTime fromString(const std::string& text);

    bool operator==(const PbDateTime& other) const;
    bool operator!=(const PbDateTime& other) const;
    bool operator<(const PbDateTime& other) const;
    bool operator>(const PbDateTime& other) const;
    bool operator<=(const PbDateTime& other) const;
    bool operator>=(const PbDateTime& other) const;

private:
    std::shared_ptr<PbDateTimePrivate> d;
};

} // namespace velmor
