/*
 * Derives the side file path purely from the text of the video path, touching no file.
 */
#include "media_io/metadata/metadatasidecar.h"

namespace velmor {

std::string sidecarPathForVideo(const std::string& videoPath)
{
    const size_t slash = videoPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = videoPath.find_last_of('.');
    // A dot in a folder name or leading the file name starts no extension.
    const size_t nameEnd = (dot == std::string::npos || dot <= nameStart) ? videoPath.size() : dot;
    return videoPath.substr(0, nameEnd) + ".vedat";
}

} // namespace velmor
