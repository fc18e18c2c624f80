#include "ve_cv_core/vio/feature_tracker.h"
#include "ve_cv_core/vio/parameters.h"

#include "vioclip/vioclip.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <set>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Vector3d;

namespace {

// One clip for every test of this file (rendering is the slow part).
const vetest::SpinningPanoramaClip& clip()
{
    static const vetest::SpinningPanoramaClip c([] {
        vetest::VioClipOptions o;
        o.duration = 0.5;
        return o;
    }());
    return c;
}

void giveIds(FeatureTracker& tracker)
{
    for (unsigned i = 0; tracker.updateID(i); ++i) { }
}

Vector3d toEigen(const cv::Point3f& p)
{
    return Vector3d(p.x, p.y, p.z);
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

TEST(VioClip, FrameAtTheIdentityIsThePanorama)
{
    const cv::Mat f = clip().frame(0);
    ASSERT_EQ(f.size(), clip().world().size());
    cv::Mat diff;
    cv::absdiff(f, clip().world(), diff);
    // Interior rows (the poles resample a single point).
    EXPECT_LT(cv::mean(diff.rowRange(20, f.rows - 20))[0], 1.0);
    // A turned frame is not.
    cv::absdiff(clip().frame(5), clip().world(), diff);
    EXPECT_GT(cv::mean(diff)[0], 5.0);
}

TEST(FeatureTracker, FirstReadDetectsNewFeaturesOnly)
{
    FeatureTracker tracker;
    tracker.setProjector(clip().projectors());
    tracker.resetTracker();
    tracker.readImage(clip().frame(0), 0.0);
    const size_t n = tracker.current_points.size();
    EXPECT_GT(n, 200u);
    EXPECT_LE(n, static_cast<size_t>(MAX_CNT));
    EXPECT_EQ(tracker.feature_ids, std::vector<int>(n, -1));
    EXPECT_EQ(tracker.track_lengths, std::vector<int>(n, 1));
    ASSERT_EQ(tracker.bearings.size(), n);
    ASSERT_EQ(tracker.bearing_velocities.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(tracker.bearing_velocities[i], cv::Point3f(0, 0, 0));
        EXPECT_NEAR(toEigen(tracker.bearings[i]).norm(), 1.0, 1e-6);
    }
    // Detected corners keep MIN_DIST apart.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            EXPECT_GE(cv::norm(tracker.current_points[i] - tracker.current_points[j]), MIN_DIST - 1e-3);
    giveIds(tracker);
    EXPECT_EQ(tracker.feature_ids.front(), 0);
    EXPECT_EQ(tracker.feature_ids.back(), static_cast<int>(n) - 1);
    EXPECT_FALSE(tracker.updateID(static_cast<unsigned>(n)));
}

TEST(FeatureTracker, BearingsAndVelocitiesFollowTheKnownRotation)
{
    FeatureTracker tracker;
    tracker.setProjector(clip().projectors());
    tracker.resetTracker();
    std::map<int, Vector3d> previous;
    std::set<int> seenIds;
    int lastMaxId = -1;
    const int frames = 8;
    double velocityError = 0, bearingError = 0;
    for (int k = 0; k < frames; ++k) {
        tracker.readImage(clip().frame(k), clip().frameTime(k));
        giveIds(tracker);
        // Ids only grow: new features get ids above every earlier one.
        int maxId = -1;
        for (size_t i = 0; i < tracker.feature_ids.size(); ++i) {
            const int id = tracker.feature_ids[i];
            if (tracker.track_lengths[i] == 1) {
                EXPECT_GT(id, lastMaxId);
                EXPECT_TRUE(seenIds.insert(id).second);
            }
            maxId = std::max(maxId, id);
        }
        lastMaxId = std::max(lastMaxId, maxId);
        if (k > 0) {

            // Turning the previous frame's bearing by the true relative rotation
            // gives this frame's bearing; the velocity is that change per second.
            const Matrix3d Rrel
                = clip().orientation(clip().frameTime(k)).transpose() * clip().orientation(clip().frameTime(k - 1));
            const double dt = clip().frameTime(k) - clip().frameTime(k - 1);
            std::vector<double> angleErrors, velocityErrors;
            for (size_t i = 0; i < tracker.feature_ids.size(); ++i) {
                auto it = previous.find(tracker.feature_ids[i]);
                if (it == previous.end())
                    continue;
                const Vector3d b = toEigen(tracker.bearings[i]);
                const Vector3d expected = Rrel * it->second;
                angleErrors.push_back(std::acos(std::min(1.0, b.dot(expected))));
                // Features tracked into their third image carry a velocity.
                if (tracker.track_lengths[i] >= 3) {
                    const Vector3d truth = (expected - it->second) / dt;
                    velocityErrors.push_back((toEigen(tracker.bearing_velocities[i]) - truth).norm());
                } else {
                    EXPECT_EQ(tracker.bearing_velocities[i], cv::Point3f(0, 0, 0));
                }
            }
            ASSERT_GT(angleErrors.size(), 150u) << "frame " << k;
            bearingError = std::max(bearingError, median(angleErrors));
            if (k >= 2) {
                ASSERT_GT(velocityErrors.size(), 150u) << "frame " << k;
                velocityError = std::max(velocityError, median(velocityErrors));
            }
        }
        previous.clear();
        for (size_t i = 0; i < tracker.feature_ids.size(); ++i)
            previous[tracker.feature_ids[i]] = toEigen(tracker.bearings[i]);
    }
    // A pixel is 2π / 1920 ≈ 3.3e-3 rad; the bearing change per frame is up
    // to about 0.03 rad, a velocity of about 0.9 rad/s.
    std::printf(
        "tracker: median bearing error %.3g rad, median velocity error %.3g rad/s\n", bearingError, velocityError);
    // Measured: about 3.3e-4 rad (a tenth of a pixel) and 0.01 rad/s.
    EXPECT_LT(bearingError, 8e-4);
    EXPECT_LT(velocityError, 0.025);

    // A reset restarts the ids at 0.
    tracker.resetTracker();
    EXPECT_EQ(FeatureTracker::n_id, 0);
    tracker.readImage(clip().frame(0), 0.0);
    giveIds(tracker);
    EXPECT_EQ(tracker.feature_ids.front(), 0);
}

TEST(FeatureTracker, EnoughTracksMeanNoDetection)
{
    const int saved = MAX_CNT;
    MAX_CNT = 60;
    FeatureTracker tracker;
    tracker.setProjector(clip().projectors());
    tracker.resetTracker();
    tracker.readImage(clip().frame(0), 0.0);
    giveIds(tracker);
    EXPECT_EQ(tracker.current_points.size(), 60u);
    // With fewer allowed than survive, nothing is detected or added.
    MAX_CNT = 20;
    tracker.readImage(clip().frame(1), clip().frameTime(1));
    EXPECT_GE(tracker.current_points.size(), 20u);
    EXPECT_TRUE(tracker.new_corners.empty());
    EXPECT_EQ(std::count(tracker.track_lengths.begin(), tracker.track_lengths.end(), 2),
        static_cast<long>(tracker.track_lengths.size()));
    // With more allowed, lost and thinned tracks are topped up.
    MAX_CNT = 80;
    tracker.readImage(clip().frame(2), clip().frameTime(2));
    EXPECT_EQ(tracker.current_points.size(), 80u);
    EXPECT_FALSE(tracker.new_corners.empty());
    MAX_CNT = saved;
}

TEST(FeatureTracker, BorderTest)
{
    FeatureTracker tracker;
    tracker.image_size = cv::Size(100, 50);
    struct Case {
        cv::Point2f p;
        bool inside;
    };
    const Case cases[] = {
        { { 1, 1 }, true }, { { 98, 48 }, true }, { { 0, 10 }, false }, { { 99, 10 }, false }, { { 10, 0 }, false },
        { { 10, 49 }, false }, { { -3, 10 }, false }, { { 10, 60 }, false },
        { { 0.5f, 10 }, false }, // rounds to 0 (ties to even)
        { { 1.5f, 10 }, true }, // rounds to 2
        { { 98.5f, 10 }, true }, // rounds to 98
        { { 97.5f, 48.5f }, true }, // rounds to 98, 48
        { { 10, 48.6f }, false }, // rounds to 49
    };
    for (const Case& c : cases)
        EXPECT_EQ(tracker.inBorder(c.p), c.inside) << c.p;
}

TEST(FeatureTracker, MaskKeepsTheLongerTrack)
{
    FeatureTracker tracker;
    tracker.current_image = cv::Mat(100, 200, CV_8UC1, cv::Scalar(0));
    // Two pairs closer than MIN_DIST, and one feature alone.
    tracker.incoming_points = { { 50, 50 }, { 55, 52 }, { 150, 50 }, { 140, 45 }, { 100, 90 } };
    tracker.feature_ids = { 1, 2, 3, 4, 5 };
    tracker.track_lengths = { 2, 7, 9, 3, 1 };
    tracker.setMask();
    EXPECT_EQ(tracker.feature_ids, (std::vector<int> { 3, 2, 5 }));
    EXPECT_EQ(tracker.track_lengths, (std::vector<int> { 9, 7, 1 }));
    EXPECT_EQ(tracker.detection_mask.at<unsigned char>(50, 150), 0);
    EXPECT_EQ(tracker.detection_mask.at<unsigned char>(50, 150 + MIN_DIST + 1), 255);
    EXPECT_EQ(tracker.detection_mask.at<unsigned char>(5, 5), 255);
}

TEST(FeatureTracker, LiftingWithoutAnEquirectangularProjectorIsAnError)
{
    FeatureTracker tracker;
    Eigen::Vector3d P;
    EXPECT_THROW(tracker.backWardToPoint(Eigen::Vector2d(1, 1), P), cv::Exception);
    tracker.setProjector({ clip().projectors()[1] });
    EXPECT_THROW(tracker.backWardToPoint(Eigen::Vector2d(1, 1), P), cv::Exception);
    // The equirectangular projector lifts the pixel centre through the crop
    // rectangle: the image centre looks along +z.
    tracker.setProjector(clip().projectors());
    tracker.backWardToPoint(Eigen::Vector2d(959.5, 479.5), P);
    EXPECT_LT((P.normalized() - Vector3d(0, 0, 1)).norm(), 1e-6);
}
