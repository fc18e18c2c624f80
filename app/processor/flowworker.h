#pragma once
// Post-processing of the optical-flow fields between the two overlap slices
// of a dual-fisheye frame, for the stitcher.

namespace cv {
class Mat;
} // namespace cv

// Makes a flow field continuous across the 360-degree wrap of a slice covering
// `fov` degrees of longitude (rows run along the longitude): the rows at each
// end that repeat the other end are blended, keeping the neighbour's values at
// the outer ends and the mean of both copies in the middle. Fields of 360
// degrees or less are left as they are.
void smoothFlowOverlap(cv::Mat& flow, float fov);

// Per-degree mean of a single-channel float flow field along the seam: for the
// 360 rows around the middle, the mean over the columns where the 8-bit mask
// is set (every column with an empty mask), 0 where none is. `avg` becomes 360 x 1
// float; rows outside the field count as empty.
void calcAvgFlow(const cv::Mat& flow, cv::Mat& avg, const cv::Mat& mask);
