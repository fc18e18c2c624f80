#pragma once
// The rates the studio's encoders aim at, shared by the writer's rate control
// and the size estimates of an export.

#include <algorithm>

namespace exportrates {

// Video bits per second at a quality level (0 high, 1 standard, any other
// value low) of a 7680 x 3840 stream at 30 fps.
inline double levelBitrate8K(int bitrateType)
{
    return bitrateType == 0 ? 146800640.0 : (bitrateType == 1 ? 115343360.0 : 83886080.0);
}

// The CPU encoders' quality (CRF) at a level (0 high, 1 standard, any other
// value low) and their speed preset.
inline int qualityCrf(int bitrateType)
{
    return bitrateType == 0 ? 17 : (bitrateType == 1 ? 22 : 27);
}
constexpr const char* kQualityPreset = "veryfast";

// The level's rate scaled by the area against 7680 x 3840 and by max(1, fps / 30).
inline double levelBitrate(int bitrateType, double width, double height, double fps)
{
    return levelBitrate8K(bitrateType) * (width * height / (7680.0 * 3840.0)) * std::max(1.0, fps / 30.0);
}

// The ProRes encoder's four-character code of a flavour (0 to 3; any other
// value as 0) and of its 8-bit packed picture layout.
inline int proResCodecType(int flavour)
{
    static const char* const codes[] = { "apch", "apcn", "apcs", "apco" };
    const char* c = codes[flavour >= 0 && flavour <= 3 ? flavour : 0];
    return (c[0] << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
}
constexpr int kProRes8BitLayout = ('2' << 24) | ('v' << 16) | ('u' << 8) | 'y';
constexpr int kProRes10BitLayout = ('v' << 24) | ('2' << 16) | ('1' << 8) | '0';

// Whether an export's video is written with 10 bits: a log or HLG output
// colour space (1 or 2), or a deep photo source.
inline bool tenBitVideo(int outputColorSpace, bool photoSource, int sourceBitDepth)
{
    return outputColorSpace > 0 || (photoSource && sourceBitDepth > 0);
}

// Bytes per second of a 1920 x 1080, 30 fps ProRes stream by flavour (0 to 3;
// any other value as 0).
inline double proResBytesPerSecond1080(int flavour)
{
    switch (flavour) {
    case 1:
        return 19267584.0;
    case 2:
        return 13369344.0;
    case 3:
        return 5898240.0;
    default:
        return 28835840.0;
    }
}

} // namespace exportrates
