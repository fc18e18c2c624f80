// The application's log set-up: a new log file per start in a folder per day
// under the application data location, removal of old day folders, and Qt's
// messages routed into the logger.
#pragma once

#include <memory>

#include "base/pblogger.h"

namespace velmor {

class Logger_QtPrivate;

class Logger_Qt : public PbLogger {
public:
    // keepDays: day folders older than this are removed; fileCount and
    // maxFileSize configure the file ring (maxFileSize -1: 4,294,967,295 bytes).
    Logger_Qt(int keepDays, int fileCount, int maxFileSize);
    ~Logger_Qt() override;

    void initLog() override;

private:
    std::shared_ptr<Logger_QtPrivate> d;
};

} // namespace velmor
