// Log levels, the log record and the terminal palette of the logger.
#pragma once

#include <map>
#include <string>

namespace velmor {
namespace LogDefine {

enum LogLevel : int {
    Verbose = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
};

// Colour sequence and one-letter tag of a level; levels outside 0–4 are
// clamped into range.
const char* levelColor(int level);
const char* levelTag(int level);

// Clamps any integer into the range of LogLevel.
LogLevel clampLevel(int level);

} // namespace LogDefine

// Terminal palette. Plain character arrays so that they are usable from any
// static initialiser.
namespace LogColor {
inline constexpr const char Reset[] = "\x1b[0m";
inline constexpr const char Black[] = "\x1b[0;30m";
inline constexpr const char Red[] = "\x1b[0;31m";
inline constexpr const char Green[] = "\x1b[0;32m";
inline constexpr const char Yellow[] = "\x1b[0;33m";
inline constexpr const char Blue[] = "\x1b[0;34m";
inline constexpr const char Magenta[] = "\x1b[0;35m";
inline constexpr const char Cyan[] = "\x1b[0;36m";
inline constexpr const char White[] = "\x1b[0;37m";
inline constexpr const char BoldBlack[] = "\x1b[1;30m";
inline constexpr const char BoldRed[] = "\x1b[1;31m";
inline constexpr const char BoldGreen[] = "\x1b[1;32m";
inline constexpr const char BoldYellow[] = "\x1b[1;33m";
inline constexpr const char BoldBlue[] = "\x1b[1;34m";
inline constexpr const char BoldMagenta[] = "\x1b[1;35m";
inline constexpr const char BoldCyan[] = "\x1b[1;36m";
inline constexpr const char BoldWhite[] = "\x1b[1;37m";
inline constexpr const char Bold[] = "\x1b[1m";
inline constexpr const char Underline[] = "\x1b[4m";
inline constexpr const char Blink[] = "\x1b[5m";
inline constexpr const char Reverse[] = "\x1b[7m";
inline constexpr const char Hidden[] = "\x1b[8m";
inline constexpr const char ClearScreen[] = "\x1b[2J";
inline constexpr const char ClearLine[] = "\r\x1b[K";
} // namespace LogColor

} // namespace velmor

// Level → colour sequence and level → tag, exactly the five levels.
const std::map<int, std::string>& s_levelColors();
const std::map<int, std::string>& s_levelTags();
inline constexpr const char s_colorReset[] = "\x1b[0m";

// One finished log record, shared read-only from the writing thread to the
// outputs.
struct LogMessage {
    bool raw = false;
    velmor::LogDefine::LogLevel level = velmor::LogDefine::Debug;
    std::string module;
    std::string text; // complete output text with colour sequences, no added line end
};
