// Warp-table build and remap for a 2880x2880 200° fisheye into a 3840x1920
// panorama (7.4 million table entries), serial and parallel.
#include "ve_cv_core/projector.h"
#include "ve_cv_core/warper.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Sets up one fisheye-to-panorama warp and measures its two costs apart: computing the lookup
// tables and applying them to an image. Both benchmarks get their own Warper from makeWarper(), so
// they work on the same geometry without sharing state.
velmor::Warper makeWarper()
{
    velmor::ObservationParameter lens;
    lens.set_observation_type(velmor::ObservationParameter::CAMERA);
    velmor::CameraParameter* c = lens.mutable_camera_parameter();
    c->set_width(2880);
    c->set_height(2880);
    // Pixels per radian: 1440 over 100 degrees (1.745 radians) is about 825, so before distortion
    // the 200 degree field just reaches the edge of the 2880 pixel image.
    c->set_focal(static_cast<float>(1440 / (100 * M_PI / 180)));
    c->set_fov(200);
    for (float k : { 0.01f, -0.002f, 0.0003f, -0.00001f })
        c->add_distortion(k);
    c->set_norm_distance(-1);
    velmor::ObservationParameter pano;
    pano.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    pano.mutable_equirectangular_parameter()->set_width(3840);
    pano.mutable_equirectangular_parameter()->set_height(1920);
    velmor::Warper w;
    w.initFromObservations(lens, pano);
    return w;
}

void BM_TableBuild(benchmark::State& state)
{
    const bool parallel = state.range(0) != 0;
    velmor::Warper w = makeWarper();
    cv::Mat x, y, m;
    for (auto _ : state) {
        w.buildSingleWarpingTable(w.src_projector, w.dst_projector, x, y, m, parallel);
        benchmark::DoNotOptimize(x.data);
    }
    // Counted after the loop because x gets its size from the build.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.total()));
    state.SetLabel(parallel ? "parallel rows" : "one thread");
}
// Wall time is used because the processor time of the main thread would miss work done by other
// threads.
BENCHMARK(BM_TableBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Remap(benchmark::State& state)
{
    velmor::Warper w = makeWarper();
    // Built once ahead of the loop, so the passes time the remap without the table.
    w.buildWarpingTable(velmor::Options());
    cv::Mat src(2880, 2880, CV_8UC3);
    cv::randu(src, 0, 255);
    cv::Mat dst;
    const int interpolation = static_cast<int>(state.range(0));
    for (auto _ : state) {
        w.warpImage(src, dst, cv::BORDER_CONSTANT, interpolation);
        benchmark::DoNotOptimize(dst.data);
    }
    // total() counts a three-channel pixel once, so the rate is in output pixels, not bytes.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dst.total()));
    // The argument is OpenCV's own interpolation constant; a value other than these two would need
    // a label of its own.
    state.SetLabel(interpolation == cv::INTER_LINEAR ? "bilinear" : "bicubic");
}
BENCHMARK(BM_Remap)->Arg(cv::INTER_LINEAR)->Arg(cv::INTER_CUBIC)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
