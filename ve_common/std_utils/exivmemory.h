// Rewriting the metadata of an image held in memory with Exiv2, on the way
// into the new file written beside its name: Exiv2's own writes by path follow a symbolic
// link at the path and rewrite whatever file it names. Header-only: it needs
// Exiv2, which only the libraries that write metadata link.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "ve_common/std_utils/filestream.h"

namespace velmor {

// Opens the image in `bytes` with Exiv2, lets `edit(Exiv2::Image&)` set its
// metadata (reading what it holds first when it wants to), writes it and
// makes `file` hold the image with its new metadata, never copied once more
// for that (Exiv2 may rewrite `bytes` in place). False, with `why` set, when
// Exiv2 does not take the image or the metadata, or the file is not written.
template <class Edit>
bool rewriteMetadataInto(FileBeside& file, std::vector<uint8_t>& bytes, Edit&& edit, std::string& why)
{
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        if (!image.get()) {
            why = "no image Exiv2 knows";
            return false;
        }
        edit(*image);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        const Exiv2::byte* data = size > 0 ? io.mmap(false) : nullptr;
        if (size < 0 || (size > 0 && !data)) {
            why = "the rewritten image cannot be read back";
            return false;
        }
        const bool written = file.writeWhole(data, size_t(size), &why) == 0;
        if (data)
            io.munmap();
        return written;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

} // namespace velmor
