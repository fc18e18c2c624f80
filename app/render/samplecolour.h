#pragma once
// The export's colour passes on the estimate's sample: a log or HLG source
// exported to another colour space is drawn by the render thread's finishing
// through its transfer conversions (log to HLG, HLG to SDR with its tone
// mapping), and a quality-based encoder spends by what those pictures hold
// (HLG turned to SDR gains contrast, and its grain with it). The sample's
// pictures take the same passes: the source's YUV read into RGB by its
// matrix, converted by the functions the conversion program runs, and read
// back into the export's YUV as the encoder's read-back does.

#include <opencv2/core/mat.hpp>

#include <array>
#include <memory>
#include <vector>

struct RenderConfig;

class SampleColour {
public:
    // The conversion of a source of `bits` (8 or 10) in `matrix` (0 BT.709,
    // 1 BT.2020, 2 BT.601; full or studio range) to the export's `outBits`
    // studio-range codes; null when the export's colour passes leave the
    // pictures as they are (the sample's planes are then the source's
    // codes). Made once for each kind and kept.
    static std::shared_ptr<const SampleColour> forExport(
        const RenderConfig& config, int matrix, bool fullRange, int bits, int outBits);

    // The export's planes from the sample's drawn planes (floats in the
    // source's codes; chroma of half the width and of the height or half of
    // it).
    std::array<cv::Mat, 3> apply(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) const;

    // One pixel, source codes to the export's codes (without the table:
    // the functions themselves).
    cv::Vec3f exact(const cv::Vec3f& yuv) const;

    struct Kind {
        bool logToHlg = false;
        bool hlgToSdr = false;
        int matrix = 0;
        bool fullRange = false;
        int bits = 8;
        int outBits = 8;
        int outMatrix = 0;
        bool operator<(const Kind& o) const;
    };
    explicit SampleColour(const Kind& kind);

private:
    // The source's codes as the signal's RGB (clamped to 0-1), that signal
    // through the passes, and the passes' RGB as the export's codes.
    cv::Vec3f signalOf(const cv::Vec3f& yuv) const;
    cv::Vec3f transfer(const cv::Vec3f& signal) const; // tabled
    cv::Vec3f finish(const cv::Vec3f& transferred) const; // the rest, per pixel
    cv::Vec3f codesOf(cv::Vec3f rgb) const;
    // exact() with the transfer read from the table.
    cv::Vec3f lookup(float y, float u, float v) const;

    Kind m_kind;
    std::vector<cv::Vec3f> m_table; // the transfer by R, G, B grid point
};
