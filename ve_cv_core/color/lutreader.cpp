/*
 * Loads colour lookup tables from .cube text, .look markup and a binary layout into a flat float
 * vector, and encodes such tables back into those three forms. parseLUT picks a parser by file
 * extension; each parser loads the whole file with readFileToBuffer, checks the declared size with
 * lutFloatCount, and fills a local vector. The caller's type, size and table are set together at
 * the very end, so a failed parse leaves them as they were. The .cube and .bin parsers try
 * decryption when the raw content is not recognised. The encoders return strings and touch no
 * file; writeBufferToFile is the separate step that stores bytes.
 */
#include "ve_cv_core/color/lutreader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/scrambler.h"

namespace velmor {

namespace {

const char* const kModule = "color_adjust";
const char kMagic[] = "Velmor_LUT";
// Counts the characters of kMagic without its terminating zero, which is not stored in the binary
// form.
constexpr size_t kMagicLength = 10;
// 10 magic bytes, a 4-byte type at offset 10 and a 4-byte size at offset 14; the table starts at
// offset 18.
constexpr size_t kBinHeader = 18;

// Closes the file on each early return of the functions below. writeBufferToFile releases its
// pointer first, because a deleter cannot report the result of fclose.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 give where char is signed.
std::string lowered(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Counting the carriage return as blank lets files with CRLF line ends parse like LF ones. The
// line feed is absent because forEachLine has already cut it off.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Splits at line feeds; a carriage return before the feed stays and counts as white space.
template <typename F> void forEachLine(const std::string& text, F&& f)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The callback returns false to stop early. That carries no success or failure, so the
        // parsers record errors in variables of their own.
        if (!f(text.data() + start, text.data() + end))
            return;
        // For a last line without a feed, end equals the text size, so start moves one past it and
        // the loop ends. A text that ends in a feed yields no extra empty line.
        start = end + 1;
    }
}

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

// One number at p (after blanks), ending at a blank or the end of the line.
bool readNumber(const char*& p, const char* end, double& value)
{
    p = skipBlanks(p, end);
    const char* start = p;
    // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
    if (p < end && *p == '+')
        ++p;
    // Independent of the locale, so the decimal separator is the point on every system. It also
    // accepts words such as "inf" and "nan", which is one reason the parsers run allFinite on the
    // finished table.
    const auto r = std::from_chars(p, end, value);
    if (r.ec != std::errc() || r.ptr == start)
        return false;
    // Refuses a number with something attached, such as "0.5x". p passes the number only on
    // success.
    if (r.ptr < end && !isBlank(*r.ptr))
        return false;
    p = r.ptr;
    return true;
}

// Leading numbers of a line segment, at most `max`.
int readNumbers(const char* p, const char* end, double* out, int max)
{
    // Stops at the first token that is not a number and returns how many were read. Text after the
    // last wanted number is not looked at, so "0.1 0.2 0.3 0.4" with max 3 still returns 3.
    int n = 0;
    while (n < max && readNumber(p, end, out[n]))
        ++n;
    return n;
}

// A whole integer token (blanks around it allowed), in 64 bits.
bool readInteger(const char* p, const char* end, long long& value)
{
    p = skipBlanks(p, end);
    if (p < end && *p == '+')
        ++p;
    const auto r = std::from_chars(p, end, value);
    if (r.ec != std::errc() || r.ptr == p)
        return false;
    // Only blanks may follow the digits, so "33" is taken while "33.0" and "33 x" are refused.
    return skipBlanks(r.ptr, end) == end;
}

// A search over the whole text, used only to tell readable text from encrypted content. The kind
// and size themselves come from the line parser, so a match here does not mean that a valid size
// line exists.
bool recognisedCube(const std::string& text)
{
    const std::string low = lowered(text);
    return low.find("lut_1d_size") != std::string::npos || low.find("lut_3d_size") != std::string::npos;
}

// Non-finite values can arrive as text, by narrowing a large double to float, or as raw bit
// patterns in the .look and .bin forms.
bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Returns -1 for anything that is not a hex digit, the terminating zero included, so
// hexasciitofloat stops at the end of a short string.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A probe that opens and closes the file, so that each parser can log a message naming its own
// format before readFileToBuffer opens the file again.
bool fileOpens(const std::string& path)
{
    FILE* f = nullptr;
    ve_fopen(&f, path, "r");
    FilePtr guard(f);
    return f != nullptr;
}

// Writes the low byte first whatever the byte order of the machine: 33 becomes the bytes 21 00 00
// 00 in hex. Shifting the unsigned copy keeps negative values well defined.
void putInt32(std::string& out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
}

int32_t getInt32(const unsigned char* p)
{
    // Each byte is widened to uint32_t before the shift; a byte of 0x80 or more shifted by 24 as a
    // plain int would reach the sign bit.
    const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return static_cast<int32_t>(u);
}

float getFloat32(const unsigned char* p)
{
    const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float f;
    // Copies the bit pattern instead of casting the pointer, which would break the aliasing rules.
    // The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

// Number of floats in a table of this kind, or -1 if the size is out of range. Each type other
// than 1 counts as 3-D. A 1-D size of 1024 gives 3072; a 3-D size of 33 gives 3 * 33 * 33 * 33 =
// 107811. The leading 3LL makes the whole product run in 64 bits.
int64_t lutFloatCount(int type, int size)
{
    if (type == 1)
        return size >= 2 && size <= kMaxLut1DSize ? 3LL * size : -1;
    if (size < 2 || size > kMaxLut3DSize)
        return -1;
    return 3LL * size * size * size;
}

// Decodes eight hex characters as four bytes, lowest byte first, so "0000803F" is 1.0. No length
// is passed: text must hold eight characters or end in a zero before that. out changes only on
// success.
bool hexasciitofloat(float& out, const char* text)
{
    if (!text)
        return false;
    unsigned char bytes[4];
    for (int k = 0; k < 4; ++k) {
        const int hi = hexValue(text[2 * k]);
        if (hi < 0)
            return false;
        const int lo = hexValue(text[2 * k + 1]);
        if (lo < 0)
            return false;
        bytes[k] = static_cast<unsigned char>(16 * hi + lo);
    }
    out = getFloat32(bytes);
    return true;
}

// Returns the number of bytes read, or -1 on failure. An empty file is a success with 0, so
// callers must test for a negative result. out is replaced only once the whole file has been read.
int64_t readFileToBuffer(const std::string& path, std::string& out, int64_t maxBytes)
{
    FILE* raw = nullptr;
    fopenrb(&raw, path);
    FilePtr f(raw);
    if (!f) {
        logE(kModule, "readFileToBuffer", __LINE__, "File error! cannot open %s", path.c_str());
        return -1;
    }
    if (fseeko(f.get(), 0, SEEK_END) != 0) {
        logE(kModule, "readFileToBuffer", __LINE__, "File error! cannot seek in %s", path.c_str());
        return -1;
    }
    const int64_t length = ftello(f.get());
    if (length < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) {
        logE(kModule, "readFileToBuffer", __LINE__, "File error! cannot tell the length of %s", path.c_str());
        return -1;
    }
    // Checked before the allocation, so an oversized file costs no memory.
    if (length > maxBytes) {
        logE(kModule, "readFileToBuffer", __LINE__, "File error! %s holds %lld bytes, more than the %lld allowed",
            path.c_str(), static_cast<long long>(length), static_cast<long long>(maxBytes));
        return -1;
    }
    std::string data(static_cast<size_t>(length), '\0');
    const size_t got = length > 0 ? std::fread(&data[0], 1, data.size(), f.get()) : 0;
    if (static_cast<int64_t>(got) != length) {
        logE(kModule, "readFileToBuffer", __LINE__, "Reading error! ret = %lld, lSize = %lld (%s)",
            static_cast<long long>(got), static_cast<long long>(length), path.c_str());
        return -1;
    }
    out.swap(data);
    return length;
}

// A length of 0 is valid, even with null data, and still opens the file. When a write fails,
// whatever bytes have already reached the file stay there.
bool writeBufferToFile(const std::string& path, const void* data, int64_t length, bool append)
{
    if (length < 0 || (length > 0 && !data)) {
        logE(kModule, "writeBufferToFile", __LINE__, "nothing valid to write to %s", path.c_str());
        return false;
    }
    FILE* raw = nullptr;
    if (append)
        fopenab(&raw, path);
    else
        fopenwb(&raw, path);
    FilePtr f(raw);
    if (!f) {
        logE(kModule, "writeBufferToFile", __LINE__, "File error! cannot open %s for writing", path.c_str());
        return false;
    }
    const size_t put = length > 0 ? std::fwrite(data, 1, static_cast<size_t>(length), f.get()) : 0;
    // Buffered bytes may reach the disk only at fclose, so its result has to be checked for errors
    // such as a full disk. release() gives up ownership first; otherwise the guard would close the
    // same file a second time.
    const int closed = std::fclose(f.release());
    if (static_cast<int64_t>(put) != length || closed != 0) {
        logE(kModule, "writeBufferToFile", __LINE__, "File error! wrote %lld of %lld bytes to %s",
            static_cast<long long>(put), static_cast<long long>(length), path.c_str());
        return false;
    }
    return true;
}

bool parseLUT(const std::string& path, int& type, int& size, std::vector<float>& table)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory name: "/luts.v2/film" has no extension,
    // while "/luts.v2/film.CUBE" gives ".cube" after lowering.
    const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
        ? std::string()
        : lowered(path.substr(dot));
    if (ext == ".cube")
        return parseLUTIridasCube(path, type, size, table);
    if (ext == ".look")
        return parseLUTIridasLook(path, type, size, table);
    if (ext == ".bin")
        return parseVelmorLUT(path, type, size, table);
    logE(kModule, "parseLUT", __LINE__, "[Color Adjustment] Import LUT failed: wrong file format. (%s)", path.c_str());
    return false;
}

// Works in two phases over the lines: header keywords in any order until the first line that
// starts with three numbers, then entries only. Domain and size lines must therefore stand before
// the first entry.
bool parseLUTIridasCube(const std::string& path, int& type, int& size, std::vector<float>& table)
{
    const char* const fn = "parseLUTIridasCube";
    if (!fileOpens(path)) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT cannot be opened: %s", path.c_str());
        return false;
    }
    std::string text;
    if (readFileToBuffer(path, text) < 0)
        return false;
    if (!recognisedCube(text)) {
        std::string plain;
        // A decryption that reports success is not enough; the result must also contain a size
        // keyword before it replaces the text.
        if (!VEEncryptor::decryptString(text, plain, VEEncryptor::getDefaultKey()) || !recognisedCube(plain)) {
            logE(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT reading error: could not recognize LUT type.");
            return false;
        }
        logI(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT decrypted valid.");
        text.swap(plain);
    }

    // 0 means that no readable size line has been seen yet.
    int newType = 0;
    long long newSize = 0;
    double domainMin[3] = { 0, 0, 0 }, domainMax[3] = { 1, 1, 1 };
    bool haveDomain = false;
    double range1D[2] = { 0, 1 }, range3D[2] = { 0, 1 };
    bool haveRange1D = false, haveRange3D = false;
    bool inEntries = false;
    // Tells a stop caused by an error from the normal end of the text, since forEachLine returns
    // nothing.
    bool failed = false;
    int64_t expected = 0;
    std::vector<float> values;

    forEachLine(text, [&](const char* p, const char* end) {
        double v[3];
        if (inEntries) {
            // Lines without three leading numbers, such as comments or blank lines between
            // entries, are passed over here.
            if (readNumbers(p, end, v, 3) == 3) {
                // expected is a multiple of 3 and values grows by three at a time, so one test
                // before the triple keeps the vector from exceeding the declared count.
                if (static_cast<int64_t>(values.size()) >= expected) {
                    logE(kModule, fn, __LINE__,
                        "[Color Adjustment] .cube LUT reading error: incorrect number of LUT entries.");
                    failed = true;
                    return false;
                }
                values.push_back(static_cast<float>(v[0]));
                values.push_back(static_cast<float>(v[1]));
                values.push_back(static_cast<float>(v[2]));
            }
            return true;
        }
        const char* q = skipBlanks(p, end);
        if (q < end && *q == '#')
            return true;
        if (readNumbers(p, end, v, 3) == 3) {
            // The first entry: the kind and size are known from here on.
            if (newType == 0) {
                logE(
                    kModule, fn, __LINE__, "[Color Adjustment] .cube LUT reading error: could not recognize LUT type.");
                failed = true;
                return false;
            }
            // The size is capped at 2^30 before the cast to int; without that, 4294967329 (2^32 +
            // 33) could wrap round to a plausible 33.
            expected
                = newSize > 1 ? lutFloatCount(newType, static_cast<int>(std::min<long long>(newSize, 1 << 30))) : -1;
            if (newSize <= 1 || expected < 0) {
                logE(kModule, fn, __LINE__,
                    "[Color Adjustment] .cube LUT reading error: wrong LUT length. (%lld; %d-D tables take 2 to %d)",
                    newSize, newType, newType == 1 ? kMaxLut1DSize : kMaxLut3DSize);
                failed = true;
                return false;
            }
            // Each number takes at least a digit and a separator, so half the text length bounds
            // how many values can follow. A short file that declares a huge table thus reserves
            // little memory.
            values.reserve(static_cast<size_t>(std::min<int64_t>(expected, int64_t(text.size() / 2))));
            values.push_back(static_cast<float>(v[0]));
            values.push_back(static_cast<float>(v[1]));
            values.push_back(static_cast<float>(v[2]));
            inEntries = true;
            return true;
        }
        const char* tokenEnd = q;
        while (tokenEnd < end && !isBlank(*tokenEnd))
            ++tokenEnd;
        if (tokenEnd == q || tokenEnd - q > 255)
            return true;
        const std::string token = lowered(std::string(q, tokenEnd));
        // The count of numbers is part of the match: a domain line needs three and an input range
        // exactly two. Other keywords, such as a title, fall through and are ignored.
        const int n = readNumbers(tokenEnd, end, v, 3);
        if (n == 3 && (token == "domain_min" || token == "domain_max")) {
            std::copy(v, v + 3, token == "domain_min" ? domainMin : domainMax);
            haveDomain = true;
        } else if (n == 2 && (token == "lut_1d_input_range" || token == "lut_3d_input_range")) {
            std::copy(v, v + 2, token == "lut_1d_input_range" ? range1D : range3D);
            (token == "lut_1d_input_range" ? haveRange1D : haveRange3D) = true;
        } else if (token == "lut_1d_size" || token == "lut_3d_size") {
            long long s = 0;
            // Kind and size change together, so of several size lines the last readable one
            // decides both. An unreadable one leaves the earlier values in place.
            if (readInteger(tokenEnd, end, s)) {
                newType = token == "lut_1d_size" ? 1 : 3;
                newSize = s;
            }
        }
        return true;
    });
    if (failed)
        return false;
    // Possible even though recognisedCube matched, for instance when the keyword stands only in a
    // comment.
    if (newType == 0) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT reading error: could not recognize LUT type.");
        return false;
    }
    if (!inEntries) {
        // Without any entry the size has not been checked yet, so it is checked here just to
        // choose the fitting message.
        const bool sizeOk
            = newSize > 1 && lutFloatCount(newType, static_cast<int>(std::min<long long>(newSize, 1 << 30))) > 0;
        logE(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT reading error: %s",
            sizeOk ? "incorrect number of LUT entries." : "wrong LUT length.");
        return false;
    }
    // Only too few values can arrive here; a surplus has already stopped the loop.
    if (static_cast<int64_t>(values.size()) != expected) {
        logE(kModule, fn, __LINE__,
            "[Color Adjustment] .cube LUT reading error: incorrect number of LUT entries. (%lld of %lld values)",
            static_cast<long long>(values.size()), static_cast<long long>(expected));
        return false;
    }
    // The domain lines win; otherwise the input range of the table's kind.
    if (!haveDomain && (newType == 1 ? haveRange1D : haveRange3D)) {
        const double* r = newType == 1 ? range1D : range3D;
        for (int c = 0; c < 3; ++c) {
            domainMin[c] = r[0];
            domainMax[c] = r[1];
        }
    }
    const bool identityDomain = domainMin[0] == 0 && domainMin[1] == 0 && domainMin[2] == 0 && domainMax[0] == 1
        && domainMax[1] == 1 && domainMax[2] == 1;
    if (!identityDomain) {
        // Written as a negated comparison so that a NaN bound is refused as well, since each
        // comparison with NaN is false. The second test refuses an infinite span.
        for (int c = 0; c < 3; ++c)
            if (!(domainMax[c] > domainMin[c]) || !std::isfinite(domainMax[c] - domainMin[c])) {
                logE(kModule, fn, __LINE__,
                    "[Color Adjustment] .cube LUT reading error: empty domain (channel %d: %g to %g).", c, domainMin[c],
                    domainMax[c]);
                return false;
            }
        for (size_t i = 0; i < values.size(); ++i) {
            const int c = static_cast<int>(i % 3);
            values[i] = static_cast<float>((values[i] - domainMin[c]) / (domainMax[c] - domainMin[c]));
        }
    }
    // Runs after the domain step so that it also covers values that left the float range there.
    if (!allFinite(values)) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .cube LUT reading error: value out of range.");
        return false;
    }
    type = newType;
    size = static_cast<int>(newSize);
    table.swap(values);
    return true;
}

