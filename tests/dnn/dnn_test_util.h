// Helpers shared by the deep-learning tests: a temporary model folder, log
// line lookup, and 16-bit images whose every pixel and channel differs from
// its neighbours, so that a misplaced pixel shows.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dnn/modelfiles/modelfolder.h"
#include "support/log_capture.h"

namespace dnntest {

// A fresh folder that is the model folder for the life of the object.
class TempModelFolder {
public:
    TempModelFolder()
    {
        char pattern[] = "/tmp/ve_dnn_test_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made ? made : "/tmp";
        models = root + "/Models";
        std::filesystem::create_directories(models);
        velmor::ModelFolder::setPath(models);
    }
    ~TempModelFolder()
    {
        velmor::ModelFolder::setPath({});
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root; // holds the model folder, and is outside it
    std::string models;
};

// Number of captured lines at `level` whose text holds `part`.
inline int countLines(
    const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& part, velmor::LogDefine::LogLevel level)
{
    int n = 0;
    for (const auto& r : records)
        if (r->level == level && r->text.find(part) != std::string::npos)
            ++n;
    return n;
}

// The error lines are exactly `expected` (each once, in any order).
inline void expectErrorLines(const std::vector<std::shared_ptr<LogMessage>>& records,
    const std::vector<const char*>& expected, const std::string& context)
{
    int errors = 0;
    for (const auto& r : records)
        errors += r->level == velmor::LogDefine::Error ? 1 : 0;
    EXPECT_EQ(errors, static_cast<int>(expected.size())) << context;
    for (const char* line : expected)
        EXPECT_EQ(countLines(records, line, velmor::LogDefine::Error), 1) << context << ": " << line;
}

// Channel c of pixel (x, y): steps of at least 7 between neighbours.
inline uint16_t patternValue(int x, int y, int c)
{
    return static_cast<uint16_t>((x * 7 + y * 131 + c * 20011) % 65536);
}

inline cv::Mat patternImage(int rows, int cols)
{
    cv::Mat image(rows, cols, CV_16UC3);
    for (int y = 0; y < rows; ++y) {
        auto* p = image.ptr<cv::Vec3w>(y);
        for (int x = 0; x < cols; ++x)
            p[x] = cv::Vec3w(patternValue(x, y, 0), patternValue(x, y, 1), patternValue(x, y, 2));
    }
    return image;
}

// Largest |output(y, x)[c] - gain * input(y, x)[order[c]] / 65535| over the
// image; a huge value when the sizes or types differ.
inline double maxDeviation(const cv::Mat& input16, const cv::Mat& output, double gain, const int order[3])
{
    if (output.size() != input16.size() || output.type() != CV_32FC3)
        return 1e9;
    double worst = 0;
    for (int y = 0; y < input16.rows; ++y) {
        const auto* in = input16.ptr<cv::Vec3w>(y);
        const auto* out = output.ptr<cv::Vec3f>(y);
        for (int x = 0; x < input16.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                const double expected = gain * in[x][order[c]] / 65535.0;
                worst = std::max(worst, std::abs(out[x][c] - expected));
            }
    }
    return worst;
}

} // namespace dnntest
