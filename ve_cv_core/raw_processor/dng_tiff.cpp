/*
 * Opens TIFF files through libtiff and moves tag values between libtiff's storage types and plain
 * vectors or strings. Files go through open, which installs the hook that registers the DNG tags
 * on a handle; the other functions work on such a handle. TIFFGetField and TIFFSetField are
 * variadic, so the readers and writers first ask the field's description for its type, element
 * size and count convention and pass arguments of exactly that width. A tag that is absent or of
 * an unsuitable kind gives an empty result when read, and an unknown tag gives false when written.
 */
#include "ve_cv_core/raw_processor/dng_tiff.h"

#include "base/velog.h"
#include "ve_common/std_utils/tiffopen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace velmor {
namespace dngtiff {

namespace {

constexpr const char* kModule = "DNGHelper";

// The extender that was installed before ours. Set once in open and called at the end of
// registerDngTags, so that another library's tags still get registered.
TIFFExtendProc g_parentExtender = nullptr;

void registerDngTags(TIFF* tif)
{
    // With TIFF_VARIABLE2 and the last flag set, a 32-bit count travels with the data pointer, the
    // convention numbers and setNumbers detect by a count size of 4. Tag 50936 passes no count and
    // is exchanged as one C string, as text expects.
    static const TIFFFieldInfo fields[] = {
        { kTagOpcodeList1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("OpcodeList1") },
        { kTagOpcodeList2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("OpcodeList2") },
        { kTagOpcodeList3, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("OpcodeList3") },
        { kTagNoiseProfile, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("NoiseProfile") },
        { 50936, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("ProfileName") },
        { kTagOriginalDefaultFinalSize, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("OriginalDefaultFinalSize") },
        { kTagOriginalBestQualityFinalSize, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("OriginalBestQualityFinalSize") },
    };
    // Only the tags this libtiff does not know yet.
    for (const auto& f : fields)
        if (!TIFFFindField(tif, f.field_tag, TIFF_ANY))
            TIFFMergeFieldInfo(tif, &f, 1);
    if (g_parentExtender)
        g_parentExtender(tif);
}

// Returning non-zero tells libtiff that the message is handled, so it does not go to the global
// handlers as well. Messages longer than the buffer are cut by vsnprintf.
int onError(TIFF*, void*, const char* module, const char* fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    logE(kModule, "libtiff", __LINE__, "%s: %s", module ? module : "", buf);
    return 1;
}

int onWarning(TIFF*, void*, const char* module, const char* fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    logW(kModule, "libtiff", __LINE__, "%s: %s", module ? module : "", buf);
    return 1;
}

// Rationals count as real because libtiff hands them out already divided, as float or double, not
// as numerator and denominator.
bool isReal(TIFFDataType t)
{
    return t == TIFF_RATIONAL || t == TIFF_SRATIONAL || t == TIFF_FLOAT || t == TIFF_DOUBLE;
}

bool isSigned(TIFFDataType t)
{
    return t == TIFF_SBYTE || t == TIFF_SSHORT || t == TIFF_SLONG || t == TIFF_SLONG8;
}

// `size` is the size of an element in memory as libtiff delivers it, which can differ from its
// size in the file. memcpy copes with unaligned data. 64-bit integers beyond 2^53 lose their low
// digits in the double.
double element(const void* p, size_t i, TIFFDataType t, int size)
{
    const uint8_t* b = static_cast<const uint8_t*>(p) + i * size_t(size);
    if (isReal(t)) {
        // The type alone does not tell float from double for rationals; the element size does.
        if (size == 8) {
            double d;
            std::memcpy(&d, b, 8);
            return d;
        }
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
    switch (size) {
    case 1:
        // The same byte 0xFF reads as -1 for a signed type and as 255 for an unsigned one.
        return isSigned(t) ? double(int8_t(*b)) : double(*b);
    case 2: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        return isSigned(t) ? double(int16_t(v)) : double(v);
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, b, 4);
        return isSigned(t) ? double(int32_t(v)) : double(v);
    }
    default: {
        uint64_t v;
        std::memcpy(&v, b, 8);
        return isSigned(t) ? double(int64_t(v)) : double(v);
    }
    }
}

} // namespace

TIFF* open(const std::string& path, const char* mode)
{
    static std::once_flag once;
    // Must run once only: a second installation would return registerDngTags itself as the parent,
    // and it would then call itself without end.
    std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(registerDngTags); });
    TiffOpenSettings settings;
    settings.error = onError;
    settings.warning = onWarning;
    // No single allocation of a tag array or a strip beyond 1 GiB.
    settings.maxSingleAlloc = tmsize_t(1) << 30;
    std::string why;
    TIFF* tif = openCheckedTiff(path, mode, settings, why);
    if (!tif && !why.empty())
        logE(kModule, "open", __LINE__, "cannot open %s as TIFF: %s", path.c_str(), why.c_str());
    else if (!tif)
        logE(kModule, "open", __LINE__, "cannot open %s as TIFF", path.c_str());
    return tif;
}

