// System information read from /proc, sysconf, sysinfo and statvfs.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "base/winsysteminfo.h"
#include "support/log_capture.h"

using velmor::WinSystemInfo;

TEST(WinSystemInfo, TextForms)
{
    EXPECT_EQ(WinSystemInfo::formatCpuInfo("Apple M1", 8), "Apple M1Cores: 8");
    EXPECT_EQ(WinSystemInfo::formatMemoryInfo(8ull << 30), "8.000000GB");
    EXPECT_EQ(WinSystemInfo::formatMemoryInfo(16ull << 30), "16.000000GB");
    EXPECT_EQ(WinSystemInfo::formatMemoryInfo(3ull << 29), "1.500000GB");

    struct Case {
        const char* cpuinfo;
        const char* model;
    } cases[] = {
        { "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n",
            "Intel(R) Xeon(R) CPU @ 2.20GHz" },
        { "processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\nModel\t: Raspberry Pi 4 Model B\n",
            "Raspberry Pi 4 Model B" },
        { "processor\t: 0\nmodel name\t: \n", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinSystemInfo::parseCpuModel(c.cpuinfo), c.model);
    EXPECT_EQ(WinSystemInfo::parseOsName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
        "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(WinSystemInfo::parseOsName("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_EQ(WinSystemInfo::parseOsName("ID=x\n"), "");
}

TEST(WinSystemInfo, ReportsThisMachine)
{
    WinSystemInfo* info = WinSystemInfo::instance();
    ASSERT_EQ(info, WinSystemInfo::instance());
    const auto sys = info->getSystemInfo();
    const auto msg = info->getSystemMsg();
    struct sysinfo si;
    ASSERT_EQ(::sysinfo(&si), 0);
    EXPECT_EQ(sys.physicalMemoryMB, static_cast<int64_t>((static_cast<uint64_t>(si.totalram) * si.mem_unit) >> 20));
    EXPECT_EQ(sys.virtualMemoryMB, static_cast<int64_t>((static_cast<uint64_t>(si.totalswap) * si.mem_unit) >> 20));
    EXPECT_TRUE(sys.gpus.empty());
    EXPECT_TRUE(msg.gpuInfo.empty());
    EXPECT_FALSE(msg.osInfo.empty());
    const std::string cores = "Cores: " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN));
    ASSERT_GE(msg.cpuInfo.size(), cores.size());
    EXPECT_EQ(msg.cpuInfo.substr(msg.cpuInfo.size() - cores.size()), cores);
    EXPECT_EQ(msg.memoryInfo, WinSystemInfo::formatMemoryInfo(static_cast<uint64_t>(si.totalram) * si.mem_unit));
    EXPECT_TRUE(info->isIntelGpu());
    EXPECT_FALSE(info->isNvidaGpu());
    EXPECT_FALSE(info->isAmdGpu());
    EXPECT_FALSE(WinSystemInfo::isDebugMode());
}

TEST(WinSystemInfo, FreeSpaceLeavesOutReservedBlocks)
{
    QTemporaryDir dir;
    struct statvfs st;
    ASSERT_EQ(::statvfs(dir.path().toUtf8().constData(), &st), 0);
    const int64_t free = WinSystemInfo::getFreeSpace(dir.path().toStdString());
    EXPECT_GT(free, 0);
    EXPECT_LE(free, static_cast<int64_t>(st.f_bfree) * static_cast<int64_t>(st.f_frsize));
    // Within a few megabytes of what an ordinary user may write.
    const int64_t available = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    EXPECT_LT(std::llabs(free - available), 64ll << 20);

    LoggerCapture cap;
    EXPECT_EQ(WinSystemInfo::getFreeSpace(dir.path().toStdString() + "/missing/folder"), 0);
    auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->level, velmor::LogDefine::Warning);
    EXPECT_EQ(records[0]->module, "velmor::WinSystemInfo");
    EXPECT_NE(records[0]->text.find("[velmor::WinSystemInfo:getFreeSpace."), std::string::npos);
    EXPECT_NE(records[0]->text.find("statvfs failed"), std::string::npos);
}
