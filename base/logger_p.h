// Internal to the logger.
#pragma once

namespace velmor_log_detail {
// True once the process-wide logger has begun its destruction at exit.
bool loggerDestroyed();
} // namespace velmor_log_detail
