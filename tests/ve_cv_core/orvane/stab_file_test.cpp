// The stabilisation cache file: its byte layout, a round trip, and files whose
// counts or values cannot be trusted.
#include "ve_cv_core/orvane/imu_processor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fisheye_rig.h"
#include "log_capture.h"
#include "support/camerafile/camerafile.h"
#include "support/peakmemory.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {

// Shifting builds the bytes lowest first whatever the byte order of the host, so the expected file
// does not depend on the machine: 3 becomes 03 00 00 00.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

std::string f32(float f)
{
    // Copying the bytes gives the float's bit pattern without breaking the aliasing rules; a
    // numeric conversion to uint32_t would lose the fraction and the sign.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32(u);
}

// The file puts w first. Eigen's constructor also takes w first, but its coeffs() are stored as x,
// y, z, w, so copying a quaternion's memory straight to the file would not give this order.
std::string wxyz(float w, float x, float y, float z)
{
    return f32(w) + f32(x) + f32(y) + f32(z);
}

// 2 frames, 3 IMU samples, values that float32 holds exactly.
void smallRecords(OrvaneMetadata& m, ImuInfo& imu)
{
    // Orientations run parallel to imuTimes, three each; both rotation lists run parallel to
    // frame_times, two each. The tests that spoil a list break exactly this agreement.
    m.imuTimes = { 100.0, 100.5, 101.0 };
    imu.imu_orientations
        = { Eigen::Quaterniond(1, 0, 0, 0), Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5), Eigen::Quaterniond(0, 1, 0, 0) };
    imu.frame_times = { 100.25, 100.75 };
    imu.stab_rotations = { Eigen::Quaterniond(0.5, -0.5, 0.5, -0.5), Eigen::Quaterniond(1, 0, 0, 0) };
    imu.anti_shake_rotations = { Eigen::Quaterniond(0, 0, 1, 0), Eigen::Quaterniond(0, 0, 0, 1) };
}

// The sizes add up to 12 for the header, 48 for orientations, 12 for IMU times, 8 for frame times
// and 32 for each of the two rotation lists: 144 bytes. Times lie in blocks of their own, not next
// to the quaternion they belong to.
std::string goldenFile()
{
    return le32(3) + le32(2) + le32(3) // version, frames, samples
        + wxyz(1, 0, 0, 0) + wxyz(0.5f, 0.5f, 0.5f, 0.5f) + wxyz(0, 1, 0, 0) // orientations
        + f32(100.0f) + f32(100.5f) + f32(101.0f) // IMU times
        + f32(100.25f) + f32(100.75f) // frame times
        + wxyz(0.5f, -0.5f, 0.5f, -0.5f) + wxyz(1, 0, 0, 0) // stab_rotations
        + wxyz(0, 0, 1, 0) + wxyz(0, 0, 0, 1); // anti_shake_rotations
}

} // namespace

TEST(StabFile, WritesTheGoldenLayoutAndReadsItBack)
{
    cf::TempDir dir;
    OrvaneMetadata m;
    ImuInfo imu;
    smallRecords(m, imu);
    const std::string path = dir.path() + "/stab.bin";
    ASSERT_TRUE(saveStabFile(m, imu, path));
    const std::string bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 144u);
    EXPECT_EQ(bytes, goldenFile());

    OrvaneMetadata loadedMeta;
    // The rig is not part of the file. It has to be in the metadata before loading for the meshes
    // to be built; the round-trip test below loads without one and gets rollingShutterReady false.
    loadedMeta.rig = orvanetest::fisheyeRig(2);
    ImuInfo loaded;
    ASSERT_TRUE(loadStabFile(loadedMeta, path, loaded));
    EXPECT_TRUE(loadedMeta.hasImu);
    EXPECT_TRUE(loadedMeta.rollingShutterReady); // meshes built from the rig
    EXPECT_EQ(loaded.rs_meshes.size(), 2u);
    EXPECT_EQ(loadedMeta.imuTimes, m.imuTimes);
    EXPECT_EQ(loaded.frame_times, imu.frame_times);
    for (size_t i = 0; i < 3; ++i) {
        // Exact comparison is fair here because the small records hold values that pass through
        // float32 unchanged.
        EXPECT_EQ(loaded.imu_orientations[i].coeffs(), imu.imu_orientations[i].coeffs());
    }
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(loaded.stab_rotations[j].coeffs(), imu.stab_rotations[j].coeffs());
        EXPECT_EQ(loaded.anti_shake_rotations[j].coeffs(), imu.anti_shake_rotations[j].coeffs());
    }
}

