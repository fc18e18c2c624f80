/*
 * Gives the tuning values their starting numbers at load time; the two functions write the same
 * numbers again, so constructing another VIO undoes changes made in between, except to the x and z
 * parts of G.
 */
#include "ve_cv_core/vio/parameters.h"

#include <cstdio>

namespace velmor {

int MAX_CNT = 300;
int MIN_DIST = 20;
double MIN_PARALLAX = 0.0625;
double ACC_N = 0.02;
double ACC_W = 0.04;
double GYR_N = 0.01;
double GYR_W = 0.001;
Eigen::Vector3d G { 0.0, -9.81007, 0.0 };
double TD = 0.0;

void readFeatureTrackerParameters()
{
    MAX_CNT = 300;
    MIN_DIST = 20;
}

void readParameters()
{
    MIN_PARALLAX = 0.0625;
    ACC_N = 0.02;
    ACC_W = 0.04;
    GYR_N = 0.01;
    GYR_W = 0.001;
    G.y() = -9.81007;
    TD = 0.0;
    std::printf("ROW: %f COL: %f ", 1920.0, 960.0);
    std::printf(" Optimize extrinsic param around initial guess!");
    std::printf("estimate td");
    std::fflush(stdout);
}

} // namespace velmor
