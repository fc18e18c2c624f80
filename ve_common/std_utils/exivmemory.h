// Rewriting the metadata of an image held in memory with Exiv2, before the
// image is written anywhere: Exiv2's own writes by path follow a symbolic
// link at the path and rewrite whatever file it names. Header-only: it needs
// Exiv2, which only the libraries that write metadata link.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

namespace velmor {

// Opens the image in `bytes` with Exiv2, lets `edit(Exiv2::Image&)` set its
// metadata (reading what it holds first when it wants to), writes it and puts
// the image with its new metadata back into `bytes`. False, `bytes` as it
// was and `why` set, when Exiv2 does not take the image or the metadata.
template <class Edit> bool rewriteMetadataInMemory(std::vector<uint8_t>& bytes, Edit&& edit, std::string& why)
{
    try {
        std::vector<uint8_t> result;
        {
            Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
            if (!image.get()) {
                why = "no image Exiv2 knows";
                return false;
            }
            edit(*image);
            image->writeMetadata();
            Exiv2::BasicIo& io = image->io();
            if (io.open() != 0 || io.seek(0, Exiv2::BasicIo::beg) != 0) {
                why = "the rewritten image cannot be read back";
                return false;
            }
            result.resize(size_t(io.size()));
            if (!result.empty() && io.read(result.data(), long(result.size())) != long(result.size())) {
                why = "the rewritten image is cut short";
                return false;
            }
            io.close();
        }
        bytes.swap(result);
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

} // namespace velmor
