// Test helpers around the logger: capture what is logged, and small file
// reading and writing helpers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logappender.h"
#include "base/logger.h"

#include <gtest/gtest.h>

// Keeps every record it is given.
class CaptureAppender : public LogAppender {
public:
    void process(const std::vector<std::shared_ptr<LogMessage>>& batch) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.insert(records.end(), batch.begin(), batch.end());
    }
    std::vector<std::shared_ptr<LogMessage>> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<LogMessage>> out;
        out.swap(records);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<LogMessage>> records;
};

// Drops everything (stands in for an output slot a test has finished with).
class NullAppender : public LogAppender {
public:
    void process(const std::vector<std::shared_ptr<LogMessage>>&) override { }
};

// Routes the process-wide logger's file slot into a CaptureAppender for the
// length of a test, with the start settings.
class LoggerCapture {
public:
    LoggerCapture()
        : capture(std::make_shared<CaptureAppender>())
    {
        Logger* logger = Logger::instance();
        logger->setLevel(velmor::LogDefine::Debug);
        logger->enableAllModules();
        logger->setEnablePrintfOutput(true);
        logger->flush();
        logger->setAppender(LogAppender::EM_LOGAPPERDER_FILE, capture);
    }
    ~LoggerCapture()
    {
        Logger* logger = Logger::instance();
        logger->flush();
        logger->setAppender(LogAppender::EM_LOGAPPERDER_FILE, std::make_shared<NullAppender>());
        logger->setLevel(velmor::LogDefine::Debug);
        logger->enableAllModules();
        logger->setEnablePrintfOutput(true);
        logger->outputCallback(nullptr);
    }
    std::vector<std::shared_ptr<LogMessage>> take()
    {
        Logger::instance()->flush();
        return capture->take();
    }
    // True when a record taken since the last take() holds `text`.
    bool saw(const std::string& text)
    {
        for (const auto& r : take())
            if (r->text.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::shared_ptr<CaptureAppender> capture;
};

// Starts capturing standard output once the logger has printed everything
// logged so far: its console output comes from its own thread and would
// otherwise land in the middle of what a test captures.
inline void captureStdoutAfterLog()
{
    Logger::instance()->flush();
    testing::internal::CaptureStdout();
}

// Records of `module` (any module when empty) whose text contains `text`.
inline size_t countLogLines(
    const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& module, const std::string& text)
{
    size_t n = 0;
    for (const auto& r : records) {
        if ((module.empty() || r->module == module) && r->text.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

inline std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return lines;
    std::string current;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty())
        lines.push_back(current);
    std::fclose(f);
    return lines;
}

inline std::string readAll(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void writeAll(const std::string& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
