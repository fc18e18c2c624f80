// The chain that carries a record from the writing thread to the outputs: a
// level filter, a module filter and the collector, which queues records and
// delivers them in batches on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logappender.h"
#include "base/logdefine.h"

class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void handle(std::shared_ptr<LogMessage> record);

    // Empty pointers are ignored.
    void setNextHandler(std::shared_ptr<LogHandler> handler);
    std::shared_ptr<LogHandler> getNextHandler() const;
    bool hasNextHandler() const;
    // Puts `handler` behind the last link of the chain that starts here.
    void appendHandler(std::shared_ptr<LogHandler> handler);
    void forward(std::shared_ptr<LogMessage> record);

private:
    std::shared_ptr<LogHandler> next;
};

class LogFilterLevel : public LogHandler {
public:
    explicit LogFilterLevel(velmor::LogDefine::LogLevel level);
    void setLevel(velmor::LogDefine::LogLevel level);
    velmor::LogDefine::LogLevel getLevel() const;
    void handle(std::shared_ptr<LogMessage> record) override;

private:
    std::atomic<int> level;
};

class LogFilterModule : public LogHandler {
public:
    LogFilterModule() = default;
    void enableAll();
    void disableAll();
    void enable(std::string name);
    void disable(std::string name);
    bool isEnabled(std::string name) const;
    void handle(std::shared_ptr<LogMessage> record) override;

private:
    static bool inList(const std::string& name, const std::vector<std::string>& list);
    static void addToList(std::string name, std::vector<std::string>& list);
    static void removeFromList(const std::string& name, std::vector<std::string>& list);
    void updatePassAll();
    bool isEnabledLocked(const std::string& name) const;

    // The settings are meant to change only during start-up; the mutex makes a
    // later change safe, and is skipped entirely while every module passes.
    mutable std::mutex listMutex;
    std::vector<std::string> enabledModules;
    std::vector<std::string> disabledModules;
    bool allEnabled = true;
    std::atomic<bool> passAll { true };
};

class LogCollector : public LogHandler {
public:
    virtual void setAppender(LogAppender::EM_LOGAPPERDER_TYPE type, std::shared_ptr<LogAppender> appender) = 0;
    // Blocks until everything queued before the call has been delivered.
    virtual void flush() = 0;
};

class LogCollectorImpl : public LogCollector {
public:
    LogCollectorImpl();
    ~LogCollectorImpl() override;
    LogCollectorImpl(const LogCollectorImpl&) = delete;
    LogCollectorImpl& operator=(const LogCollectorImpl&) = delete;

    // Queues the record; never waits for output.
    void handle(std::shared_ptr<LogMessage> record) override;
    // Registers the appender of a type, replacing an earlier one.
    void setAppender(LogAppender::EM_LOGAPPERDER_TYPE type, std::shared_ptr<LogAppender> appender) override;
    void flush() override;
    // Delivers one batch to every appender in ascending type order.
    void process(const std::vector<std::shared_ptr<LogMessage>>& batch);

private:
    void run();

    std::vector<std::shared_ptr<LogMessage>> queue;
    std::mutex queueMutex; // guards queue, running and the counters; wakeUp and delivered wait on it
    std::map<LogAppender::EM_LOGAPPERDER_TYPE, std::shared_ptr<LogAppender>> appenders;
    std::mutex appenderMutex;
    std::condition_variable wakeUp;
    std::condition_variable deliveredCv;
    uint64_t queuedCount = 0;
    uint64_t deliveredCount = 0;
    bool running = true;
    std::thread thread;
};
