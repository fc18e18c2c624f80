/*
 * Turns each log call into one finished text record on the calling thread and passes it to the
 * Logger. The level functions, printf_output and logO meet in logWrite, which formats the
 * arguments, adds color, time stamp and location, and calls handle(). The level indexes kColors
 * and kTags there unchecked, so it must lie in 0 to 4 by then. The velog_ functions forward set-up
 * to the same Logger and do nothing when Logger::instance() returns null.
 */
#include "base/velog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>

#include "base/logger.h"
#include "base/logger_p.h"

namespace {

// Both tables are indexed by level, 0 verbose to 4 error, and must keep the same order and length.
constexpr const char* kColors[] = { "\x1b[1;37m", "\x1b[0;37m", "\x1b[0;32m", "\x1b[1;33m", "\x1b[0;31m" };
constexpr const char* kTags[] = { "V", "D", "I", "W", "E" };

// "%F %T.mmm" in local time, from one reading of the system clock. The
// date and time text of the current second is kept per thread, so most lines
// skip the local-time conversion.
void appendTimeStamp(std::string& out)
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // -1 stands for no second cached yet, so a thread's first line fills the cache.
    thread_local time_t cachedSecond = static_cast<time_t>(-1);
    thread_local char cachedDate[64] = {};
    const time_t seconds = tv.tv_sec;
    if (seconds != cachedSecond) {
        struct tm local;
        ::localtime_r(&seconds, &local);
        const size_t n = std::strftime(cachedDate, sizeof(cachedDate), "%F %T", &local);
        cachedDate[n] = '\0';
        cachedSecond = seconds;
    }
    char stamp[96];
    // Milliseconds are cut, not rounded, and padded to three digits: 45678 microseconds give .045.
    std::snprintf(stamp, sizeof(stamp), "%s.%03d", cachedDate, static_cast<int>(tv.tv_usec / 1000));
    out += stamp;
}

void logWrite(int level, const char* color, const char* module, const char* function, int line, const char* format,
    va_list args, bool raw)
{
    // Checked before Logger::instance() is called, so a line logged after the logger's end is
    // dropped here.
    if (velmor_log_detail::loggerDestroyed())
        return;

    // Format into a stack buffer first; only long messages pay for a second pass.
    char stackBuffer[1024] = {};
    std::vector<char> heapBuffer;
    const char* message = stackBuffer;
    va_list copy;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int needed = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
    // vsnprintf returns the length without the terminator: 1023 characters just fit the 1024
    // bytes, while 1024 do not and get a heap buffer of 1025.
    if (needed >= static_cast<int>(sizeof(stackBuffer))) {
        heapBuffer.assign(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
        message = heapBuffer.data();
    }
#pragma GCC diagnostic pop
    va_end(copy);
    size_t length = needed > 0 ? static_cast<size_t>(needed) : 0;
    if (needed < 0)
        length = 0; // an encoding error leaves an empty message

    // One trailing line end is dropped, so a message reads the same whether or not its caller
    // wrote one. Raw text keeps its own.
    if (!raw && length > 0 && message[length - 1] == '\n')
        --length;

    auto record = std::make_shared<LogMessage>();
    record->raw = raw;
    record->level = static_cast<velmor::LogDefine::LogLevel>(level);
    record->module = module;

    std::string& text = record->text;
    // The extra 96 bytes are room for color, stamp and location; a longer prefix only makes the
    // string grow.
    text.reserve(length + 96);
    text += color;
    if (!raw) {
        appendTimeStamp(text);
        text += '[';
        text += module;
        text += ':';
        text += function;
        text += '.';
        text += std::to_string(line);
        text += "][";
        text += kTags[level];
        text += ']';
    }
    // The length is passed explicitly because a dropped line end is still in the buffer.
    text.append(message, length);
    text += s_colorReset;

    if (Logger* logger = Logger::instance())
        logger->handle(std::move(record));
}

void logLevel(int level, const char* module, const char* function, int line, const char* format, va_list args)
{
    // Null must not reach the string appends or vsnprintf, where it would be undefined behavior,
    // so the whole call is dropped.
    if (!module || !function || !format)
        return;
    logWrite(level, kColors[level], module, function, line, format, args, false);
}

} // namespace

namespace velmor {
namespace LogDefine {

// -3 becomes 0 and 9 becomes 4, so the result can index both tables.
LogLevel clampLevel(int level)
{
    if (level < Verbose)
        return Verbose;
    if (level > Error)
        return Error;
    return static_cast<LogLevel>(level);
}

const char* levelColor(int level)
{
    return kColors[clampLevel(level)];
}

const char* levelTag(int level)
{
    return kTags[clampLevel(level)];
}

} // namespace LogDefine
} // namespace velmor

