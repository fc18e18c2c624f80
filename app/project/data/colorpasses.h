#pragma once
// Which colour passes a rendered frame takes on its way to the export: the
// render thread's finishing draws them, and the size estimate puts its
// sample's pictures through the same ones.

// Which colour passes a frame takes.
struct ColorPasses {
    bool logToHlg = false;
    bool lut = false;
    int outputConversion = -1; // -1 none, 0 plain copy, 1 HLG to SDR
    float maxLuminance = 1.0f;
};

// colorProfile: 0 standard, 1 log, 2 HLG; outputColorSpace: 0 SDR, 1 keep log, 2 HLG.
inline ColorPasses colorPassesFor(int colorProfile, int outputColorSpace, bool useLut, bool haveLut)
{
    constexpr int kProfileLog = 1;
    constexpr int kOutputKeepLog = 1;
    constexpr int kOutputSdr = 0;
    ColorPasses p;
    if (colorProfile < 1) {
        return p;
    }
    p.logToHlg = colorProfile == kProfileLog && outputColorSpace != kOutputKeepLog;
    p.lut = useLut && haveLut && outputColorSpace != kOutputKeepLog;
    p.outputConversion = outputColorSpace == kOutputSdr ? 1 : 0;
    p.maxLuminance = outputColorSpace == kOutputSdr ? 1.1265f : 1.0f;
    return p;
}
