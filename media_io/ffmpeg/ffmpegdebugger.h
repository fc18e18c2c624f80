// Developer dump of compressed video packets into raw H.264 stream files,
// switched on by a small key=value configuration file:
//   write_stream=true
//   write_stream_dir=/tmp/dump
#pragma once

#include <cstddef>
#include <string>

struct AVPacket;

namespace velmor {

namespace ffmpeg {

class FFmpegDebugger {
public:
    struct DebugConfig {
        std::string configPath; // empty: no configuration
        bool write_stream = false;
        std::string write_stream_dir;
    };

    // Reads the configuration file named by config.configPath into `config`; true when it
    // could be opened and read.
    static bool getDebugConfig(DebugConfig& config);
    // dir + "/" + name (with \ / : ? * " < > | turned into '-') + "_" + index + "." + extension.
    static std::string generateStreamFn(
        const std::string& dir, const std::string& name, int streamIndex, const std::string& extension);
    // Appends one packet, its first length prefix turned into a start code, to `fileName`;
    // the first write of this object starts the file with a fixed parameter-set header.
    // The packet is unchanged afterwards.
    bool writeH264StreamToFile(const std::string& fileName, AVPacket& packet);

private:
    bool m_headerWritten = false;
};

} // namespace ffmpeg
} // namespace velmor
