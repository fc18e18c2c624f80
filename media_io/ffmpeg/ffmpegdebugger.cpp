#include "media_io/ffmpeg/ffmpegdebugger.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace velmor {

namespace ffmpeg {

namespace {
const char* const kTag = "FFmpegDebugger";

// Start code, Main-profile level-5.1 sequence parameter set, start code, picture parameter set.
const unsigned char kStreamHeader[29] = { 0x00, 0x00, 0x00, 0x01, 0x67, 0x4D, 0x00, 0x33, 0x96, 0x35, 0x40, 0x77, 0x00,
    0xBC, 0xF2, 0xCB, 0x37, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0x80 };
} // namespace

bool FFmpegDebugger::getDebugConfig(DebugConfig& config)
{
    if (config.configPath.empty())
        return false;
    std::ifstream in(config.configPath);
    if (!in) {
        logD(kTag, __FUNCTION__, __LINE__, "FFmpeg debug config file missing: %s\n", config.configPath.c_str());
        return false;
    }
    logD(kTag, __FUNCTION__, __LINE__, "FFmpeg debug config file found: %s\n", config.configPath.c_str());
    std::string line;
    while (std::getline(in, line)) {
        logO(1, "%s\n", line.c_str());
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? line : line.substr(eq + 1);
        if (key == "write_stream")
            config.write_stream = value == "true";
        else if (key == "write_stream_dir")
            config.write_stream_dir = value;
    }
    return true;
}

std::string FFmpegDebugger::generateStreamFn(
    const std::string& dir, const std::string& name, int streamIndex, const std::string& extension)
{
    std::string safe = name;
    for (const char c : std::string("\\/:?*\"<>|"))
        for (char& ch : safe)
            if (ch == c)
                ch = '-';
    return dir + "/" + safe + "_" + std::to_string(streamIndex) + "." + extension;
}

bool FFmpegDebugger::writeH264StreamToFile(const std::string& fileName, AVPacket& packet)
{
    if (!packet.data || packet.size <= 0)
        return false;
    bool ok = true;
    if (!m_headerWritten) {
        ok = writeBytesToFile(fileName, kStreamHeader, sizeof(kStreamHeader), false);
        m_headerWritten = true;
    }
    if (packet.size < 4) // too short for a length prefix: written as it is
        return writeBytesToFile(fileName, packet.data, size_t(packet.size), true) && ok;
    // The packet's buffer may be shared (with the decoder, say) and must not be
    // written to: the start code goes into a copy.
    std::vector<unsigned char> bytes(packet.data, packet.data + packet.size);
    std::memset(bytes.data(), 0, 3);
    bytes[3] = 1;
    return writeBytesToFile(fileName, bytes.data(), bytes.size(), true) && ok;
}

} // namespace ffmpeg
} // namespace velmor
