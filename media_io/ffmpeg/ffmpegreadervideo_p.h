// Helpers shared by the reader's source files.
#pragma once

#include <chrono>
#include <ctime>

#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavutil/error.h>
}

namespace velmor {
namespace ffmpeg {
namespace reader_detail {

// Gives the reader's sources one log tag, one way to log FFmpeg error codes as text, and a
// millisecond clock.
constexpr const char* kModule = "velmor::ffmpeg::FFmpegReaderVideo";

inline void logFFmpegError(const char* function, int line, int code)
{
    logE(kModule, function, line, "FFmpeg Error %d: %s\n", code, avErrorText(code).c_str());
}

// Steady clock: only differences between two readings mean anything, and changes of the system
// time do not disturb them.
inline int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace reader_detail
} // namespace ffmpeg
} // namespace velmor
