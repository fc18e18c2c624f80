// Opening a TIFF file for libtiff through a descriptor checked as opened.
// Header-only: it needs libtiff, which only the libraries that read or write
// TIFF files link.
#pragma once

#include "ve_common/std_utils/regularfile.h"

#include <memory>
#include <string>
#include <tiffio.h>

namespace velmor {

// libtiff's message handlers for the one handle (not the process-wide ones),
// the pointer they are handed, and the largest single allocation it may make.
struct TiffOpenSettings {
    TIFFErrorHandlerExtR error = nullptr;
    TIFFErrorHandlerExtR warning = nullptr;
    void* handlerData = nullptr;
    tmsize_t maxSingleAlloc = 0;
};

// Opens `path` for libtiff with `mode` ("r", "w", ...). The file is opened
// once without waiting and checked as opened (a named pipe would block an
// open by path for good); libtiff reads and writes that descriptor, which is
// opened read-write for writing ("w" empties the file, "a" keeps it and
// needs it to be there), and closes it with TIFFClose(). Null when
// the file is refused or does not open (`why` says why), or when libtiff does
// not take it (`why` left empty: libtiff's handlers told).
inline TIFF* openCheckedTiff(
    const std::string& path, const char* mode, const TiffOpenSettings& settings, std::string& why)
{
    why.clear();
    const char* openMode = mode[0] == 'r' ? "r" : mode[0] == 'a' ? "r+" : "w+";
    UniqueFd fd(openCheckedFile(path.c_str(), openMode, &why));
    if (!fd)
        return nullptr;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) {
        why = "no memory for libtiff's options";
        return nullptr;
    }
    if (settings.error)
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), settings.error, settings.handlerData);
    if (settings.warning)
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), settings.warning, settings.handlerData);
    if (settings.maxSingleAlloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), settings.maxSingleAlloc);
    TIFF* tiff = TIFFFdOpenExt(fd.get(), path.c_str(), mode, options.get());
    if (tiff)
        fd.release(); // TIFFClose closes it
    return tiff;
}

} // namespace velmor
