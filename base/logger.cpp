#include "base/logger.h"

#include "base/logger_p.h"

namespace {
// Trivially destructible, so it stays readable after the logger is gone.
std::atomic<bool> g_loggerDestroyed { false };
} // namespace

bool velmor_log_detail::loggerDestroyed()
{
    return g_loggerDestroyed.load(std::memory_order_acquire);
}

namespace {
thread_local bool t_loggerThread = false;
} // namespace

bool velmor_log_detail::onLoggerThread()
{
    return t_loggerThread;
}

void velmor_log_detail::markLoggerThread()
{
    t_loggerThread = true;
}

Logger* Logger::instance()
{
    static Logger logger;
    if (g_loggerDestroyed.load(std::memory_order_acquire))
        return nullptr;
    return &logger;
}

Logger::Logger()
{
    collector = std::make_shared<LogCollectorImpl>();
    moduleFilter = std::make_shared<LogFilterModule>();
    levelFilter = std::make_shared<LogFilterLevel>(velmor::LogDefine::Debug);
    levelFilter->setNextHandler(moduleFilter);
    setHandler(levelFilter);
    outputToConsole();
    outputToCallback();
}

Logger::~Logger()
{
    if (this == instance())
        g_loggerDestroyed.store(true, std::memory_order_release);
    enablePrintfOutput = false;
    std::atomic_store(&handler, std::shared_ptr<LogHandler>());
    {
        std::lock_guard<std::mutex> lock(appenderMutex);
        appenders.clear();
    }
    // The collector delivers what is still queued when its last holder lets go.
    collector.reset();
    levelFilter.reset();
    moduleFilter.reset();
}

void Logger::handle(std::shared_ptr<LogMessage> record)
{
    std::shared_ptr<LogHandler> head = std::atomic_load(&handler);
    if (head)
        head->handle(std::move(record));
}

void Logger::setHandler(std::shared_ptr<LogHandler> newHandler)
{
    if (!newHandler)
        return;
    if (collector)
        newHandler->appendHandler(collector);
    std::atomic_store(&handler, std::move(newHandler));
}

void Logger::setAppender(LogAppender::EM_LOGAPPERDER_TYPE type, std::shared_ptr<LogAppender> appender)
{
    if (!appender || !collector)
        return;
    {
        std::lock_guard<std::mutex> lock(appenderMutex);
        appenders[type] = appender;
    }
    collector->setAppender(type, std::move(appender));
}

std::shared_ptr<LogAppender> Logger::getAppender(LogAppender::EM_LOGAPPERDER_TYPE type) const
{
    std::lock_guard<std::mutex> lock(appenderMutex);
    auto it = appenders.find(type);
    return it == appenders.end() ? nullptr : it->second;
}

void Logger::outputToConsole()
{
    setAppender(LogAppender::EM_LOGAPPERDER_CONSOLE, std::make_shared<LogAppenderConsole>());
}

void Logger::outputToCallback()
{
    setAppender(LogAppender::EM_LOGAPPERDER_CALLBACK, std::make_shared<LogAppenderCallback>());
}

void Logger::outputToDirectory(std::string directory, std::string pattern, int count, uint64_t maxSize)
{
    if (pattern.empty())
        pattern = "velog_%d.log";
    setAppender(LogAppender::EM_LOGAPPERDER_FILE,
        std::make_shared<LogAppenderFile>(
            std::move(directory), std::move(pattern), count, static_cast<long long>(maxSize)));
}

void Logger::outputCallback(std::function<void(const char*)> callback)
{
    auto appender = std::dynamic_pointer_cast<LogAppenderCallback>(getAppender(LogAppender::EM_LOGAPPERDER_CALLBACK));
    if (appender)
        appender->setCallback(std::move(callback));
}

void Logger::setLevel(velmor::LogDefine::LogLevel level)
{
    if (levelFilter)
        levelFilter->setLevel(level);
}

velmor::LogDefine::LogLevel Logger::getLevel() const
{
    return levelFilter ? levelFilter->getLevel() : velmor::LogDefine::Debug;
}

void Logger::enableAllModules()
{
    if (moduleFilter)
        moduleFilter->enableAll();
}

void Logger::disableAllModules()
{
    if (moduleFilter)
        moduleFilter->disableAll();
}

void Logger::enableModule(std::string module)
{
    if (moduleFilter)
        moduleFilter->enable(std::move(module));
}

void Logger::disableModule(std::string module)
{
    if (moduleFilter)
        moduleFilter->disable(std::move(module));
}

void Logger::setEnablePrintfOutput(bool enable)
{
    enablePrintfOutput = enable;
}

bool Logger::getEnablePrintfOutput() const
{
    return enablePrintfOutput;
}

void Logger::flush()
{
    if (collector)
        collector->flush();
}
