#pragma once
// What an export will take on disk, from its own settings: the video rate of
// its codec and quality over the trimmed duration, its sound, and a margin.
// ProRes from pictures of the source coded as the export codes them (each
// alone), within its flavour's rate at the export's size. A quality level is
// estimated from a sample of the source encoded as the export would encode
// it (a quality-based encoder spends what the picture needs: grain takes many
// times what smooth light does): windows spread over the whole exported
// picture (both lenses), drawn from the source as the renderer draws them, at
// moments spread over the whole recording (every file of a split one, and
// every stretch of a file whose pictures the source's own index shows to cost
// more or less than the rest), each run encoded within the frames around it
// (the encoder warmed by those before, its look-ahead fed by those after) and
// weighted by the frames whose cost it stands for (a short busy stretch counts
// for its length); a short export is sampled whole. What is sampled is
// estimatemoments.h's, how its pictures are drawn sampledraw.h's and
// samplecolour.h's, how a run is coded and measured samplecoder.h's;
// exportestimate.cpp takes the runs and costs the export.

#include <QtGlobal>

#include <functional>

struct OutputInfo;
struct RenderConfig;
namespace cv {
class Mat;
}

// What every export's file holds beside its pictures and sound, however long
// it is: the file's and its boxes' headers, the camera boxes and a picture
// track's headers and coder setup (4-6 KB as the writer makes them; H.265's
// setup is the largest).
constexpr qint64 kExportEstimateFixedBytes = 8 * 1024;

// What an export's file holds beside its pictures and sound of `mediaBytes`:
// the fixed part, a sound track's headers, and the index's entries for each
// picture, each sound packet and each chunk of them (a chunk's place), which
// grow with the file. Errs high: the most the writer's container spends on
// each. 0 where nothing can be estimated (no frame range, no rate).
qint64 exportContainerBytes(const OutputInfo& output, const RenderConfig& config, double mediaBytes);

// Bytes; 0 when nothing can be estimated (no frame range, no rate, a codec
// without a known rate).
qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config);

// The most an H.264 or H.265 export can take whatever its pictures hold,
// known at once: its pictures uncoded (4:2:0 at the export's bits) with half
// as much again (noise in every plane at the finest quantiser the studio
// allows codes to 1.04-1.16 times its samples), its sound and the allowance
// for its index and headers. 0 where there is no such bound (ProRes,
// photos, no range). A folder with more room than this takes the export
// without an estimate.
qint64 exportBytesAtMost(const OutputInfo& output, const RenderConfig& config);

// True when estimateExportBytes answers at once: the estimate needs no sample
// of the source, or its sample is kept from an earlier estimate. Otherwise
// the estimate decodes and encodes a few frames, which is work for a pool
// thread, never for the interface's.
bool exportEstimateIsKept(const OutputInfo& output, const RenderConfig& config);

// Called on the thread that is about to encode a sample (tests watch where
// and when that happens). Empty: none.
void setExportSampleObserver(std::function<void()> observer);

// Called with each picture a sample's run draws, in the run's order, on the
// thread that draws it: its planes in the export's codes (luma, then the
// chroma planes), as the sample's encoder takes them. Tests compare them with
// the export's pictures of the same frames. Empty: none.
void setExportSamplePictureObserver(std::function<void(const cv::Mat&, const cv::Mat&, const cv::Mat&)> observer);

// Called where a short export's run is coded once more as the whole picture
// to count the groups of pictures x264 starts of its own accord: the groups
// its strip of windows started and those the whole picture starts. Tests
// compare them with the export's own. Empty: none.
void setExportSampleGroupsObserver(std::function<void(int windows, int whole)> observer);

// How many of a sample's runs are coded at once; 0, the default: every
// moment's, as many as a quarter of the machine's memory holds. Tests and
// benchmarks set it.
void setExportSampleRunsAtOnce(int runs);
