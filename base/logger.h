// The process-wide logger: the handler chain, its settings and the outputs.
// Most code uses the C interface of base/velog.h instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/logappender.h"
#include "base/logdefine.h"
#include "base/loghandler.h"

class Logger {
public:
    // The single logger, created on first use; destroyed at process exit
    // after everything queued has been delivered. Returns null once that
    // destruction has begun.
    static Logger* instance();

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void handle(std::shared_ptr<LogMessage> record);
    // Makes `handler` the head of the chain, with the collector behind it.
    void setHandler(std::shared_ptr<LogHandler> handler);
    void setAppender(LogAppender::EM_LOGAPPERDER_TYPE type, std::shared_ptr<LogAppender> appender);
    std::shared_ptr<LogAppender> getAppender(LogAppender::EM_LOGAPPERDER_TYPE type) const;

    void outputToConsole();
    void outputToCallback();
    virtual void outputToDirectory(std::string directory, std::string pattern, int count, uint64_t maxSize);
    void outputCallback(std::function<void(const char*)> callback);

    void setLevel(velmor::LogDefine::LogLevel level);
    velmor::LogDefine::LogLevel getLevel() const;
    void enableAllModules();
    void disableAllModules();
    void enableModule(std::string module);
    void disableModule(std::string module);

    void setEnablePrintfOutput(bool enable);
    bool getEnablePrintfOutput() const;

    // Blocks until every record handled before the call has reached all
    // outputs, callbacks included.
    void flush();

private:
    std::shared_ptr<LogHandler> handler; // read and written atomically
    mutable std::mutex appenderMutex;
    std::map<LogAppender::EM_LOGAPPERDER_TYPE, std::shared_ptr<LogAppender>> appenders;
    std::shared_ptr<LogCollector> collector;
    std::shared_ptr<LogFilterLevel> levelFilter;
    std::shared_ptr<LogFilterModule> moduleFilter;
    std::atomic<bool> enablePrintfOutput { true };
};
