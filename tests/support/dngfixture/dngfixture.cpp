/*
 * Produces the bytes of small DNG files and the parts that go into them. writeDngFixture turns a
 * DngFixture into a file through libtiff, as strips, tiles or one lossless JPEG strip. It returns
 * false when the file cannot be opened or a checked write fails. The JPEG path runs
 * encodeLosslessJpeg first, then reopens the closed file as plain bytes to change its compression
 * code. writeMosaicDng is a short way into the same writer for a cv::Mat, while fixtureSamples,
 * opcodeListOf and uniformGainMap make input for the fixture's fields.
 */
#include "dngfixture/dngfixture.h"

#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/dng_tiff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace vetest {

// The ramp takes up to seven eighths of the range and the noise the last eighth. For lo 0, hi 800
// and a 64 x 64 x 1 picture, the last sample has the ramp 700 * 126 / 129 = 683 and noise of at
// most 100. The samples come out interleaved, row by row, and need hi >= lo.
std::vector<uint16_t> fixtureSamples(int width, int height, int spp, int lo, int hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, (hi - lo) / 8);
    std::vector<uint16_t> out(size_t(width) * height * spp);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < spp; ++k) {
                // Integer arithmetic runs from left to right, so the product is formed before the
                // division; dividing the position first would give 0 everywhere.
                const int ramp = lo + (hi - lo) * 7 / 8 * (r + c + k) / (width + height + spp);
                out[(size_t(r) * width + c) * spp + k] = uint16_t(std::min(hi, ramp + noise(rng)));
            }
    return out;
}

std::vector<uint8_t> opcodeListOf(uint32_t id, uint32_t flags, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    // Opcode lists in DNG are big-endian whatever the byte order of the file, so the words are
    // written high byte first instead of being copied from memory.
    auto put = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    };
    put(1);
    put(id);
    put(0x01030000);
    put(flags);
    // The reader finds the end of the opcode by this length, which counts the parameter bytes only
    // and not the 20 bytes of the five words.
    put(uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Works for one component only and reads width x height values from `samples` without checking its
// size. Each sample becomes a 5-bit category code followed by that many extra bits of the
// difference from its prediction.
std::vector<uint8_t> encodeLosslessJpeg(const std::vector<uint16_t>& samples, int width, int height)
{
    std::vector<uint8_t> out = { 0xFF, 0xD8 };
    auto put16 = [&](int v) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    };
    // One Huffman table: difference categories 0..16 all get 5-bit codes 0..16.
    out.insert(out.end(), { 0xFF, 0xC4 });
    put16(2 + 1 + 16 + 17);
    out.push_back(0x00);
    // Seventeen codes fit in the 32 that five bits allow. JPEG hands out codes of one length in
    // counting order, so symbol n gets the code n and the category can be written below as its own
    // code.
    for (int len = 1; len <= 16; ++len)
        out.push_back(len == 5 ? 17 : 0);
    for (int sym = 0; sym <= 16; ++sym)
        out.push_back(uint8_t(sym));
    out.insert(out.end(), { 0xFF, 0xC3 });
    put16(11);
    out.push_back(16);
    put16(height);
    put16(width);
    out.insert(out.end(), { 1, 0, 0x11, 0 });
    out.insert(out.end(), { 0xFF, 0xDA });
    put16(8);
    // The component uses table 0, and the fourth value selects predictor 1, the left neighbour.
    // The prediction in the loop below has to agree with it.
    out.insert(out.end(), { 1, 0, 0x00, 1, 0, 0 });
    uint32_t acc = 0;
    int nbits = 0;
    auto bits = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++nbits == 8) {
                out.push_back(uint8_t(acc));
                // A 0xFF inside the scan would read as the start of a marker, so a zero byte is
                // stuffed after it.
                if (uint8_t(acc) == 0xFF)
                    out.push_back(0);
                acc = 0;
                nbits = 0;
            }
        }
    };
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const int x = samples[size_t(r) * width + c];
            // The first sample has no neighbour and is predicted as half of the 16-bit range.
            // Later rows start from the sample above, and the other samples from the one to their
            // left.
            int pred = 32768;
            if (c > 0)
                pred = samples[size_t(r) * width + c - 1];
            else if (r > 0)
                pred = samples[size_t(r - 1) * width];
            // Differences are taken modulo 65536 and then read as signed. A step from 0 to 65535
            // becomes -1, which needs one extra bit instead of sixteen.
            int diff = int(int16_t(uint16_t(x - pred)));
            int ssss = 0;
            // Counts the bits of the magnitude: 5 is 101 in binary and gives category 3.
            for (int a = std::abs(diff); a; a >>= 1)
                ++ssss;
            if (ssss == 16) { // -32768 has no extra bits
                bits(16, 5);
                continue;
            }
            bits(uint32_t(ssss), 5);
            // Negative differences are stored one lower, in the low bits. In category 3, 5 is
            // written as 101, while -5 becomes -6 and is written as 010; the leading 0 tells a
            // decoder that the value is negative.
            if (ssss)
                bits(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << ssss) - 1), ssss);
        }
    if (nbits)
        bits(0x7F, 8 - nbits); // pad with ones
    out.insert(out.end(), { 0xFF, 0xD9 });
    return out;
}

