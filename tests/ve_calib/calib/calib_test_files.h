// Test helpers of the calibration front end and driver: a scratch folder,
// reading a text file's lines, the fixture's back-to-back pair unflipped.
#pragma once

#include <gtest/gtest.h>

#include "fisheyepair/fisheye_pair.h"

#include <boost/filesystem.hpp>

#include <fstream>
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

} // namespace vetest
