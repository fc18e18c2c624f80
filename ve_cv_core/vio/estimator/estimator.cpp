/*
 * Keeps a sliding window of frames with pose, velocity, biases and IMU samples, and re-estimates
 * the gyroscope bias from camera rotations. processIMU integrates samples into the newest slot;
 * processImage stamps that slot, stores the features, chains the camera rotation from the previous
 * image, and then either moves to the next slot or, when the window is full, solves the bias and
 * slides. Samples between two images feed both the slot's pre-integration and a pending one, which
 * goes to the next image's record. win_time ties slots to frames_by_time, which is keyed by image
 * time.
 */
#include "ve_cv_core/vio/estimator/estimator.h"

#include "base/velog.h"
#include "ve_cv_core/vio/estimator/initial/gyro_bias.h"
#include "ve_cv_core/vio/estimator/integration_base.h"

#include <iostream>
#include <utility>

namespace velmor {

namespace {
const char* const kTag = "Estimator";
}

Estimator::Estimator()
    : gravity(G)
{
    logD(kTag, "Estimator", __LINE__, "init begins");
    clearState();
}

void Estimator::clearState()
{
    for (int k = 0; k <= WINDOW_SIZE; ++k) {
        win_rotation[k].setIdentity();
        win_position[k].setZero();
        win_velocity[k].setZero();
        win_acc_bias[k].setZero();
        win_gyr_bias[k].setZero();
        win_imu_dt[k].clear();
        win_imu_acc[k].clear();
        win_imu_gyr[k].clear();
        win_preintegration[k].reset();
    }
    for (auto& record : frames_by_time)
        record.second.preint.reset();
    // Makes the next sample overwrite last_acc and last_gyr, which are not cleared here.
    imu_started = false;
    newest_slot = 0;
    frames_by_time.clear();
    time_offset = TD;
    pending_preintegration.reset();
    bias_solves = 0;
    feature_manager.clearState();
}

void Estimator::setParameter()
{
    time_offset = TD;
    gravity = G;
    std::cout << "set g " << gravity.transpose() << std::endl;
}

// Propagates the newest slot by the midpoint rule. While slot 0 is the newest, before the first
// image, samples only update last_acc and last_gyr.
void Estimator::processIMU(double dt, const Eigen::Vector3d& a, const Eigen::Vector3d& g)
{
    const int k = newest_slot;
    // The first sample stands in as its own predecessor, since the midpoint rule needs two
    // readings.
    if (!imu_started) {
        imu_started = true;
        last_acc = a;
        last_gyr = g;
    }
    // Starts from the previous sample, so the interval up to the current one is covered. After a
    // slide the last slot already has its object.
    if (!win_preintegration[k])
        win_preintegration[k] = std::make_shared<IntegrationBase>(last_acc, last_gyr, win_acc_bias[k], win_gyr_bias[k]);
    if (k != 0) {
        win_preintegration[k]->addSample(dt, a, g);
        // The image step creates the pending pre-integration before the
        // newest slot first becomes non-zero.
        if (pending_preintegration)
            pending_preintegration->addSample(dt, a, g);
        win_imu_dt[k].push_back(dt);
        win_imu_acc[k].push_back(a);
        win_imu_gyr[k].push_back(g);

        Eigen::Matrix3d& R = win_rotation[k];
        Eigen::Vector3d& P = win_position[k];
        Eigen::Vector3d& V = win_velocity[k];
        const Eigen::Vector3d& Ba = win_acc_bias[k];
        const Eigen::Vector3d& Bg = win_gyr_bias[k];
        // Acceleration in the world frame with gravity taken out. It must be computed before R
        // advances, as e0 belongs to the start of the interval and e1 to its end.
        const Eigen::Vector3d e0 = R * (last_acc - Ba) - gravity;
        const Eigen::Vector3d w = 0.5 * (last_gyr + g) - Bg;
        R = R * smallAngleQuaternion(w * dt).toRotationMatrix();
        const Eigen::Vector3d e1 = R * (a - Ba) - gravity;
        const Eigen::Vector3d e = 0.5 * (e0 + e1);
        // Position goes first because it needs the velocity from the start of the interval. With
        // dt = 0.01, V = 1 and e = 2, P grows by 0.01 + 0.0001 = 0.0101 and V by 0.02.
        P += dt * V + 0.5 * dt * dt * e;
        V += dt * e;
    }
    last_acc = a;
    last_gyr = g;
}

void Estimator::processImage(const FeatureFrame& image, const double& t)
{
    logD(kTag, "processImage", __LINE__, "new image coming ------------------------------------------");
    logD(kTag, "processImage", __LINE__, "Adding feature points %lu", static_cast<unsigned long>(image.size()));
    // The verdict is only logged: a full window drops its oldest frame whether or not this is a
    // keyframe.
    const bool keyframe = feature_manager.addFeatureCheckParallax(newest_slot, image, time_offset);
    logD(kTag, "processImage", __LINE__, "this frame is--------------------%s", keyframe ? "accept" : "reject");
    logD(kTag, "processImage", __LINE__, "%s", keyframe ? "Keyframe" : "Non-keyframe");
    logD(kTag, "processImage", __LINE__, "Solving %d", newest_slot);
    logD(kTag, "processImage", __LINE__, "number of feature: %d", feature_manager.getFeatureCount());

    win_time[newest_slot] = t;
    ImageFrame record(image, t);
    // Hands over the samples gathered since the previous image; the pointer is null for the first
    // image after a reset. This has to come before the pending object is replaced below.
    record.preint = pending_preintegration;
    // Image times must be distinct and ascending: emplace keeps an existing record of equal time,
    // and slideWindow erases by order of time.
    frames_by_time.emplace(t, std::move(record));
    pending_preintegration
        = std::make_shared<IntegrationBase>(last_acc, last_gyr, win_acc_bias[newest_slot], win_gyr_bias[newest_slot]);

    // The first image is the origin of the rotation chain.
    if (newest_slot == 0) {
        auto it = frames_by_time.find(win_time[0]);
        if (it != frames_by_time.end())
            it->second.rotation.setIdentity();
    } else {
        const auto pairs = feature_manager.getCorresponding(newest_slot - 1, newest_slot);
        Eigen::Matrix3d R;
        Eigen::Vector3d T;
        relativePoseGv(pairs, R, T);
        auto a = frames_by_time.find(win_time[newest_slot - 1]);
        auto b = frames_by_time.find(win_time[newest_slot]);
        if (a != frames_by_time.end() && b != frames_by_time.end()) {
            // R is the newer camera's orientation in the older one's frame, hence the
            // multiplication from the right. When no pose was found R is the identity and the
            // previous rotation carries over. The translation T is not used.
            b->second.rotation = a->second.rotation * R;
            if (newest_slot == WINDOW_SIZE) {
                solveGyroscopeBias(frames_by_time, win_gyr_bias);
                ++bias_solves;
                // The pre-integration towards the next image, still without
                // samples, starts at the corrected bias; left at the old one
                // its record would pull the next solve past the truth by about
                // a tenth of the bias.
                pending_preintegration->reintegrate(win_acc_bias[newest_slot], win_gyr_bias[newest_slot]);
            }
        }
    }

    // With a WINDOW_SIZE of 10 the first ten images fill slots 0 to 9; from the eleventh on the
    // newest slot stays 10 and each image ends in a slide.
    if (newest_slot == WINDOW_SIZE)
        slideWindow();
    else
        ++newest_slot;
}

// Drops the oldest frame. The swaps move the other frames down one slot without copying their
// sample lists and leave the oldest frame's data in the last slot, where it is then overwritten.
void Estimator::slideWindow()
{
    if (newest_slot != WINDOW_SIZE)
        return;
    // Saved first, as the loop overwrites win_time[0] and the time is needed to find the record to
    // erase.
    const double t0 = win_time[0];
    for (int i = 0; i < WINDOW_SIZE; ++i) {
        std::swap(win_rotation[i], win_rotation[i + 1]);
        std::swap(win_preintegration[i], win_preintegration[i + 1]);
        win_imu_dt[i].swap(win_imu_dt[i + 1]);
        win_imu_acc[i].swap(win_imu_acc[i + 1]);
        win_imu_gyr[i].swap(win_imu_gyr[i + 1]);
        std::swap(win_position[i], win_position[i + 1]);
        std::swap(win_velocity[i], win_velocity[i + 1]);
        std::swap(win_acc_bias[i], win_acc_bias[i + 1]);
        std::swap(win_gyr_bias[i], win_gyr_bias[i + 1]);
        win_time[i] = win_time[i + 1];
    }
    const int n = WINDOW_SIZE;
    // The last slot starts as a copy of the frame just processed, so that propagation goes on from
    // its pose, velocity and biases.
    win_time[n] = win_time[n - 1];
    win_position[n] = win_position[n - 1];
    win_velocity[n] = win_velocity[n - 1];
    win_rotation[n] = win_rotation[n - 1];
    win_acc_bias[n] = win_acc_bias[n - 1];
    win_gyr_bias[n] = win_gyr_bias[n - 1];
    // Built after the biases were copied, because it starts from them.
    win_preintegration[n] = std::make_shared<IntegrationBase>(last_acc, last_gyr, win_acc_bias[n], win_gyr_bias[n]);
    win_imu_dt[n].clear();
    win_imu_acc[n].clear();
    win_imu_gyr[n].clear();

    std::cout << "---------------------------------" << std::endl;
    std::cout << "time 0 is: " << t0 << std::endl;
    for (const auto& record : frames_by_time)
        std::cout << "time is: " << record.first << std::endl;
    std::cout << "---------------------------------" << std::endl;

    // The exact comparison of doubles works because the key and win_time were set from the same
    // value.
    auto dropped = frames_by_time.find(t0);
    if (dropped != frames_by_time.end()) {
        for (auto it = frames_by_time.begin(); it != dropped; ++it)
            it->second.preint.reset();
        dropped->second.preint.reset();
        // Records older than the dropped frame go first, then the frame itself; the range erase
        // leaves its end iterator out.
        frames_by_time.erase(frames_by_time.begin(), dropped);
        frames_by_time.erase(t0);
    }
    // Renumbers the feature tracks to match the shifted slots; without it they would index the
    // wrong frames.
    slideWindowOld();
}

void Estimator::slideWindowOld()
{
    feature_manager.removeBack();
}

} // namespace velmor
