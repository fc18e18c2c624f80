// Directory listings and image files written and read through in-memory
// encoding.
#pragma once

#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace velmor {

// Full paths (dir joined with the name) of the entries of `dir` ("" means ".")
// whose extension, dot included and case kept, is one of the ';'-separated
// `exts`; every entry when `exts` is empty. Not recursive, unsorted; a
// directory that cannot be read ends the walk with what was found.
std::vector<std::string> ListFiles(const std::string& dir, const std::string& exts);
// Full paths of the sub-folders of `dir` (links followed).
std::vector<std::string> ListFolders(const std::string& dir);

namespace opencv {

// Encodes by the extension of `path` (from its last '.') and replaces the
// file; false (logged) when the image cannot be encoded or the file written.
bool writeImage(const std::string& path, const cv::Mat& image);
// The decoded file, empty when it cannot be read or decoded; a file larger
// than kMaxWholeFileBytes is refused before it is read.
cv::Mat readImage(const std::string& path, int flags);

// What the decode of one camera still held in memory may take: the same
// gigabyte the still-image codecs allow.
constexpr double kMaxStillDecodeBytes = double(1LL << 30);
// Decodes an encoded picture held in memory; empty, with a log line naming
// `name`, when it does not decode, or when its header (JPEG, PNG, GIF, BMP)
// claims a picture whose decode would take more than kMaxStillDecodeBytes
// (with a JPEG's Exif segments, which the decoder keeps), or is a JPEG
// without a frame header, with more scans than any encoder writes or with
// more comment and metadata segments than any camera writes: such a picture
// is never handed to the decoder. A PNG is decoded without its text chunks.
cv::Mat decodeImage(const std::vector<uint8_t>& bytes, int flags, const std::string& name);

} // namespace opencv
} // namespace velmor
