// Test helpers of the calibration front end and driver: a scratch folder,
// reading a text file's lines, the fixture's back-to-back pair unflipped, the
// side-by-side and frame conventions of a rig, and how far apart a refined
// lens pair sees known directions.
#pragma once

#include <gtest/gtest.h>

#include "fisheyepair/fisheye_pair.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include <string>

namespace vetest {

// A fresh folder under the test program's temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder()
        : dir(boost::filesystem::path(::testing::TempDir()) / boost::filesystem::unique_path("calib-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(dir);
    }
    ~ScratchFolder()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    std::string path() const { return dir.string(); }

private:
    boost::filesystem::path dir;
};

inline std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The fixture's back-to-back pair with both lenses upright.
inline velmor::opencv::Rig unflippedPair(int lensSize)
{
    velmor::opencv::Rig rig = fisheyeRig(lensSize);
    for (velmor::opencv::Camera& c : rig.cams)
        c.lens_flip = velmor::opencv::Camera::NO_FLIP;
    return rig;
}

// The calibration gives every lens of a rig the first lens's distortion (its
// bundle adjustment shares one distortion block): a rig whose second lens
// takes the first one's distortion and focal length, the rest unchanged.
inline velmor::opencv::Rig sharedDistortion(velmor::opencv::Rig rig)
{
    velmor::opencv::Camera& second = rig.cams[1];
    cv::Matx33d K = second.K;
    K(0, 0) = K(1, 1) = rig.cams[0].K(0, 0);
    second.set_KD(K, rig.cams[0].D, rig.cams[0].Dinv);
    return rig;
}

// Both lenses in one side-by-side frame: widths doubled, the second principal
// point moved into the right half.
inline velmor::opencv::Rig sideBySide(const velmor::opencv::Rig& lenses)
{
    velmor::opencv::Rig rig = lenses;
    const int w = lenses.cams[0].width;
    for (velmor::opencv::Camera& c : rig.cams)
        c.width *= 2;
    cv::Matx33d K = rig.cams[1].K;
    K(0, 2) += w;
    rig.cams[1].set_KD(K, rig.cams[1].D, rig.cams[1].Dinv);
    return rig;
}

// The rig as the calibration sees the fixture's frames: the fixture renders
// texel x from the lens model's position x - 0.5, so in image coordinates
// the principal points lie half a pixel nearer the origin.
inline velmor::opencv::Rig frameConvention(velmor::opencv::Rig rig)
{
    for (velmor::opencv::Camera& c : rig.cams) {
        cv::Matx33d K = c.K;
        K(0, 2) -= 0.5;
        K(1, 2) -= 0.5;
        c.set_KD(K, c.D, c.Dinv);
    }
    return rig;
}

// World directions projected through the true lenses 0 and 1 and turned
// back into rays through the result's: how far apart the two rays are, in
// degrees (mean and largest; directions a lens cannot see are skipped).
inline void pairDisagreement(const velmor::opencv::Rig& truth, const velmor::opencv::Rig& result,
    const std::vector<cv::Vec3f>& directions, double& mean, double& largest)
{
    std::shared_ptr<velmor::Projector> trueLens[2], resultLens[2];
    for (int k = 0; k < 2; ++k) {
        trueLens[k]
            = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(truth.cams[k], -1));
        resultLens[k]
            = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(result.cams[k], -1));
    }
    int n = 0;
    double sum = 0;
    largest = 0;
    for (const cv::Vec3f& d : directions) {
        cv::Vec3f rays[2];
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            float u = 0, v = 0;
            ok = trueLens[k]->forward2Pixel(d[0], d[1], d[2], u, v)
                && resultLens[k]->backward2Point(u, v, rays[k][0], rays[k][1], rays[k][2]);
        }
        if (!ok)
            continue;
        const double c = rays[0].dot(rays[1]) / (cv::norm(rays[0]) * cv::norm(rays[1]));
        const double deg = std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / CV_PI;
        sum += deg;
        largest = std::max(largest, deg);
        ++n;
    }
    mean = n > 0 ? sum / n : 180;
}

} // namespace vetest
