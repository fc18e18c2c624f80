// Description of the machine: operating system, processor, memory, graphics
// adapters, and the free space of a volume. Read once, on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

struct GpuInfo {
    std::string name;
    int memoryMB = 0;
};

struct SystemInfo {
    std::vector<GpuInfo> gpus; // no adapter query here: always empty
    int64_t physicalMemoryMB = 0; // installed memory; 0 when unknown
    int64_t virtualMemoryMB = 0; // total swap; 0 when unknown or none
};

struct SystemMsg {
    std::string osInfo;
    std::string cpuInfo; // brand string, then "Cores: " and the core count
    std::string memoryInfo; // installed GiB with six decimals and "GB"
    std::string gpuInfo; // always empty here
};

class WinSystemInfoPrivate;

class WinSystemInfo {
public:
    static WinSystemInfo* instance();

    SystemInfo getSystemInfo() const;
    SystemMsg getSystemMsg() const;
    bool isNvidaGpu() const;
    bool isAmdGpu() const;
    bool isIntelGpu() const;
    // Read afresh on every call.
    std::string getCpuInfo() const;
    std::string getMemoryInfo() const;

    // Bytes of the volume holding `path` that an ordinary user may still
    // write (space reserved for the superuser is not counted); 0 on failure.
    static int64_t getFreeSpace(const std::string& path);
    static bool isDebugMode();

    // Text helpers, exposed for tests.
    static std::string formatCpuInfo(const std::string& brand, int cores);
    static std::string formatMemoryInfo(uint64_t bytes);
    // The processor's name from the text of /proc/cpuinfo; empty when absent.
    static std::string parseCpuModel(const std::string& cpuinfo);
    // The system's name from the text of /etc/os-release; empty when absent.
    static std::string parseOsName(const std::string& osRelease);

private:
    WinSystemInfo();
    std::shared_ptr<WinSystemInfoPrivate> d;
};

} // namespace velmor
