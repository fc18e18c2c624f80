/*
 * Maps a requested back-end code to one that can run, and sorts processors by their brand text.
 */
#include "dnn/modelfiles/inferencebackend.h"

#include <fstream>
#include <sstream>

#include "base/velog.h"
#include "base/winsysteminfo.h"

namespace velmor {

bool isBackendAvailable(int code)
{
    return code == BACKEND_LIBTORCH || code == BACKEND_ONNXRUNTIME;
}

int availableBackend(int code, const char* module)
{
    if (isBackendAvailable(code))
        return code;
    logW(module, "getBackend", __LINE__, "Back end %d is not available in this build, using libtorch (%d)\n", code,
        static_cast<int>(BACKEND_LIBTORCH));
    // Unknown codes end here too: 0 (ncnn) and 42 both come back as 2.
    return BACKEND_LIBTORCH;
}

ProcessorKind classifyProcessor(const std::string& brand, const char* module)
{
    // The match may stand anywhere in the brand, so a prefix such as "12th Gen" before "Intel(R)
    // Core" does no harm.
    if (brand.find("Apple M") != std::string::npos) {
        logI(module, "getBackend", __LINE__, "Processing Unit:%s", brand.c_str());
        return ProcessorKind::AppleSilicon;
    }
    if (brand.find("Intel(R) Core") != std::string::npos) {
        logI(module, "getBackend", __LINE__, "Processing Unit: %s", brand.c_str());
        return ProcessorKind::IntelCore;
    }
    logW(module, "getBackend", __LINE__, "Processing Unit: Unknown!!");
    return ProcessorKind::Unknown;
}

std::string processorBrand()
{
    std::ifstream in("/proc/cpuinfo");
    if (!in)
        return {};
    // Files under /proc report a size of zero, so the text is streamed to its end instead of being
    // read by size.
    std::ostringstream text;
    text << in.rdbuf();
    return WinSystemInfo::parseCpuModel(text.str());
}

} // namespace velmor