TEST(StabFile, RoundTripKeepsFloatPrecision)
{
    cf::TempDir dir;
    OrvaneMetadata m;
    ImuInfo imu;
    for (int k = 0; k < 500; ++k) {
        // Near 1234 neighbouring float32 values are about 0.00012 apart, so these times are
        // rounded on saving but samples 0.001 s apart stay distinct.
        m.imuTimes.push_back(1234.5678 + 0.001 * k);
        imu.imu_orientations.push_back(
            Eigen::Quaterniond(Eigen::AngleAxisd(0.003 * k, Eigen::Vector3d(1, 2, 3).normalized())));
    }
    for (int j = 0; j < 15; ++j) {
        imu.frame_times.push_back(1234.6 + j / 30.0);
        // The largest index used is 30 * 14 + 7 = 427, inside the 500 orientations.
        imu.stab_rotations.push_back(imu.imu_orientations[static_cast<size_t>(30 * j)]);
        imu.anti_shake_rotations.push_back(imu.imu_orientations[static_cast<size_t>(30 * j + 7)].conjugate());
    }
    const std::string path = dir.path() + "/long.bin";
    ASSERT_TRUE(saveStabFile(m, imu, path));
    // A sample takes 16 bytes of orientation and 4 of time, a frame takes 4 of time and two
    // quaternions of 16: 12 + 10000 + 540 = 10552 bytes.
    EXPECT_EQ(readAll(path).size(), 12u + 20u * 500u + 36u * 15u);
    OrvaneMetadata back;
    ImuInfo got;
    ASSERT_TRUE(loadStabFile(back, path, got));
    ASSERT_EQ(back.imuTimes.size(), 500u);
    ASSERT_EQ(got.stab_rotations.size(), 15u);
    for (size_t k = 0; k < 500; ++k) {
        // The expected time goes through float and back, since that is the precision the file
        // keeps. Comparing with the original double would fail.
        EXPECT_EQ(back.imuTimes[k], static_cast<double>(static_cast<float>(m.imuTimes[k])));
        EXPECT_TRUE(got.imu_orientations[k].coeffs().isApprox(imu.imu_orientations[k].coeffs(), 1e-6));
    }
    for (size_t j = 0; j < 15; ++j) {
        EXPECT_EQ(got.frame_times[j], static_cast<double>(static_cast<float>(imu.frame_times[j])));
        EXPECT_TRUE(got.anti_shake_rotations[j].coeffs().isApprox(imu.anti_shake_rotations[j].coeffs(), 1e-6));
    }
    EXPECT_FALSE(back.rollingShutterReady); // no rig: no meshes, but the file was read
}

