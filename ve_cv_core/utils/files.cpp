/*
 * Lists the entries of a single folder level and moves pictures between cv::Mat and disk, with the
 * codecs working on memory buffers. Writing encodes first and opens the target file only once the
 * encoded bytes exist. Reading loads the whole file and hands it to decodeImage, which weighs the
 * memory cost claimed by the header before OpenCV touches the data. Failures caught here end as
 * shorter lists, false or an empty Mat, so callers test the result and need no handler for them.
 */
#include "ve_cv_core/utils/files.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/pictureheader.h"
#include "ve_cv_core/utils/string_utils.h"

#include <boost/filesystem.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <new>

namespace velmor {

namespace fs = boost::filesystem;

std::vector<std::string> ListFiles(const std::string& dir, const std::string& exts)
{
    std::vector<std::string> pieces;
    split(exts, ';', pieces);
    const fs::path root(dir.empty() ? std::string(".") : dir);
    std::vector<std::string> out;
    try {
        for (fs::directory_iterator it(root), end; it != end; ++it) {
            const fs::path& p = it->path();
            // The comparison is exact: with ".jpg;.png", a.jpg stays and a.JPG is skipped. Folders
            // are not filtered out, so one named x.png is listed as well.
            if (!exts.empty()
                && std::find(pieces.begin(), pieces.end(), p.extension().string()) == pieces.end())
                continue;
            out.push_back((root / p.filename()).string());
        }
    } catch (const std::exception&) {
        // A missing or unreadable folder ends the walk.
    }
    return out;
}

std::vector<std::string> ListFolders(const std::string& dir)
{
    const fs::path root(dir.empty() ? std::string(".") : dir);
    std::vector<std::string> out;
    try {
        for (fs::directory_iterator it(root), end; it != end; ++it) {
            boost::system::error_code ec;
            // Because status gets an error_code, an entry that cannot be examined counts as no
            // folder instead of throwing and ending the walk for those after it.
            if (fs::is_directory(fs::status(it->path(), ec)))
                out.push_back((root / it->path().filename()).string());
        }
    } catch (const std::exception&) {
    }
    return out;
}

namespace opencv {

bool writeImage(const std::string& path, const cv::Mat& image)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot in front of the last slash belongs to a folder name: in out.d/img the dot is at 3 and
    // the slash at 5, so there is no extension to pick a codec by.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        printf_output(__FILE__, "writeImage", __LINE__, "no file extension to encode by: %s\n", path.c_str());
        return false;
    }
    std::vector<uchar> bytes;
    bool encoded = false;
    try {
        // The empty test comes first and keeps an empty image away from imencode. An extension
        // without an encoder makes imencode throw, which ends in the same failure branch as a
        // false return.
        encoded = !image.empty() && cv::imencode(path.substr(dot), image, bytes);
    } catch (const cv::Exception&) {
        encoded = false;
    }
    if (!encoded) {
        printf_output(__FILE__, "writeImage", __LINE__, "imencode failed!\n");
        return false;
    }
    return writeBytesToFile(path, bytes.data(), bytes.size(), false);
}

cv::Mat readImage(const std::string& path, int flags)
{
    const std::vector<uint8_t> bytes = readImageToBuffer(path);
    if (bytes.empty())
        return cv::Mat();
    return decodeImage(bytes, flags, path);
}

cv::Mat decodeImage(const std::vector<uint8_t>& bytes, int flags, const std::string& name)
{
    if (bytes.empty())
        return cv::Mat();
    const PictureHeader header = readPictureHeader(bytes.data(), bytes.size());
    if (!header.problem.empty()) {
        logE("Files", "decodeImage", __LINE__, "picture %s not decoded: %s\n", name.c_str(), header.problem.c_str());
        return cv::Mat();
    }
    // OpenCV's JPEG reader has the decoder keep the APP1 segments (for the
    // Exif orientation): a copy of each before the first row.
    const double cost = fullDecodeBytes(header, 4) + header.app1.bytes;
    // A cost equal to the limit still passes. The log rounds the cost up, so an excess of one byte
    // reads as 1025 MiB against 1024.
    if (cost > kMaxStillDecodeBytes) {
        logE("Files", "decodeImage", __LINE__,
            "picture %s not decoded: its header claims %lldx%lld pixels, whose decode would take %.0f MiB (at most "
            "%.0f MiB)\n",
            name.c_str(), static_cast<long long>(header.width), static_cast<long long>(header.height),
            std::ceil(cost / (1 << 20)), kMaxStillDecodeBytes / (1 << 20));
        return cv::Mat();
    }
    try {
        // The decoder would inflate and keep every text chunk of a PNG before
        // the first row: it is given the picture without them.
        if (header.textChunks > 0)
            return cv::imdecode(withoutPngTextChunks(bytes.data(), bytes.size()), flags);
        return cv::imdecode(bytes, flags);
    } catch (const cv::Exception& e) {
        logE("Files", "decodeImage", __LINE__, "picture %s not decoded: %s\n", name.c_str(), e.what());
        return cv::Mat();
    } catch (const std::bad_alloc&) {
        logE("Files", "decodeImage", __LINE__, "picture %s not decoded: out of memory\n", name.c_str());
        return cv::Mat();
    }
}

} // namespace opencv
} // namespace velmor
