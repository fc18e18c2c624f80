#include "ve_common/std_utils/scrambler.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"

namespace {

constexpr const char* kModule = "std_utils";

int keyFromEnvironment()
{
    const char* text = std::getenv("VE_SCRAMBLER_KEY");
    if (!text || !*text)
        return VEEncryptor::kBuiltInKey;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || value == 0 || value < INT_MIN || value > UINT_MAX) {
        logW(kModule, "getDefaultKey", __LINE__, "VE_SCRAMBLER_KEY is not a usable key; the built-in key is used");
        return VEEncryptor::kBuiltInKey;
    }
    return static_cast<int>(static_cast<uint32_t>(value));
}

std::atomic<int>& configuredKey()
{
    static std::atomic<int> key { keyFromEnvironment() };
    return key;
}

bool transform(const std::string& input, std::string& output, int key, const char* function)
{
    if (input.size() > static_cast<size_t>(INT_MAX)) {
        logE(kModule, function, __LINE__, "%s: data of %zu bytes is too large\n", function, input.size());
        return false;
    }
    const int n = static_cast<int>(input.size());
    std::string result(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        result[i] = static_cast<char>(
            static_cast<unsigned char>(input[i]) ^ static_cast<unsigned char>(VEEncryptor::genFun(n, key, i) & 0xFF));
    output.swap(result);
    return true;
}

// Reads the whole input from the one stream opened (and checked as opened)
// for it; logs "<fn>: input file open error!" when it does not open, and
// "<fn>: input file read error!" when it cannot be read whole. Nothing opens
// the path again: what is put there after the check is never read.
bool readInput(const char* path, std::string& data, const char* function)
{
    const auto in = path ? velmor::FileStream::getInputFileStream(path) : nullptr;
    if (!in) {
        logE(kModule, function, __LINE__, "%s: input file open error!\n", function);
        return false;
    }
    in->seekg(0, std::ios::end);
    const std::streamoff size = in->tellg();
    in->seekg(0, std::ios::beg);
    if (size < 0 || !in->good() || size > velmor::kMaxWholeFileBytes) {
        logE(kModule, function, __LINE__, "%s: input file read error! (%lld bytes)\n", function,
            static_cast<long long>(size));
        return false;
    }
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        logE(kModule, function, __LINE__, "%s: input file read error! (no memory for %lld bytes)\n", function,
            static_cast<long long>(size));
        return false;
    }
    if (size > 0)
        in->read(&bytes[0], static_cast<std::streamsize>(size));
    if (size > 0 && in->gcount() != static_cast<std::streamsize>(size)) {
        logE(kModule, function, __LINE__, "%s: input file read error!\n", function);
        return false;
    }
    data.swap(bytes);
    return true;
}

bool writeOutput(const char* path, const std::string& data, const char* function)
{
    auto out = path ? velmor::FileStream::getOutputFileStream(path) : nullptr;
    if (!out) {
        logE(kModule, function, __LINE__, "%s: output file open error!\n", function);
        return false;
    }
    out->write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!velmor::FileStream::finish(out)) {
        logE(kModule, function, __LINE__, "%s: output file write error!\n", function);
        return false;
    }
    return true;
}

bool fileToFile(const char* inputPath, const char* outputPath, int key, const char* function)
{
    std::string data;
    if (!readInput(inputPath, data, function))
        return false;
    std::string result;
    if (!transform(data, result, key, function))
        return false;
    return writeOutput(outputPath, result, function);
}

} // namespace

int VEEncryptor::getDefaultKey()
{
    return configuredKey().load();
}

void VEEncryptor::setDefaultKey(int key)
{
    configuredKey().store(key);
}

int VEEncryptor::genFun(int length, int key, int index)
{
    // A 32-bit mix of the three inputs (the finaliser of a well-known hash),
    // so that neighbouring positions get unrelated keystream bytes.
    uint32_t x = static_cast<uint32_t>(key) * 0x9E3779B1u;
    x ^= static_cast<uint32_t>(length) * 0x85EBCA77u;
    x ^= static_cast<uint32_t>(index) * 0xC2B2AE3Du;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<int>(x);
}

bool VEEncryptor::encryptString(std::string input, std::string& output, int key)
{
    return transform(input, output, key, "encrypt");
}

bool VEEncryptor::decryptString(std::string input, std::string& output, int key)
{
    return transform(input, output, key, "decrypt");
}

bool VEEncryptor::encrypt(const char* inputPath, const char* outputPath, int key)
{
    return fileToFile(inputPath, outputPath, key, "encrypt");
}

bool VEEncryptor::decrypt(const char* inputPath, const char* outputPath, int key)
{
    return fileToFile(inputPath, outputPath, key, "decrypt");
}

bool VEEncryptor::encrypt(std::string data, const char* outputPath, int key)
{
    std::string result;
    if (!transform(data, result, key, "encrypt"))
        return false;
    return writeOutput(outputPath, result, "encrypt");
}

bool VEEncryptor::decrypt(const char* inputPath, std::string& output, int key)
{
    std::string data;
    if (!readInput(inputPath, data, "decrypt"))
        return false;
    return transform(data, output, key, "decrypt");
}

int VEEncryptor::getFileSize(const char* path)
{
    // Opened without waiting and checked as opened: a named pipe (or a
    // folder) is no file with a size, and is never waited on.
    const velmor::UniqueFd fd(velmor::openRegularFileForReading(path));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return -1;
    return st.st_size < 0 || st.st_size > INT_MAX ? -1 : static_cast<int>(st.st_size);
}