TEST(StabFile, WriterRefusesListsItCannotLayOut)
{
    cf::TempDir dir;
    struct Case {
        const char* what;
        // Each case gets fresh valid records and damages one list, so a refusal can be put down to
        // that list alone.
        std::function<void(OrvaneMetadata&, ImuInfo&)> spoil;
    };
    const Case cases[] = {
        { "no anti-shake rotations", [](OrvaneMetadata&, ImuInfo& imu) { imu.anti_shake_rotations.clear(); } },
        { "no stab rotations", [](OrvaneMetadata&, ImuInfo& imu) { imu.stab_rotations.clear(); } },
        { "frame times of another length", [](OrvaneMetadata&, ImuInfo& imu) { imu.frame_times.write().pop_back(); } },
        { "an orientation short", [](OrvaneMetadata&, ImuInfo& imu) { imu.imu_orientations.write().pop_back(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneMetadata m;
        ImuInfo imu;
        smallRecords(m, imu);
        c.spoil(m, imu);
        // A refused save leaves the file there as it was, not cut to its version.
        const std::string path = dir.path() + "/refused.bin";
        OrvaneMetadata goodMeta;
        ImuInfo good;
        smallRecords(goodMeta, good);
        // A good file is placed at the path first; the refused save must then leave its bytes
        // equal to the golden ones, which means the lists are checked before the file is opened
        // for writing.
        ASSERT_TRUE(saveStabFile(goodMeta, good, path));
        EXPECT_FALSE(saveStabFile(m, imu, path));
        EXPECT_EQ(readAll(path), goldenFile());
    }
    OrvaneMetadata m;
    ImuInfo imu;
    smallRecords(m, imu);
    LoggerCapture capture;
    // The lists are valid here and the folder does not exist, so the refusal comes from opening
    // the file. The log text is checked to tell this failure from a refused list.
    EXPECT_FALSE(saveStabFile(m, imu, dir.path() + "/no/such/folder/stab.bin"));
    bool said = false;
    for (const auto& r : capture.take()) {
        said = said || r->text.find("saveStabFile open file failed!") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

TEST(StabFile, ReaderRefusesFilesItCannotTrust)
{
    cf::TempDir dir;
    const std::string golden = goldenFile();
    std::string nanValue = golden;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Byte 64 is reached after the 12-byte header, 48 bytes of orientations and the first 4-byte
    // time. The length is unchanged, so the size check passes and the value itself must be looked
    // at.
    nanValue.replace(12 + 48 + 4, 4, f32(nan)); // the second IMU time
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The header counts are read as signed: 0xFFFFFFFF is -1 and 0x80000000 the lowest int32. The
    // large counts would need 200000000 * 36 + 300000000 * 20 bytes, about 13.2 GB, which does not
    // fit in 32 bits. Lengths of 143 and 145 bytes, one off on either side, show that the size
    // must match exactly.
    const Case cases[] = {
        { "empty", "" },
        { "header cut", golden.substr(0, 10) },
        { "negative frame count", le32(3) + le32(0xFFFFFFFFu) + le32(3) + golden.substr(12) },
        { "negative sample count", le32(3) + le32(2) + le32(0x80000000u) + golden.substr(12) },
        { "counts larger than the file", le32(3) + le32(200000000) + le32(300000000) + golden.substr(12) },
        { "file ends early", golden.substr(0, 143) },
        { "bytes after the last block", golden + "x" },
        { "a time that is not a number", nanValue },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("hostile.bin", c.bytes);
        OrvaneMetadata m;
        // The outputs start with recognisable values, so the checks after the call catch a loader
        // that writes or clears something before it has accepted the file.
        m.imuTimes = { 7.0 };
        ImuInfo imu;
        imu.frame_times = { 8.0 };
        imu.stab_rotations = { Eigen::Quaterniond(0, 0, 1, 0) };
        LoggerCapture capture;
        EXPECT_FALSE(loadStabFile(m, path, imu));
        int errors = 0;
        for (const auto& r : capture.take()) {
            errors += r->level == velmor::LogDefine::Error ? 1 : 0;
        }
        // At least one error must be logged; how many is left open.
        EXPECT_GE(errors, 1);
        EXPECT_FALSE(m.hasImu);
        EXPECT_EQ(m.imuTimes, std::vector<double> { 7.0 });
        EXPECT_EQ(imu.frame_times, std::vector<double> { 8.0 });
        EXPECT_EQ(imu.stab_rotations.size(), 1u);
        EXPECT_TRUE(imu.imu_orientations.empty());
    }
    OrvaneMetadata m;
    ImuInfo imu;
    EXPECT_FALSE(loadStabFile(m, dir.path() + "/missing.bin", imu));
}

// The file is read whole: one larger than any clip's, even with counts that
// agree with its size (here a sparse file of 3.2 GB), is refused from its
// size, with a log line, before its bytes take any memory.
TEST(StabFile, ReaderRefusesAFileLargerThanAnyClipsUnread)
{
    cf::TempDir dir;
    const uint32_t samples = 160000000;
    // With no frames the header's counts call for exactly this size, 3200000012 bytes, so a check
    // of counts against size would let the file through. The ull suffix keeps the product in 64
    // bits.
    const uint64_t size = 12 + 20ull * samples;
    const std::string path = dir.path() + "/huge.bin";
    ASSERT_TRUE(cf::writeSparseFile(path, le32(3) + le32(0) + le32(samples), size));
    OrvaneMetadata m;
    ImuInfo imu;
    LoggerCapture capture;
    // Starts as true so that the check below depends on the loader really returning false.
    bool loaded = true;
    const fixtures::WorkCost cost = fixtures::costOf([&] { loaded = loadStabFile(m, path, imu); });
    EXPECT_FALSE(loaded);
    // 32 MB is about a hundredth of the file, so reading it into memory would go far past the
    // limit while ordinary allocations stay below it.
    EXPECT_LT(cost.peakGrowthMb, 32.0) << "the file was read";
    EXPECT_LT(cost.ms, 10000.0);
    EXPECT_EQ(countLogLines(capture.take(), "", "(at most "), 1u);
    EXPECT_TRUE(m.imuTimes.empty());
}