// Follows libtiff's three ways of handing out a value: a count with a pointer, a single value
// written into the caller's storage, or a pointer to a fixed-length array. Data behind a pointer
// belongs to libtiff, so it is copied out element by element.
std::vector<double> numbers(TIFF* tif, uint32_t tag)
{
    std::vector<double> out;
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (!f)
        return out;
    const TIFFDataType t = TIFFFieldDataType(f);
    const int size = TIFFFieldSetGetSize(f);
    if (size <= 0 || t == TIFF_ASCII)
        return out;
    if (TIFFFieldPassCount(f)) {
        void* data = nullptr;
        uint64_t count = 0;
        // libtiff writes the count through the pointer it is given, so the variable must have
        // exactly the width the field uses.
        if (TIFFFieldSetGetCountSize(f) == 4) {
            uint32_t c = 0;
            if (!TIFFGetField(tif, tag, &c, &data))
                return out;
            count = c;
        } else {
            uint16_t c = 0;
            if (!TIFFGetField(tif, tag, &c, &data))
                return out;
            count = c;
        }
        if (!data)
            return out;
        for (uint64_t i = 0; i < count; ++i)
            out.push_back(element(data, size_t(i), t, size));
        return out;
    }
    const int readCount = TIFFFieldReadCount(f);
    if (readCount == 1) {
        // libtiff writes the value itself here, at most 8 bytes for a number, so the storage is
        // large enough for each type element can decode.
        uint8_t storage[16] = {};
        if (!TIFFGetField(tif, tag, storage))
            return out;
        out.push_back(element(storage, 0, t, size));
        return out;
    }
    if (readCount > 1) {
        void* data = nullptr;
        if (!TIFFGetField(tif, tag, &data) || !data)
            return out;
        for (int i = 0; i < readCount; ++i)
            out.push_back(element(data, size_t(i), t, size));
    }
    // A field without a fixed length that passes no count also ends here, with an empty result.
    return out;
}

// Accepts just the fields that pass a count and hold one-byte elements, such as the opcode lists.
// An empty result can mean a missing tag as well as an unsuitable one.
std::vector<uint8_t> bytes(TIFF* tif, uint32_t tag)
{
    std::vector<uint8_t> out;
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (!f || !TIFFFieldPassCount(f) || TIFFFieldSetGetSize(f) != 1)
        return out;
    void* data = nullptr;
    uint32_t count = 0;
    if (TIFFFieldSetGetCountSize(f) == 4) {
        if (!TIFFGetField(tif, tag, &count, &data))
            return out;
    } else {
        uint16_t c = 0;
        if (!TIFFGetField(tif, tag, &c, &data))
            return out;
        count = c;
    }
    if (data)
        out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    return out;
}

// For string tags that pass no count: libtiff then stores one char pointer, which is copied into
// the returned string.
std::string text(TIFF* tif, uint32_t tag)
{
    const char* s = nullptr;
    if (TIFFFindField(tif, tag, TIFF_ANY) && TIFFGetField(tif, tag, &s) && s)
        return s;
    return {};
}

// Converts the values into a buffer of the field's own element type, then hands them over by the
// convention that numbers reads.
bool setNumbers(TIFF* tif, uint32_t tag, const std::vector<double>& values)
{
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (!f || values.empty())
        return false;
    const TIFFDataType t = TIFFFieldDataType(f);
    const int size = TIFFFieldSetGetSize(f);
    std::vector<uint8_t> buf(values.size() * size_t(size));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t* b = buf.data() + i * size_t(size);
        const double v = values[i];
        if (isReal(t)) {
            if (size == 8)
                std::memcpy(b, &v, 8);
            else {
                const float x = float(v);
                std::memcpy(b, &x, 4);
            }
        } else if (size == 1) {
            *b = uint8_t(int64_t(v));
        } else if (size == 2) {
            // The detour through int64_t makes negative values wrap, so -1 is stored as 0xFFFF; a
            // direct conversion of a negative double to unsigned is undefined. Fractions are cut
            // towards zero.
            const uint16_t x = uint16_t(int64_t(v));
            std::memcpy(b, &x, 2);
        } else if (size == 4) {
            const uint32_t x = uint32_t(int64_t(v));
            std::memcpy(b, &x, 4);
        } else {
            const uint64_t x = uint64_t(int64_t(v));
            std::memcpy(b, &x, 8);
        }
    }
    if (TIFFFieldPassCount(f)) {
        // The count is a variadic argument: 32 bits wide for some fields, while a 16-bit count
        // travels as int.
        if (TIFFFieldSetGetCountSize(f) == 4)
            return TIFFSetField(tif, tag, uint32_t(values.size()), buf.data()) != 0;
        return TIFFSetField(tif, tag, int(values.size()), buf.data()) != 0;
    }
    // Single-value fields take the value itself, not a pointer, and just the first element is
    // used. Reals go as double because variadic calls promote float to double.
    if (TIFFFieldReadCount(f) == 1 || TIFFFieldWriteCount(f) == 1) {
        if (isReal(t))
            return TIFFSetField(tif, tag, values[0]) != 0;
        if (size == 8)
            return TIFFSetField(tif, tag, uint64_t(values[0])) != 0;
        return TIFFSetField(tif, tag, uint32_t(values[0])) != 0;
    }
    // libtiff takes the length from the field here, so `values` must hold at least that many
    // elements.
    return TIFFSetField(tif, tag, buf.data()) != 0;
}

// Stores the bytes without conversion, for tags with one-byte elements. An empty vector is
// refused, so no tag is written without data.
bool setBytes(TIFF* tif, uint32_t tag, const std::vector<uint8_t>& values)
{
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (!f || values.empty())
        return false;
    if (TIFFFieldPassCount(f) && TIFFFieldSetGetCountSize(f) == 4)
        return TIFFSetField(tif, tag, uint32_t(values.size()), values.data()) != 0;
    if (TIFFFieldPassCount(f))
        return TIFFSetField(tif, tag, int(values.size()), values.data()) != 0;
    return TIFFSetField(tif, tag, values.data()) != 0;
}

} // namespace dngtiff
} // namespace velmor