bool writeDngFixture(const std::string& path, const DngFixture& f)
{
    using namespace velmor::dngtiff;
    TIFF* tif = open(path, "w");
    if (!tif)
        return false;
    // Camera-wide tags belong in IFD 0, so this runs once: for the preview when there is one,
    // otherwise for the image itself. Empty vectors leave their tag out of the file.
    auto meta = [&]() {
        if (f.dngVersion)
            TIFFSetField(tif, TIFFTAG_DNGVERSION, "\x01\x04\x00\x00");
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Fixture Cam");
        TIFFSetField(tif, TIFFTAG_MAKE, "Fixture");
        if (!f.asShotNeutral.empty())
            setNumbers(tif, TIFFTAG_ASSHOTNEUTRAL, f.asShotNeutral);
        if (!f.colorMatrix1.empty())
            setNumbers(tif, TIFFTAG_COLORMATRIX1, f.colorMatrix1);
        if (!f.colorMatrix2.empty())
            setNumbers(tif, TIFFTAG_COLORMATRIX2, f.colorMatrix2);
        if (!f.noiseProfile.empty())
            setNumbers(tif, kTagNoiseProfile, f.noiseProfile);
        if (f.hasBaselineExposure)
            setNumbers(tif, TIFFTAG_BASELINEEXPOSURE, { f.baselineExposure });
    };
    bool ok = true;
    if (f.withPreview) {
        std::vector<uint8_t> pv(16 * 8 * 3, 128);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 1);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
        meta();
        // The zero is a placeholder. After this tag libtiff treats the next directory written as
        // the SubIFD and fills in its offset, so the image directory must follow directly.
        uint64_t sub[1] = { 0 };
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub);
        ok = TIFFWriteEncodedStrip(tif, 0, pv.data(), tmsize_t(pv.size())) >= 0 && TIFFWriteDirectory(tif);
    }
    // TIFFWriteDirectory has started a fresh directory, so nothing set for the preview carries
    // over and the layout is described again in full.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, f.enhanced ? velmor::kDngEnhancedSubFileType : 0u);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(f.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(f.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.spp == 1 ? 32803 : 34892);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // Lossless JPEG takes priority over tiles, because that path writes exactly one strip.
    const bool tiled = f.tileWidth > 0 && f.tileHeight > 0 && !f.losslessJpeg;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(f.tileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(f.tileHeight));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(1, f.rowsPerStrip)));
    }
    if (!f.withPreview)
        meta();
    if (f.spp == 1) {
        setNumbers(tif, TIFFTAG_CFAREPEATPATTERNDIM, { 2, 2 });
        // The pattern is flattened by rows, so the default gives 0, 1, 1, 2.
        setNumbers(tif, TIFFTAG_CFAPATTERN,
            { double(f.cfa[0][0]), double(f.cfa[0][1]), double(f.cfa[1][0]), double(f.cfa[1][1]) });
    }
    if (!f.linearization.empty())
        setNumbers(tif, TIFFTAG_LINEARIZATIONTABLE, f.linearization);
    if (!f.blackDim.empty())
        setNumbers(tif, TIFFTAG_BLACKLEVELREPEATDIM, f.blackDim);
    if (!f.black.empty())
        setNumbers(tif, TIFFTAG_BLACKLEVEL, f.black);
    if (!f.deltaH.empty())
        setNumbers(tif, TIFFTAG_BLACKLEVELDELTAH, f.deltaH);
    if (!f.deltaV.empty())
        setNumbers(tif, TIFFTAG_BLACKLEVELDELTAV, f.deltaV);
    if (!f.white.empty())
        setNumbers(tif, TIFFTAG_WHITELEVEL, f.white);
    if (!f.activeArea.empty())
        setNumbers(tif, TIFFTAG_ACTIVEAREA, f.activeArea);
    if (!f.opcodes1.empty())
        setBytes(tif, kTagOpcodeList1, f.opcodes1);
    if (!f.opcodes2.empty())
        setBytes(tif, kTagOpcodeList2, f.opcodes2);
    if (!f.opcodes3.empty())
        setBytes(tif, kTagOpcodeList3, f.opcodes3);
    const size_t rowBytes = size_t(f.width) * f.spp * (f.bps / 8);
    std::vector<uint8_t> bytes(rowBytes * f.height);
    // A short `samples` leaves the rest of the picture zero, and surplus values are ignored. With
    // a depth other than 16 each sample takes one byte and keeps its low eight bits.
    for (size_t i = 0; i < f.samples.size() && i < size_t(f.width) * f.height * f.spp; ++i) {
        if (f.bps == 16)
            reinterpret_cast<uint16_t*>(bytes.data())[i] = f.samples[i];
        else
            bytes[i] = uint8_t(f.samples[i]);
    }
    if (f.losslessJpeg) {
        // One strip of lossless JPEG; the directory's compression code is set
        // to 7 after libtiff wrote it (libtiff's own JPEG codec is 8/12-bit).
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(f.height));
        const std::vector<uint8_t> jpeg = encodeLosslessJpeg(f.samples, f.width, f.height);
        // The raw call stores the bytes as they are, without passing them through a libtiff codec.
        ok = ok && TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(jpeg.data()), tmsize_t(jpeg.size())) >= 0
            && TIFFWriteDirectory(tif);
        // The file must be complete on disk before it is read back for the patch.
        TIFFClose(tif);
        if (!ok)
            return false;
        std::vector<uint8_t> bytes = readFileBytes(path);
        // Classic little-endian TIFF: Compression entry = 03 01 | 03 00 | 01 00 00 00 | 01 00 00 00.
        const uint8_t entry[] = { 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00 };
        // The preview directory can hold the same entry, and the image directory is written after
        // it, so the last match is the one wanted. The search expects compression 1, which means
        // losslessJpeg goes with `deflate` left false.
        size_t last = std::string::npos;
        for (size_t i = 0; i + sizeof entry <= bytes.size(); ++i)
            if (std::equal(entry, entry + sizeof entry, bytes.begin() + long(i)))
                last = i;
        if (last == std::string::npos)
            return false;
        // Two bytes of tag, two of type and four of count come before the value, so offset 8 is
        // its low byte.
        bytes[last + 8] = 7;
        writeFileBytes(path, bytes);
        return true;
    }
    if (tiled) {
        // Edge tiles are padded with zeros, as a camera would write them.
        const size_t px = size_t(f.spp) * (f.bps / 8);
        std::vector<uint8_t> tile(size_t(f.tileWidth) * f.tileHeight * px);
        for (int y = 0; ok && y < f.height; y += f.tileHeight)
            for (int x = 0; ok && x < f.width; x += f.tileWidth) {
                // The buffer is reused, and without clearing it an edge tile would keep pixels of
                // the tile before. With width 64 and tiles of 48, the second tile has 16 real
                // columns and 32 of zeros.
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                for (int r = 0; r < f.tileHeight && y + r < f.height; ++r) {
                    const int cols = std::min(f.tileWidth, f.width - x);
                    std::memcpy(tile.data() + size_t(r) * f.tileWidth * px, bytes.data() + rowBytes * (y + r) + x * px,
                        size_t(cols) * px);
                }
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, uint32_t(x), uint32_t(y), 0, 0), tile.data(),
                         tmsize_t(tile.size()))
                    >= 0;
            }
        ok = ok && TIFFWriteDirectory(tif);
        TIFFClose(tif);
        return ok;
    }
    // Has to be the same clamp as for the ROWSPERSTRIP tag, or strip numbers and sizes would not
    // match. The last strip may be short: 40 rows at 16 per strip give 16, 16 and 8.
    const int rps = std::max(1, f.rowsPerStrip);
    for (int y = 0; ok && y < f.height; y += rps) {
        const int rows = std::min(rps, f.height - y);
        ok = TIFFWriteEncodedStrip(
                 tif, TIFFComputeStrip(tif, uint32_t(y), 0), bytes.data() + rowBytes * y, tmsize_t(rowBytes * rows))
            >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

velmor::DngGainMapOpcode uniformGainMap(uint32_t top, uint32_t left, uint32_t pitch, float gain, uint32_t w, uint32_t h)
{
    velmor::DngGainMapOpcode m;
    m.top = top;
    m.left = left;
    // `h` and `w` are end coordinates, not sizes counted from `top` and `left`.
    m.bottom = h;
    m.right = w;
    m.rowPitch = m.colPitch = pitch;
    m.pointsV = m.pointsH = 2;
    m.spacingV = m.spacingH = 1.0;
    // With all four points equal, interpolation between them gives the same gain everywhere.
    m.gains.assign(4, gain);
    return m;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool writeMosaicDng(const std::string& path, const cv::Mat& mosaic, const std::vector<double>& asShotNeutral)
{
    // Rejected before the path is touched, so a wrong type or a view with gaps between its rows
    // creates no file.
    if (mosaic.empty() || mosaic.type() != CV_16UC1 || !mosaic.isContinuous())
        return false;
    // The defaults supply the rest: 16 bits, one sample per pixel, the RGGB pattern and
    // uncompressed strips.
    DngFixture f;
    f.width = mosaic.cols;
    f.height = mosaic.rows;
    f.withPreview = false;
    f.white = { 65535 };
    f.asShotNeutral = asShotNeutral;
    f.samples.assign(mosaic.begin<uint16_t>(), mosaic.end<uint16_t>());
    return writeDngFixture(path, f);
}

} // namespace vetest