// A line-driven state machine, not an XML parser: one line moves it forward by at most one stage,
// so the look, LUT, size and data tags must each begin a line of their own. Tags are matched by
// case-sensitive prefix. encodeLookLUT writes this layout.
bool parseLUTIridasLook(const std::string& path, int& type, int& size, std::vector<float>& table)
{
    const char* const fn = "parseLUTIridasLook";
    if (!fileOpens(path)) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .look LUT cannot be opened: %s", path.c_str());
        return false;
    }
    std::string text;
    if (readFileToBuffer(path, text) < 0)
        return false;

    enum Stage { Root, Section, Size, Data, Values, Done };
    Stage stage = Root;
    // While set, lines are skipped until the closing tag, so a LUT tag inside the shaders section
    // does not start the table.
    bool inShaders = false;
    const char* error = nullptr;
    long long newSize = 0;
    int64_t expected = 0;
    std::vector<float> values;

    auto beginsWith = [](const char* p, const char* end, const char* tag) {
        p = skipBlanks(p, end);
        const size_t n = std::strlen(tag);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, tag, n) == 0;
    };
    forEachLine(text, [&](const char* p, const char* end) {
        switch (stage) {
        case Root:
            if (beginsWith(p, end, "<look>"))
                stage = Section;
            return true;
        case Section:
            if (inShaders) {
                if (beginsWith(p, end, "</shaders>"))
                    inShaders = false;
            } else if (beginsWith(p, end, "<shaders>")) {
                inShaders = true;
            } else if (beginsWith(p, end, "<LUT>")) {
                stage = Size;
            }
            return true;
        case Size: {
            const char* q = skipBlanks(p, end);
            // The opening quote is part of the tag: the expected form is <size>"33", with the
            // digits directly inside the quotes.
            const char tag[] = "<size>\"";
            const size_t n = sizeof(tag) - 1;
            if (static_cast<size_t>(end - q) <= n || std::memcmp(q, tag, n) != 0)
                return true;
            q += n;
            const char* digits = q;
            long long s = 0;
            // Twelve digits stay far below the limit of long long. A thirteenth digit ends the
            // loop and then fails the test for the closing quote.
            while (q < end && std::isdigit(static_cast<unsigned char>(*q)) && q - digits < 12)
                s = s * 10 + (*q++ - '0');
            // A malformed or zero size is passed over and the search goes on with the next line; a
            // well-formed size out of range is an error.
            if (q == digits || q >= end || *q != '"' || s <= 0)
                return true;
            if (s < 2 || s > kMaxLut3DSize) {
                error = "wrong 'size'.";
                return false;
            }
            newSize = s;
            expected = lutFloatCount(3, static_cast<int>(s));
            stage = Data;
            return true;
        }
        case Data:
            // The rest of this line is not read, so the hex text has to begin on the next one.
            if (beginsWith(p, end, "<data>")) {
                stage = Values;
                values.reserve(static_cast<size_t>(std::min<int64_t>(expected, int64_t(text.size() / 8))));
            }
            return true;
        case Values: {
            // Skips leading quotes and blanks, cuts at the next quote and takes the first word of
            // what is left. The values of a line must therefore be joined without spaces. For the
            // closing line, which holds a quote followed by </data>, the word is the
            // seven-character tag.
            const char* q = p;
            while (q < end && (*q == '"' || isBlank(*q)))
                ++q;
            const char* runEnd = q;
            while (runEnd < end && *runEnd != '"')
                ++runEnd;
            q = skipBlanks(q, runEnd);
            const char* wordEnd = q;
            while (wordEnd < runEnd && !isBlank(*wordEnd))
                ++wordEnd;
            if (wordEnd == q)
                return true;
            const size_t length = static_cast<size_t>(wordEnd - q);
            // Must come before the test for multiples of 8, which the seven characters of the
            // closing tag would fail.
            if (length == 7 && std::memcmp(q, "</data>", 7) == 0) {
                stage = Done;
                return false;
            }
            if (length % 8 != 0) {
                error = "number of characters in 'data' must be multiple of 8.";
                return false;
            }
            // Tests the whole line before decoding, so values stays within expected. With a size
            // of 2, expected is 24, and a ninth line of 24 hex characters (three values) is
            // refused.
            if (static_cast<int64_t>(values.size() + length / 8) > expected) {
                error = "incorrect number of LUT entries.";
                return false;
            }
            for (size_t i = 0; i < length; i += 8) {
                float f = 0.0f;
                if (!hexasciitofloat(f, q + i)) {
                    error = "non-hex character found in 'data' block.";
                    return false;
                }
                values.push_back(f);
            }
            return true;
        }
        case Done:
            return false;
        }
        return false;
    });
    // With no error so far, the stage reached tells which part of the file is missing. Ending in
    // Values is accepted without the closing tag, as long as the count below is right.
    if (!error) {
        switch (stage) {
        case Root:
            error = "missing root element 'look'";
            break;
        case Section:
            error = inShaders ? "wrong xml format." : "missing 'LUT' section.";
            break;
        case Size:
            error = "wrong 'size'.";
            break;
        case Data:
            error = "missing 'data' block.";
            break;
        default:
            break;
        }
    }
    if (!error && static_cast<int64_t>(values.size()) != expected)
        error = "incorrect number of LUT entries.";
    if (!error && !allFinite(values))
        error = "value out of range.";
    if (error) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .look LUT reading error: %s", error);
        return false;
    }
    type = 3;
    size = static_cast<int>(newSize);
    table.swap(values);
    return true;
}

