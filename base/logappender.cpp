#include "base/logappender.h"

#include <cstdio>
#include <cstring>

#include "base/logger_p.h"

// ---- LogAppender ----

void LogAppender::process(const std::vector<std::shared_ptr<LogMessage>>& batch)
{
    for (const auto& record : batch) {
        if (!record)
            continue;
        std::fwrite(record->text.data(), 1, record->text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void LogAppender::removeStr(std::string& text, const std::string& pattern)
{
    if (pattern.empty())
        return;
    size_t pos = text.find(pattern);
    while (pos != std::string::npos) {
        text.erase(pos, pattern.size());
        pos = text.find(pattern, pos);
    }
}

void LogAppender::removeColors(std::string& text)
{
    if (text.find('\x1b') == std::string::npos)
        return;
    for (int level = velmor::LogDefine::Verbose; level <= velmor::LogDefine::Error; ++level)
        removeStr(text, velmor::LogDefine::levelColor(level));
    removeStr(text, s_colorReset);
}

// ---- LogAppenderConsole ----

class LogAppenderConsolePrivate {
public:
    explicit LogAppenderConsolePrivate(LogAppenderConsole* owner)
        : q(owner)
    {
    }
    void init() { }
    LogAppenderConsole* q;
};

LogAppenderConsole::LogAppenderConsole()
    : d(std::make_shared<LogAppenderConsolePrivate>(this))
{
    d->init();
}

LogAppenderConsole::~LogAppenderConsole() = default;

void LogAppenderConsole::process(const std::vector<std::shared_ptr<LogMessage>>& batch)
{
    std::string out;
    for (const auto& record : batch) {
        if (!record)
            continue;
        out += record->text;
        if (!record->raw)
            out += '\n';
    }
    if (out.empty())
        return;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// ---- LogAppenderFile ----

namespace {

// The name pattern receives two ints. Any other conversion (a "%s" or "%n"
// would read or write through an int) is made literal text.
std::string safePattern(const std::string& pattern)
{
    std::string out;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && std::strchr("-+ #0", pattern[j]))
            ++j;
        while (j < pattern.size() && j - i < 8 && pattern[j] >= '0' && pattern[j] <= '9')
            ++j;
        if (j < pattern.size() && std::strchr("diouxX", pattern[j]) && conversions < 2) {
            out.append(pattern, i, j - i + 1);
            ++conversions;
            i = j;
        } else {
            out += "%%";
        }
    }
    return out;
}

} // namespace

LogAppenderFile::LogAppenderFile(std::string directory_, std::string pattern_, int count_, long long maxSize_)
    : directory(std::move(directory_))
    , pattern(safePattern(pattern_))
    , count(count_)
    , maxSize(maxSize_)
{
    moveToNext();
}

void LogAppenderFile::moveToNext()
{
    if (count <= 0)
        return;
    index = (index + 1) % count;
    char name[256] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(name, sizeof(name), pattern.c_str(), index, count);
#pragma GCC diagnostic pop
    currentPath = directory + "/" + name;
    // A ring reuses its oldest file. A single file is only appended to: one
    // left at that name is an earlier run's log (a full one was moved aside).
    if (count > 1)
        std::remove(currentPath.c_str());
}

void LogAppenderFile::process(const std::vector<std::shared_ptr<LogMessage>>& batch)
{
    std::string chunk;
    for (const auto& record : batch) {
        if (!record)
            continue;
        chunk += record->text;
        if (!record->raw)
            chunk += '\n';
        if (chunk.size() > ChunkSize) {
            save(std::move(chunk));
            chunk.clear();
        }
    }
    if (!chunk.empty())
        save(std::move(chunk));
}

void LogAppenderFile::save(std::string chunk)
{
    removeColors(chunk);
    FILE* file = std::fopen(currentPath.c_str(), "a+");
    if (!file) {
        std::fprintf(stderr, "Cannot open log file %s\n", currentPath.c_str());
        return;
    }
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    if (maxSize > 0 && size > maxSize) {
        std::fclose(file);
        // A ring of one file would throw its whole history away when it is
        // full: keep the full file beside the new one instead.
        if (count == 1)
            std::rename(currentPath.c_str(), (currentPath + ".old").c_str());
        moveToNext();
        file = std::fopen(currentPath.c_str(), "a+");
        if (!file) {
            std::fprintf(stderr, "Cannot open log file %s\n", currentPath.c_str());
            return;
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), file);
    std::fclose(file);
}

// ---- LogAppenderCallback ----

LogAppenderCallback::LogAppenderCallback()
    : thread(&LogAppenderCallback::callbackThread, this)
{
}

LogAppenderCallback::~LogAppenderCallback()
{
    {
        std::lock_guard<std::mutex> lock(textMutex);
        running = false;
    }
    wakeUp.notify_all();
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(callbackMutex);
    callbacks.clear();
}

void LogAppenderCallback::setCallback(std::function<void(const char*)> fn)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    callbacks.clear();
    if (fn)
        callbacks.push_back(std::move(fn));
}

void LogAppenderCallback::appendCallback(std::function<void(const char*)> fn)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    callbacks.push_back(std::move(fn));
}

void LogAppenderCallback::process(const std::vector<std::shared_ptr<LogMessage>>& batch)
{
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    for (const auto& record : batch) {
        if (!record)
            continue;
        std::string text = record->text;
        removeColors(text);
        lines.push_back(std::move(text));
    }
    if (lines.empty())
        return;
    {
        // Lines still waiting from an earlier batch are kept: the new ones go
        // behind them.
        std::lock_guard<std::mutex> lock(textMutex);
        if (texts.empty()) {
            texts = std::move(lines);
        } else {
            texts.insert(texts.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        }
    }
    wakeUp.notify_all();
}

void LogAppenderCallback::flush()
{
    // A callback that flushes runs on the delivery thread: it would wait for itself.
    if (std::this_thread::get_id() == thread.get_id())
        return;
    std::unique_lock<std::mutex> lock(textMutex);
    idle.wait(lock, [this] { return !running || (texts.empty() && !busy); });
}

void LogAppenderCallback::callbackThread()
{
    velmor_log_detail::markLoggerThread();
    std::unique_lock<std::mutex> lock(textMutex);
    while (running) {
        wakeUp.wait(lock, [this] { return !running || !texts.empty(); });
        if (!running)
            break;
        std::vector<std::string> lines;
        lines.swap(texts);
        busy = true;
        lock.unlock();
        {
            std::lock_guard<std::mutex> callbackLock(callbackMutex);
            for (const auto& fn : callbacks) {
                if (!fn)
                    continue;
                for (const auto& line : lines)
                    fn(line.c_str());
            }
        }
        lock.lock();
        busy = false;
        idle.notify_all();
    }
    busy = false;
    idle.notify_all();
}
