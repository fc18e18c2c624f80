// Outputs of the logger: console, a ring of files and callbacks.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logdefine.h"

class LogAppender {
public:
    // Output slots; batches reach them in ascending order.
    enum EM_LOGAPPERDER_TYPE {
        EM_LOGAPPERDER_CONSOLE = 0,
        EM_LOGAPPERDER_FILE = 1,
        EM_LOGAPPERDER_CALLBACK = 3,
    };

    virtual ~LogAppender() = default;
    // Writes each record's text and a line end to standard output.
    virtual void process(const std::vector<std::shared_ptr<LogMessage>>& batch);
    // Removes every occurrence of `pattern` from `text`; the text that an
    // erasure joins in front of the search position is not searched again.
    virtual void removeStr(std::string& text, const std::string& pattern);
    // Returns once everything handed to process() has reached its final
    // destination. Appenders that write synchronously have nothing to wait for.
    virtual void flush() { }

protected:
    // Removes the level colours and the reset sequence.
    void removeColors(std::string& text);
};

class LogAppenderConsolePrivate;

class LogAppenderConsole : public LogAppender {
public:
    LogAppenderConsole();
    ~LogAppenderConsole() override;
    void process(const std::vector<std::shared_ptr<LogMessage>>& batch) override;

private:
    std::shared_ptr<LogAppenderConsolePrivate> d;
};

class LogAppenderFile : public LogAppender {
public:
    // `pattern` is a printf format receiving (slot index, count). The first
    // file of the ring is emptied at once.
    LogAppenderFile(std::string directory, std::string pattern, int count, long long maxSize);
    void process(const std::vector<std::shared_ptr<LogMessage>>& batch) override;

    // Chooses the next slot of the ring and starts it empty.
    void moveToNext();
    // Appends one chunk (colours removed) to the current file, moving on first
    // when the file has grown past maxSize.
    void save(std::string chunk);

    const std::string& getCurrentPath() const { return currentPath; }
    int getIndex() const { return index; }
    long long getMaxSize() const { return maxSize; }

    // Size of the chunks in which a batch is written.
    static constexpr size_t ChunkSize = 10000;

private:
    std::string directory;
    std::string pattern;
    std::string currentPath;
    int count;
    long long maxSize;
    int index = -1;
};

class LogAppenderCallback : public LogAppender {
public:
    LogAppenderCallback();
    ~LogAppenderCallback() override;

    // The list becomes `fn` alone (empty list for an empty function).
    void setCallback(std::function<void(const char*)> fn);
    // Appends `fn`; an empty function is kept and skipped at delivery.
    void appendCallback(std::function<void(const char*)> fn);
    void process(const std::vector<std::shared_ptr<LogMessage>>& batch) override;
    void flush() override;

private:
    void callbackThread();

    std::mutex callbackMutex;
    std::vector<std::function<void(const char*)>> callbacks;
    std::mutex textMutex; // guards texts, busy and running; wakeUp and idle wait on it
    std::vector<std::string> texts;
    std::condition_variable wakeUp;
    std::condition_variable idle;
    bool busy = false;
    bool running = true;
    std::thread thread;
};