// Layout: the magic text, type and size as 32-bit integers, then 32-bit floats, all with the low
// byte first.
bool parseVelmorLUT(const std::string& path, int& type, int& size, std::vector<float>& table)
{
    const char* const fn = "parseVelmorLUT";
    if (!fileOpens(path)) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .bin LUT cannot be opened: %s", path.c_str());
        return false;
    }
    std::string data;
    if (readFileToBuffer(path, data) < 0)
        return false;
    auto hasMagic
        = [](const std::string& d) { return d.size() >= kMagicLength && d.compare(0, kMagicLength, kMagic) == 0; };
    // The plain form is tried first; decrypted data must show the same magic before it is used.
    if (!hasMagic(data)) {
        std::string plain;
        if (!VEEncryptor::decryptString(data, plain, VEEncryptor::getDefaultKey()) || !hasMagic(plain)) {
            logE(
                kModule, fn, __LINE__, "[Color Adjustment] .bin LUT reading error: could not recognize Velmor header.");
            return false;
        }
        logI(kModule, fn, __LINE__, "[Color Adjustment] .bin LUT decrypted valid.");
        data.swap(plain);
    }
    // The magic guarantees only 10 bytes, while the two fields read next extend to byte 18.
    if (data.size() < kBinHeader) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .bin LUT reading error: header cut short (%zu bytes).",
            data.size());
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const int32_t fileType = getInt32(bytes + 10);
    const int32_t fileSize = getInt32(bytes + 14);
    // Each stored type other than 1 is read as a 3-D table, and the caller then receives 3 instead
    // of the stored number.
    const int newType = fileType == 1 ? 1 : 3;
    const int64_t count = lutFloatCount(newType, fileSize);
    if (count < 0) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .bin LUT reading error: wrong LUT size %d for a %d-D table.",
            fileSize, newType);
        return false;
    }
    // The header check above keeps this unsigned subtraction from wrapping. Bytes after the table
    // are tolerated. A 3-D table of size 2 needs 4 * 24 = 96 bytes after the header.
    if (static_cast<int64_t>(data.size() - kBinHeader) < 4 * count) {
        logE(kModule, fn, __LINE__,
            "[Color Adjustment] .bin LUT reading error: table cut short (%zu bytes for %lld values).",
            data.size() - kBinHeader, static_cast<long long>(count));
        return false;
    }
    std::vector<float> values(static_cast<size_t>(count));
    // Value i sits at byte 18 + 4 * i, which need not be aligned for a float; getFloat32 assembles
    // it byte by byte, so that does not matter.
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = getFloat32(bytes + kBinHeader + 4 * i);
    if (!allFinite(values)) {
        logE(kModule, fn, __LINE__, "[Color Adjustment] .bin LUT reading error: value out of range.");
        return false;
    }
    type = newType;
    size = fileSize;
    table.swap(values);
    return true;
}

