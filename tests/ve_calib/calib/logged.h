// Whether a captured log holds a line with the given text.
#pragma once

#include "support/log_capture.h"

#include <string>

inline bool logged(LoggerCapture& capture, const std::string& text)
{
    for (const auto& record : capture.take())
        if (record->text.find(text) != std::string::npos)
            return true;
    return false;
}
