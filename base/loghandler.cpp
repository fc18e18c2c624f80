#include "base/loghandler.h"

#include <algorithm>

#include "base/logger_p.h"

// ---- LogHandler ----

void LogHandler::handle(std::shared_ptr<LogMessage> record)
{
    forward(std::move(record));
}

void LogHandler::setNextHandler(std::shared_ptr<LogHandler> handler)
{
    if (handler)
        next = std::move(handler);
}

std::shared_ptr<LogHandler> LogHandler::getNextHandler() const
{
    return next;
}

bool LogHandler::hasNextHandler() const
{
    return static_cast<bool>(next);
}

void LogHandler::appendHandler(std::shared_ptr<LogHandler> handler)
{
    if (!handler)
        return;
    LogHandler* last = this;
    while (last->next)
        last = last->next.get();
    last->next = std::move(handler);
}

void LogHandler::forward(std::shared_ptr<LogMessage> record)
{
    if (record && next)
        next->handle(std::move(record));
}

// ---- LogFilterLevel ----

LogFilterLevel::LogFilterLevel(velmor::LogDefine::LogLevel level_)
    : level(level_)
{
}

void LogFilterLevel::setLevel(velmor::LogDefine::LogLevel level_)
{
    level.store(level_, std::memory_order_relaxed);
}

velmor::LogDefine::LogLevel LogFilterLevel::getLevel() const
{
    return static_cast<velmor::LogDefine::LogLevel>(level.load(std::memory_order_relaxed));
}

void LogFilterLevel::handle(std::shared_ptr<LogMessage> record)
{
    if (!record)
        return;
    if (static_cast<int>(record->level) >= level.load(std::memory_order_relaxed))
        forward(std::move(record));
}

// ---- LogFilterModule ----

bool LogFilterModule::inList(const std::string& name, const std::vector<std::string>& list)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

void LogFilterModule::addToList(std::string name, std::vector<std::string>& list)
{
    if (!inList(name, list))
        list.push_back(std::move(name));
}

void LogFilterModule::removeFromList(const std::string& name, std::vector<std::string>& list)
{
    auto it = std::find(list.begin(), list.end(), name);
    if (it != list.end())
        list.erase(it);
}

void LogFilterModule::updatePassAll()
{
    passAll.store(allEnabled && disabledModules.empty());
}

void LogFilterModule::enableAll()
{
    std::lock_guard<std::mutex> lock(listMutex);
    allEnabled = true;
    enabledModules.clear();
    disabledModules.clear();
    updatePassAll();
}

void LogFilterModule::disableAll()
{
    std::lock_guard<std::mutex> lock(listMutex);
    allEnabled = false;
    enabledModules.clear();
    disabledModules.clear();
    updatePassAll();
}

void LogFilterModule::enable(std::string name)
{
    std::lock_guard<std::mutex> lock(listMutex);
    removeFromList(name, disabledModules);
    addToList(std::move(name), enabledModules);
    updatePassAll();
}

void LogFilterModule::disable(std::string name)
{
    std::lock_guard<std::mutex> lock(listMutex);
    removeFromList(name, enabledModules);
    addToList(std::move(name), disabledModules);
    updatePassAll();
}

bool LogFilterModule::isEnabledLocked(const std::string& name) const
{
    if (inList(name, enabledModules))
        return true;
    if (!allEnabled)
        return false;
    return !inList(name, disabledModules);
}

bool LogFilterModule::isEnabled(std::string name) const
{
    std::lock_guard<std::mutex> lock(listMutex);
    return isEnabledLocked(name);
}

void LogFilterModule::handle(std::shared_ptr<LogMessage> record)
{
    if (!record)
        return;
    if (!passAll.load()) {
        std::lock_guard<std::mutex> lock(listMutex);
        if (!isEnabledLocked(record->module))
            return;
    }
    forward(std::move(record));
}

// ---- LogCollectorImpl ----

LogCollectorImpl::LogCollectorImpl()
    : thread(&LogCollectorImpl::run, this)
{
}

LogCollectorImpl::~LogCollectorImpl()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        running = false;
    }
    wakeUp.notify_all();
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(appenderMutex);
    appenders.clear();
}

void LogCollectorImpl::handle(std::shared_ptr<LogMessage> record)
{
    if (!record)
        return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        wasEmpty = queue.empty();
        queue.push_back(std::move(record));
        ++queuedCount;
    }
    // The collector sleeps only on an empty queue; whoever fills it wakes it.
    if (wasEmpty)
        wakeUp.notify_one();
}

void LogCollectorImpl::setAppender(LogAppender::EM_LOGAPPERDER_TYPE type, std::shared_ptr<LogAppender> appender)
{
    if (!appender)
        return;
    std::shared_ptr<LogAppender> old;
    {
        std::lock_guard<std::mutex> lock(appenderMutex);
        auto& slot = appenders[type];
        old = std::move(slot);
        slot = std::move(appender);
    }
    // The replaced appender ends outside the lock (a callback appender joins
    // its thread).
}

void LogCollectorImpl::process(const std::vector<std::shared_ptr<LogMessage>>& batch)
{
    std::lock_guard<std::mutex> lock(appenderMutex);
    for (auto& entry : appenders) {
        if (entry.second)
            entry.second->process(batch);
    }
}

void LogCollectorImpl::flush()
{
    // The logger's own threads cannot wait for their own deliveries, and what
    // they log is not recorded anyway.
    if (velmor_log_detail::onLoggerThread())
        return;
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        const uint64_t target = queuedCount;
        deliveredCv.wait(lock, [&] { return deliveredCount >= target; });
    }
    std::vector<std::shared_ptr<LogAppender>> current;
    {
        std::lock_guard<std::mutex> lock(appenderMutex);
        for (auto& entry : appenders)
            current.push_back(entry.second);
    }
    for (auto& appender : current) {
        if (appender)
            appender->flush();
    }
}

void LogCollectorImpl::run()
{
    velmor_log_detail::markLoggerThread();
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        wakeUp.wait(lock, [this] { return !running || !queue.empty(); });
        if (queue.empty()) {
            if (!running)
                break;
            continue;
        }
        std::vector<std::shared_ptr<LogMessage>> batch;
        batch.swap(queue);
        lock.unlock();
        process(batch);
        const uint64_t n = batch.size();
        batch.clear();
        lock.lock();
        deliveredCount += n;
        deliveredCv.notify_all();
    }
}
