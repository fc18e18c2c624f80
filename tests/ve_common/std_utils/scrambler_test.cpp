// File scrambler.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <sys/stat.h>

#include "support/log_capture.h"
#include "support/pipeswap/pipeswap.h"
#include "ve_common/std_utils/scrambler.h"

namespace {

std::string sample(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 37) % 7 == 0 ? 0 : i * 11);
    return s;
}

bool logged(const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& text)
{
    for (const auto& r : records) {
        if (r->module == "std_utils" && r->level == velmor::LogDefine::Error && r->text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST(Scrambler, TransformIsItsOwnInverse)
{
    const int key = VEEncryptor::getDefaultKey();
    for (size_t n : { 0u, 1u, 2u, 255u, 256u, 4097u }) {
        SCOPED_TRACE(n);
        const std::string plain = sample(n);
        std::string scrambled, back;
        ASSERT_TRUE(VEEncryptor::encryptString(plain, scrambled, key));
        ASSERT_EQ(scrambled.size(), n);
        if (n >= 16) {
            EXPECT_NE(scrambled, plain);
        }
        ASSERT_TRUE(VEEncryptor::decryptString(scrambled, back, key));
        EXPECT_EQ(back, plain);
    }
    // The keystream depends on the key and on the whole length.
    std::string a, b, c;
    ASSERT_TRUE(VEEncryptor::encryptString(sample(64), a, key));
    ASSERT_TRUE(VEEncryptor::encryptString(sample(64), b, key + 1));
    ASSERT_TRUE(VEEncryptor::encryptString(sample(65), c, key));
    EXPECT_NE(a, b);
    EXPECT_NE(a, c.substr(0, 64));
}

TEST(Scrambler, BuiltInKeyAndKeystreamStayStable)
{
    // Files scrambled by earlier versions must stay readable: this is the
    // scrambled form of a fixed text under the built-in key.
    const std::string plain("velmor LUT\0x", 12);
    std::string scrambled;
    ASSERT_TRUE(VEEncryptor::encryptString(plain, scrambled, VEEncryptor::kBuiltInKey));
    EXPECT_EQ(scrambled, std::string("\x30\xe6\xd6\xeb\xc8\x5d\x09\xb4\xd8\x4f\x79\x9f", 12));

    const int before = VEEncryptor::getDefaultKey();
    if (!std::getenv("VE_SCRAMBLER_KEY")) {
        EXPECT_EQ(before, VEEncryptor::kBuiltInKey);
    }
    VEEncryptor::setDefaultKey(12345);
    EXPECT_EQ(VEEncryptor::getDefaultKey(), 12345);
    VEEncryptor::setDefaultKey(before);
}

TEST(Scrambler, FileFormsRoundTrip)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const int key = VEEncryptor::getDefaultKey();
    const std::string plain = sample(30000);
    writeAll(base + "/model.bin", plain);
    ASSERT_TRUE(VEEncryptor::encrypt((base + "/model.bin").c_str(), (base + "/model.enc").c_str(), key));
    EXPECT_NE(readAll(base + "/model.enc"), plain);
    EXPECT_EQ(VEEncryptor::getFileSize((base + "/model.enc").c_str()), 30000);
    std::string back;
    ASSERT_TRUE(VEEncryptor::decrypt((base + "/model.enc").c_str(), back, key));
    EXPECT_EQ(back, plain);
    ASSERT_TRUE(VEEncryptor::decrypt((base + "/model.enc").c_str(), (base + "/model.out").c_str(), key));
    EXPECT_EQ(readAll(base + "/model.out"), plain);
    ASSERT_TRUE(VEEncryptor::encrypt(plain, (base + "/lut.enc").c_str(), key));
    EXPECT_EQ(readAll(base + "/lut.enc"), readAll(base + "/model.enc"));
    // In place: the input is read whole before the output is written.
    ASSERT_TRUE(VEEncryptor::encrypt((base + "/model.out").c_str(), (base + "/model.out").c_str(), key));
    EXPECT_EQ(readAll(base + "/model.out"), readAll(base + "/model.enc"));
    // An empty input gives an empty output file.
    writeAll(base + "/empty.bin", "");
    ASSERT_TRUE(VEEncryptor::encrypt((base + "/empty.bin").c_str(), (base + "/empty.enc").c_str(), key));
    EXPECT_EQ(VEEncryptor::getFileSize((base + "/empty.enc").c_str()), 0);
}

TEST(Scrambler, FailuresAreLoggedAndLeaveOutputsAlone)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const int key = VEEncryptor::getDefaultKey();
    LoggerCapture cap;
    writeAll(base + "/existing.out", "keep me");
    EXPECT_FALSE(VEEncryptor::decrypt((base + "/missing").c_str(), (base + "/existing.out").c_str(), key));
    EXPECT_TRUE(logged(cap.take(), "decrypt: input file open error!"));
    EXPECT_EQ(readAll(base + "/existing.out"), "keep me");
    EXPECT_FALSE(VEEncryptor::encrypt((base + "/missing").c_str(), (base + "/new.out").c_str(), key));
    EXPECT_EQ(VEEncryptor::getFileSize((base + "/new.out").c_str()), -1);
    auto records = cap.take();
    EXPECT_TRUE(logged(records, "[std_utils:encrypt."));
    EXPECT_TRUE(logged(records, "encrypt: input file open error!"));

    std::string output = "untouched";
    EXPECT_FALSE(VEEncryptor::decrypt((base + "/missing").c_str(), output, key));
    EXPECT_EQ(output, "untouched");
    EXPECT_TRUE(logged(cap.take(), "decrypt: input file open error!"));

    writeAll(base + "/in.bin", "data");
    EXPECT_FALSE(VEEncryptor::encrypt((base + "/in.bin").c_str(), (base + "/no/folder/out").c_str(), key));
    EXPECT_TRUE(logged(cap.take(), "encrypt: output file open error!"));
    EXPECT_FALSE(VEEncryptor::encrypt(std::string("data"), (base + "/no/folder/out").c_str(), key));
    EXPECT_TRUE(logged(cap.take(), "encrypt: output file open error!"));
    EXPECT_FALSE(VEEncryptor::encrypt(nullptr, (base + "/x").c_str(), key));
    EXPECT_EQ(VEEncryptor::getFileSize(nullptr), -1);
}

TEST(Scrambler, NamedPipeIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const int key = VEEncryptor::getDefaultKey();
    const std::string plain = sample(3000);
    std::string scrambled;
    ASSERT_TRUE(VEEncryptor::encryptString(plain, scrambled, key));
    // Each call ends at once; one that waits on a pipe is freed after the
    // watchdog's time (the pipe's other end opened) and fails the row.
    const auto watchdog = std::chrono::seconds(20);

    // A named pipe where a scrambled file is expected: refused as input and
    // without a size, the output left alone.
    const std::string pipe = base + "/model.enc";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    writeAll(base + "/existing.out", "keep me");
    LoggerCapture cap;
    std::string output = "untouched";
    bool result = true;
    EXPECT_TRUE(vetest::callWithWatchdog(
        [&] {
            return VEEncryptor::decrypt(pipe.c_str(), (base + "/existing.out").c_str(), key)
                || VEEncryptor::decrypt(pipe.c_str(), output, key) || VEEncryptor::getFileSize(pipe.c_str()) != -1;
        },
        pipe, result, watchdog));
    EXPECT_FALSE(result);
    EXPECT_TRUE(logged(cap.take(), "decrypt: input file open error!"));
    EXPECT_EQ(output, "untouched");
    EXPECT_EQ(readAll(base + "/existing.out"), "keep me");

    // A pipe put in the input's place right after its check: the file that
    // was checked is the one read, whole (or empty), and nothing waits on
    // the pipe.
    for (const std::string& content : { scrambled, std::string() }) {
        SCOPED_TRACE(content.size());
        const std::string input = base + "/input" + std::to_string(content.size()) + ".enc";
        writeAll(input, content);
        vetest::PipeSwap swap(input);
        ASSERT_TRUE(swap.ok());
        swap.arm();
        std::string back = "stale";
        bool read = false;
        const bool inTime = vetest::callWithWatchdog(
            [&] { return VEEncryptor::decrypt(input.c_str(), back, key); }, swap.pipe(), read, watchdog);
        swap.disarm();
        EXPECT_TRUE(inTime) << "blocked on the pipe put in the input's place";
        EXPECT_GE(swap.swaps(), 1);
        EXPECT_TRUE(read);
        EXPECT_EQ(back, content.empty() ? std::string() : plain);
    }
}
