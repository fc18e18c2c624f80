// Corner features followed through the grey images of one camera by pyramidal
// Lucas-Kanade flow and lifted to unit bearings through the camera's projector.
#pragma once

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <map>
#include <memory>
#include <vector>

namespace velmor {

class Projector;

class FeatureTracker {
public:
    FeatureTracker();

    void setProjector(std::vector<std::shared_ptr<Projector>> list);
    // Reads the next 8-bit grey image of the sequence at the given time
    // (seconds, strictly increasing).
    void readImage(const cv::Mat& image, double time);
    // Gives feature i the next id when it has none; false when i is past the list.
    bool updateID(unsigned int i);
    void resetTracker();

    void setMask();
    void addPoints();
    void undistortedPoints();
    // Lifts pixel p of the tracked image to a direction through the projector
    // at index 1; raises cv::error when there is no such projector with a crop
    // rectangle.
    void backWardToPoint(const Eigen::Vector2d& p, Eigen::Vector3d& P) const;
    bool inBorder(const cv::Point2f& pt) const;

    cv::Size image_size;
    cv::Mat detection_mask;
    cv::Mat current_image;
    cv::Mat incoming_image;
    std::vector<cv::Point2f> new_corners;
    std::vector<cv::Point2f> current_points;
    std::vector<cv::Point2f> incoming_points;
    std::vector<cv::Point3f> bearing_velocities;
    std::vector<cv::Point3f> bearings;
    std::vector<int> feature_ids;
    std::vector<int> track_lengths;
    std::map<int, cv::Point3f> bearing_by_id;
    std::map<int, cv::Point3f> previous_bearing_by_id;
    std::vector<std::shared_ptr<Projector>> projectors;
    double current_time = -1;
    double previous_time = -1;

    static int n_id;
};

void reduceVector(std::vector<cv::Point2f>& v, const std::vector<unsigned char>& status);
void reduceVector(std::vector<cv::Point3f>& v, const std::vector<unsigned char>& status);
void reduceVector(std::vector<int>& v, const std::vector<unsigned char>& status);

} // namespace velmor
