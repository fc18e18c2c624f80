// Shared file streams, fopen wrappers and whole-file reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

class FileStream {
public:
    // Binary streams; empty when the file does not open. The read-write
    // stream opens an existing file only and never creates or truncates one.
    static std::shared_ptr<std::ifstream> getInputFileStream(std::string path);
    static std::shared_ptr<std::ofstream> getOutputFileStream(std::string path);
    static std::shared_ptr<std::fstream> getInputOutputFileStream(std::string path);
    // The same, but the stream is returned in its failed state instead of empty.
    static std::shared_ptr<std::ifstream> getInputFileStreamStr(std::string path);
    static std::shared_ptr<std::ofstream> getOutputFileStreamStr(std::string path);
    static std::shared_ptr<std::fstream> getInputOutputFileStreamStr(std::string path);
};

// Store fopen's result (a FILE* or null) through `file`.
void fopenrb(FILE** file, const std::string& path);
void fopenwb(FILE** file, const std::string& path);
void fopenab(FILE** file, const std::string& path);
void ve_fopen(FILE** file, const std::string& path, const std::string& mode);

// The whole content of a file; empty (with an error line) when it cannot be
// opened or read completely.
std::vector<uint8_t> readImageToBuffer(std::string path);

} // namespace velmor
