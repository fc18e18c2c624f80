// Internal to the logger.
#pragma once

namespace velmor_log_detail {
// True once the process-wide logger has begun its destruction at exit.
bool loggerDestroyed();
// True on the logger's own threads (collector and callback delivery). Output
// written there must not come back as new records.
bool onLoggerThread();
void markLoggerThread();
} // namespace velmor_log_detail
