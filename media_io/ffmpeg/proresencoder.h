// ProRes compression of single pictures, one picture in, one compressed frame
// out, synchronously. The pictures come in one of two packed 4:2:2 layouts:
// "2vuy" (8-bit, bytes Cb Y0 Cr Y1) or "v210" (10-bit, three samples per
// little-endian 32-bit word). The four flavours are "apch" (422 HQ), "apcn"
// (422), "apcs" (422 LT) and "apco" (422 Proxy). Compression runs on FFmpeg's
// prores_ks encoder. Failures are written to the standard output.
#pragma once

#include <cstdint>
#include <memory>

// Four-character code as an unsigned 32-bit number, first character in the high byte.
constexpr uint32_t proresFourcc(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}

struct SourceFormat {
    uint32_t pixelFormat = 0; // "2vuy" or "v210"
    int width = 0;
    int height = 0;
};

struct EncodeFormat {
    uint32_t codecType = 0; // "apch", "apcn", "apcs" or "apco"
    int width = 0;
    int height = 0;
    // Colour tags of the frames (FFmpeg's AVColorSpace, AVColorPrimaries and
    // AVColorTransferCharacteristic codes): what the pictures were converted with.
    int colorSpace = 1; // BT.709
    int colorPrimaries = 1; // BT.709
    int colorTransfer = 1; // BT.709
    // The bits a macroblock may take (prores_ks's budget); 0: what the
    // flavour gives a picture of this size.
    int bitsPerMacroblock = 0;
};

class ProResSession;

class ProResEncoder {
public:
    ProResEncoder();
    ~ProResEncoder();
    ProResEncoder(const ProResEncoder&) = delete;
    ProResEncoder& operator=(const ProResEncoder&) = delete;

    // Creates the compression session; false (and no session) on failure.
    [[nodiscard]] bool init(const SourceFormat& source, const EncodeFormat& encode);

    // Compresses one picture of the source format whose rows are `bytesPerRow` apart. The
    // destination holds bytesPerRow x height bytes; a frame that does not fit is not copied.
    // True with `size` set when the frame was copied; false with `size` 0 otherwise.
    [[nodiscard]] bool encode(char* picture, int bytesPerRow, char* destination, unsigned long& size);

    const SourceFormat& sourceFormat() const { return m_source; }
    const EncodeFormat& encodeFormat() const { return m_encode; }

    // Bytes one row of a picture needs at least: 2 x width for "2vuy", 16 per six pixels for "v210".
    static long minimumBytesPerRow(uint32_t pixelFormat, int width);

    // The bits a macroblock may take that the flavour `codecType` gives a
    // picture of width x height (the budget prores_ks chooses by the
    // picture's count of macroblocks); 0 when it cannot be told.
    static int flavourBitsPerMacroblock(uint32_t codecType, int width, int height);

private:
    SourceFormat m_source;
    EncodeFormat m_encode;
    std::unique_ptr<ProResSession> m_session;
};
