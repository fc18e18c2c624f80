#include "dnn/denoisetiles.h"

#include <opencv2/core.hpp>

namespace velmor {

namespace {

struct AxisTiles {
    int side = 0; // tile side
    int secondStart = 0; // where the second tile starts in the image
    int firstKept = 0; // pixels kept of the first tile
    int secondCrop = 0; // where the kept part of the second tile starts in it
    int secondKept = 0; // pixels kept of the second tile
};

bool planAxis(int n, int overlap, AxisTiles& axis)
{
    const int half = n / 2;
    const long long side = (static_cast<long long>(half) + overlap) / 64 * 64;
    if (side <= half || side > n)
        return false;
    axis.side = static_cast<int>(side);
    axis.firstKept = half;
    axis.secondKept = n - half;
    // The second tile ends at the image's edge; for an even side it starts
    // at half - (side - half), as the overlap of the first one.
    axis.secondStart = n - axis.side;
    axis.secondCrop = axis.side - axis.secondKept;
    return true;
}

} // namespace

bool planDenoiseTiles(cv::Size size, int overlap, std::vector<DenoiseTile>& tiles)
{
    tiles.clear();
    AxisTiles x;
    AxisTiles y;
    if (size.width <= 0 || size.height <= 0 || !planAxis(size.width, overlap, x) || !planAxis(size.height, overlap, y))
        return false;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            DenoiseTile tile;
            tile.source = cv::Rect(j == 0 ? 0 : x.secondStart, i == 0 ? 0 : y.secondStart, x.side, y.side);
            tile.crop = cv::Rect(j == 0 ? 0 : x.secondCrop, i == 0 ? 0 : y.secondCrop,
                j == 0 ? x.firstKept : x.secondKept, i == 0 ? y.firstKept : y.secondKept);
            tile.dest = cv::Point(j == 0 ? 0 : x.firstKept, i == 0 ? 0 : y.firstKept);
            tiles.push_back(tile);
        }
    }
    return true;
}

int runDenoiseTiles(
    const cv::Mat& image, cv::Mat& output, const std::vector<DenoiseTile>& tiles, const DenoiseTileRunner& run)
{
    if (image.empty() || output.size() != image.size() || output.type() != CV_32FC3)
        return -1;
    const cv::Rect bounds(0, 0, image.cols, image.rows);
    for (const DenoiseTile& tile : tiles) {
        const cv::Rect dest(tile.dest, tile.crop.size());
        if ((tile.source & bounds) != tile.source || (dest & bounds) != dest)
            return -1;
        cv::Mat result;
        if (run(image(tile.source), result) != 0)
            return -1;
        if (result.size() != tile.source.size() || result.channels() != 3)
            return -1;
        cv::Mat target = output(dest);
        result(tile.crop).convertTo(target, CV_32F);
    }
    return 0;
}

} // namespace velmor