// Stores type and size unchecked. For parseVelmorLUT to read the result back, the table must hold
// lutFloatCount(type, size) finite values.
std::string encodeVelmorLUT(int type, int size, const std::vector<float>& table)
{
    std::string out(kMagic, kMagicLength);
    putInt32(out, type);
    putInt32(out, size);
    out.reserve(kBinHeader + 4 * table.size());
    for (float f : table) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
    }
    return out;
}

// Each type other than 1 is written as 3-D. The size is not compared with the table, so the caller
// must pass a matching pair.
std::string encodeCubeLUT(int type, int size, const std::vector<float>& table, const std::string& title)
{
    std::string out;
    if (!title.empty())
        out += "TITLE \"" + title + "\"\n";
    out += (type == 1 ? "LUT_1D_SIZE " : "LUT_3D_SIZE ") + std::to_string(size) + "\n";
    char line[96];
    // Adding 2 to i avoids size() - 2, which would wrap for an empty table. One or two values left
    // over at the end are not written.
    for (size_t i = 0; i + 2 < table.size(); i += 3) {
        // Nine significant digits are enough to recover each finite float exactly when the text is
        // read back.
        std::snprintf(line, sizeof(line), "%.9g %.9g %.9g\n", table[i], table[i + 1], table[i + 2]);
        out += line;
    }
    return out;
}

// Writes a 3-D table in the line layout that parseLUTIridasLook expects: each opening tag begins
// its own line, and the hex text starts below the data tag.
std::string encodeLookLUT(int size, const std::vector<float>& table)
{
    std::string out = "<?xml version=\"1.0\" ?>\n<look>\n  <LUT>\n    <size>\"" + std::to_string(size)
        + "\"</size>\n    <data>\"\n";
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < table.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, &table[i], 4);
        if (i % 3 == 0)
            out += "      ";
        // The low byte comes first, matching hexasciitofloat: 1.0 is written as 0000803F. Three
        // values fill a line with 24 characters, a multiple of 8 as the parser demands.
        for (int b = 0; b < 4; ++b) {
            const unsigned byte = (u >> (8 * b)) & 0xFF;
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        if (i % 3 == 2)
            out += "\n";
    }
    // The closing quote shares a line with the end tag; the parser skips leading quotes and so
    // still finds the tag.
    out += "    \"</data>\n  </LUT>\n</look>\n";
    return out;
}

} // namespace velmor
