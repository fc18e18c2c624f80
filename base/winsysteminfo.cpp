/*
 * Collects the operating system name, processor model and memory sizes of a Linux machine from
 * /etc, /proc and system calls. The constructor gathers them once, on the first call of
 * instance(), and the getters for system info and messages return copies of that snapshot. Reading
 * is kept apart from the static parse and format functions, which work on plain text and numbers.
 * getFreeSpace asks the system anew at each call.
 */
#include "base/winsysteminfo.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/velog.h"

namespace velmor {

namespace {

constexpr const char* kModule = "velmor::WinSystemInfo";

std::string readText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Copies up to the end of the stream instead of asking for a size first, as files under /proc
    // report a size of zero.
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: for " abc " b is 1 and e is 3, which takes 3
    // characters.
    return s.substr(b, e - b + 1);
}

bool readMemory(uint64_t& ram, uint64_t& swap)
{
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return false;
    // The totals count units of mem_unit bytes. Widening comes before the product, so it cannot
    // wrap where unsigned long has 32 bits.
    ram = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    swap = static_cast<uint64_t>(info.totalswap) * info.mem_unit;
    return true;
}

} // namespace

class WinSystemInfoPrivate {
public:
    explicit WinSystemInfoPrivate(WinSystemInfo* owner_)
        : owner(owner_)
    {
    }
    SystemInfo systemInfo;
    SystemMsg systemMsg;
    bool nvidiaGpu = false;
    bool amdGpu = false;
    bool intelGpu = true;
    WinSystemInfo* owner;
};

WinSystemInfo* WinSystemInfo::instance()
{
    static WinSystemInfo info;
    return &info;
}

WinSystemInfo::WinSystemInfo()
    : d(std::make_shared<WinSystemInfoPrivate>(this))
{
    std::string os = parseOsName(readText("/etc/os-release"));
    // Without a usable os-release entry the kernel's name and release stand in.
    if (os.empty()) {
        struct utsname names;
        os = ::uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "Linux";
    }
    d->systemMsg.osInfo = os;
    d->systemMsg.cpuInfo = getCpuInfo();
    d->systemMsg.memoryInfo = getMemoryInfo();

    uint64_t ram = 0, swap = 0;
    if (readMemory(ram, swap)) {
        // A shift by 20 divides by 1048576, dropping the remainder: 8589934592 bytes give 8192 MB.
        d->systemInfo.physicalMemoryMB = static_cast<int64_t>(ram >> 20);
        logI(kModule, "init", __LINE__, "总物理内存: %d MB", static_cast<int>(d->systemInfo.physicalMemoryMB));
        // Holds the swap total alone; RAM is not added.
        d->systemInfo.virtualMemoryMB = static_cast<int64_t>(swap >> 20);
        logI(kModule, "init", __LINE__, "总虚拟内存: %d MB", static_cast<int>(d->systemInfo.virtualMemoryMB));
    } else {
        logW(kModule, "init", __LINE__, "无法获取内存信息");
        logW(kModule, "init", __LINE__, "无法获取虚拟内存信息");
    }
}

SystemInfo WinSystemInfo::getSystemInfo() const
{
    return d->systemInfo;
}
SystemMsg WinSystemInfo::getSystemMsg() const
{
    return d->systemMsg;
}
bool WinSystemInfo::isNvidaGpu() const
{
    return d->nvidiaGpu;
}
bool WinSystemInfo::isAmdGpu() const
{
    return d->amdGpu;
}
bool WinSystemInfo::isIntelGpu() const
{
    return d->intelGpu;
}

std::string WinSystemInfo::getCpuInfo() const
{
    // sysconf returns -1 on failure; that, like a count of 0, is reported as one core.
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        cores = 1;
    logI(kModule, "getCpuInfo", __LINE__, "CPU Cores:%d", static_cast<int>(cores));
    std::string brand = parseCpuModel(readText("/proc/cpuinfo"));
    if (brand.empty()) {
        struct utsname names;
        brand = ::uname(&names) == 0 ? names.machine : "unknown";
    }
    logI(kModule, "getCpuInfo", __LINE__, "CPU Model:%s", brand.c_str());
    return formatCpuInfo(brand, static_cast<int>(cores));
}

std::string WinSystemInfo::getMemoryInfo() const
{
    uint64_t ram = 0, swap = 0;
    if (!readMemory(ram, swap))
        return {};
    return formatMemoryInfo(ram);
}

int64_t WinSystemInfo::getFreeSpace(const std::string& path)
{
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) {
        logW(kModule, "getFreeSpace", __LINE__, "statvfs failed");
        // A caller cannot tell this 0 from a file system with no space left; only the log shows
        // the failure.
        return 0;
    }
    // f_bavail leaves out blocks reserved for privileged users and is counted in f_frsize units,
    // not f_bsize.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

bool WinSystemInfo::isDebugMode()
{
    return false;
}

std::string WinSystemInfo::formatCpuInfo(const std::string& brand, int cores)
{
    return brand + "Cores: " + std::to_string(cores);
}

std::string WinSystemInfo::formatMemoryInfo(uint64_t bytes)
{
    // Divides by 1024 three times, so 8589934592 bytes print as 8.000000GB.
    const double gib = static_cast<double>(bytes) * (1.0 / 1024) * (1.0 / 1024) * (1.0 / 1024);
    char text[64];
    std::snprintf(text, sizeof(text), "%fGB", gib);
    return text;
}

std::string WinSystemInfo::parseCpuModel(const std::string& cpuinfo)
{
    // x86 names the processor "model name"; other architectures use
    // "Model", "Hardware" or "cpu model".
    for (const char* key : { "model name", "Model", "Hardware", "cpu model" }) {
        // Each key scans the text from the start, so an earlier key wins wherever its line stands.
        std::istringstream lines(cpuinfo);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            // The whole trimmed name must match, case included: a line "model : 85" fits neither
            // "model name" nor "Model".
            if (trim(line.substr(0, colon)) == key) {
                const std::string value = trim(line.substr(colon + 1));
                // An empty value does not end the search; later lines and keys are still tried.
                if (!value.empty())
                    return value;
            }
        }
    }
    return {};
}

std::string WinSystemInfo::parseOsName(const std::string& osRelease)
{
    std::istringstream lines(osRelease);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of PRETTY_NAME=, so the rest is the value.
        std::string value = trim(line.substr(12));
        // The size check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace velmor