const std::map<int, std::string>& s_levelColors()
{
    // Never destroyed: the collector thread may still use it while statics end.
    static const auto* colors = new std::map<int, std::string> { { 0, kColors[0] }, { 1, kColors[1] },
        { 2, kColors[2] }, { 3, kColors[3] }, { 4, kColors[4] } };
    return *colors;
}

const std::map<int, std::string>& s_levelTags()
{
    // Left allocated for the same reason as the color map.
    static const auto* tags = new std::map<int, std::string> { { 0, kTags[0] }, { 1, kTags[1] }, { 2, kTags[2] },
        { 3, kTags[3] }, { 4, kTags[4] } };
    return *tags;
}

extern "C" {

// Variadic arguments cannot be handed on directly, so each generated function wraps them in a
// va_list for logLevel and ends it itself, as va_start and va_end must pair up in one function.
#define VELOG_LEVEL_FUNCTION(name, level)                                                                              \
    void name(const char* module, const char* function, int line, const char* format, ...)                             \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logLevel(level, module, function, line, format, args);                                                         \
        va_end(args);                                                                                                  \
    }

VELOG_LEVEL_FUNCTION(logV, 0)
VELOG_LEVEL_FUNCTION(logD, 1)
VELOG_LEVEL_FUNCTION(logI, 2)
VELOG_LEVEL_FUNCTION(logW, 3)
VELOG_LEVEL_FUNCTION(logE, 4)

#undef VELOG_LEVEL_FUNCTION

void logO(int level, const char* format, ...)
{
    if (!format)
        return;
    const int clamped = velmor::LogDefine::clampLevel(level);
    va_list args;
    va_start(args, format);
    // Raw output skips the prefix, so the location is left empty; color and reset are still added
    // around the text.
    logWrite(clamped, kColors[clamped], "", "", 0, format, args, true);
    va_end(args);
}

void printf_output(const char* file, const char* function, int line, const char* format, ...)
{
    if (!file || !function || !format)
        return;
    if (velmor_log_detail::loggerDestroyed())
        return;
    Logger* logger = Logger::instance();
    // Asked before any formatting, so a switched-off line costs little.
    if (!logger || !logger->getEnablePrintfOutput())
        return;
    std::string tag = file;
    // A backslash takes precedence over a slash: src/base/a.cpp gives a.cpp, and a name with
    // neither stays whole.
    const size_t backslash = tag.rfind('\\');
    if (backslash != std::string::npos) {
        tag = tag.substr(backslash + 1);
    } else {
        const size_t slash = tag.rfind('/');
        if (slash != std::string::npos)
            tag = tag.substr(slash + 1);
    }
    va_list args;
    va_start(args, format);
    logWrite(1, kColors[1], tag.c_str(), function, line, format, args, false);
    va_end(args);
}

void velog_output_to_console(void)
{
    if (Logger* logger = Logger::instance())
        logger->outputToConsole();
}

void velog_output_to_file(const char* directory, const char* pattern, int count, unsigned int maxSize)
{
    // A null directory or pattern is passed on as an empty string; an empty pattern selects the
    // default file name.
    if (Logger* logger = Logger::instance())
        logger->outputToDirectory(
            directory ? directory : "", pattern ? pattern : "", count, static_cast<uint64_t>(maxSize));
}

void velog_set_level(int level)
{
    if (Logger* logger = Logger::instance())
        logger->setLevel(static_cast<velmor::LogDefine::LogLevel>(level));
}

void velog_enable_all_modules(void)
{
    if (Logger* logger = Logger::instance())
        logger->enableAllModules();
}

void velog_disable_all_modules(void)
{
    if (Logger* logger = Logger::instance())
        logger->disableAllModules();
}

void velog_enable_module(const char* module)
{
    if (Logger* logger = Logger::instance())
        logger->enableModule(module ? module : "");
}

void velog_disable_module(const char* module)
{
    if (Logger* logger = Logger::instance())
        logger->disableModule(module ? module : "");
}

void velog_enable_printf_output(bool enable)
{
    if (Logger* logger = Logger::instance())
        logger->setEnablePrintfOutput(enable);
}

void velog_output_to_callback(std::function<void(const char*)> callback)
{
    if (Logger* logger = Logger::instance())
        logger->outputCallback(std::move(callback));
}

void velog_output_to_callback1(std::function<void(const char*)> callback)
{
    velog_output_to_callback(std::move(callback));
}

void velog_flush(void)
{
    if (Logger* logger = Logger::instance())
        logger->flush();
}

} // extern "C"
