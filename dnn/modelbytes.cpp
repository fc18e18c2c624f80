/*
 * Loads one file into memory in a single pass: size first, then the bytes, with the buffer emptied
 * on failure.
 */
#include "dnn/modelbytes.h"

#include <fstream>

#include "ve_common/std_utils/filestream.h"

namespace velmor {

bool readModelBytes(const std::string& path, size_t maxBytes, std::string& bytes, std::string& reason)
{
    bytes.clear();
    const std::shared_ptr<std::ifstream> opened = FileStream::getInputFileStreamStr(path);
    std::ifstream& file = *opened;
    if (file.is_open())
        file.seekg(0, std::ios::end);
    const std::streamoff length = file.is_open() ? std::streamoff(file.tellg()) : std::streamoff(-1);
    // tellg gives -1 on failure, so the sign is tested before the cast to unsigned.
    if (length <= 0 || static_cast<unsigned long long>(length) > maxBytes) {
        reason = "the model file " + path + " cannot be read or has an invalid size";
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    file.seekg(0);
    // A file that shrank since tellg fails here, because read reports fewer bytes than asked for.
    if (!file.read(&bytes[0], length)) {
        bytes.clear();
        reason = "the model file " + path + " cannot be read";
        return false;
    }
    return true;
}

} // namespace velmor
